#include "csvrecorder.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char *const columns[] = {
    "time", "elapsed_s", "kind", "status", "distance1_m", "distance2_m", "distance3_m",
    "temperature_c", "alarm", "emission", "return", "value", "frame",
};

// RFC 4180: a cell holding a comma, a quote or a line break is quoted, its
// quotes doubled.
QByteArray cell(const QByteArray &text)
{
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

// QByteArray::number writes the C locale's digits and '.', whatever the
// process's locale.
QByteArray number(double x)
{
    return QByteArray::number(x, 'g', 15);
}

template <typename T>
QByteArray optionalInt(const std::optional<T> &x)
{
    return x ? QByteArray::number(qint64(*x)) : QByteArray();
}

QByteArray hexBytes(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

QString failureMessage(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("MainWindow", "无法保存文件 %1：\n%2").arg(path, reason);
}

} // namespace

CsvRecorder::CsvRecorder(QObject *parent) : QObject(parent) {}

CsvRecorder::~CsvRecorder()
{
    stop();
}

QString CsvRecorder::proposedFileName(const QDateTime &now)
{
    return now.toString(QStringLiteral("'readings-'yyyyMMdd-HHmmss'.csv'"));
}

QByteArray CsvRecorder::header()
{
    QByteArray text;
    for (const char *name : columns) {
        if (!text.isEmpty())
            text += ',';
        text += name;
    }
    return text + "\r\n";
}

QByteArray CsvRecorder::timeText(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1()
           + (offset < 0 ? '-' : '+')
           + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
           + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

QByteArray CsvRecorder::line(const Reading &r)
{
    const QByteArray cells[] = {
        timeText(r.time),
        QByteArray::number(r.elapsedS, 'f', 3),
        Reading::kindName(r.kind).toLatin1(),
        QByteArray::number(r.status, 16).rightJustified(2, '0').toUpper(),
        r.distanceM[0] ? number(*r.distanceM[0]) : QByteArray(),
        r.distanceM[1] ? number(*r.distanceM[1]) : QByteArray(),
        r.distanceM[2] ? number(*r.distanceM[2]) : QByteArray(),
        optionalInt(r.temperatureC),
        optionalInt(r.alarm),
        optionalInt(r.emission),
        optionalInt(r.returnDigit),
        optionalInt(r.value),
        hexBytes(r.frame),
    };
    QByteArray text;
    text.reserve(96);
    bool first = true;
    for (const QByteArray &c : cells) {
        if (!first)
            text += ',';
        first = false;
        text += cell(c);
    }
    return text + "\r\n";
}

bool CsvRecorder::start(const QString &path, QString *error)
{
    stop();
    file.setFileName(QString());
#ifdef Q_OS_UNIX
    // Non-blocking open: a named pipe without a reader fails at once instead
    // of hanging the caller; writes block again afterwards.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        if (error)
            *error = QCoreApplication::translate("MainWindow", "无法打开文件 %1：\n%2").arg(path, qt_error_string(errno));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
#else
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
#endif
        if (error)
            *error = QCoreApplication::translate("MainWindow", "无法打开文件 %1：\n%2").arg(path, file.errorString());
        return false;
    }
    filePath = path;
    if (!writeWhole(header())) {
        if (error)
            *error = failureMessage(path, file.errorString());
        file.close();
        return false;
    }
    return true;
}

void CsvRecorder::write(const Reading &reading)
{
    if (!file.isOpen())
        return;
    const QByteArray text = line(reading);
    QString reason;
    const qint64 before = file.pos();
    if (!fileStillThere()) {
#ifdef Q_OS_UNIX
        reason = qt_error_string(ENOENT);
#else
        reason = QStringLiteral("file removed");
#endif
    } else if (!writeWhole(text)) {
        reason = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("short write");
        // No half line stays behind to be read as a shorter number.
        file.resize(before);
    }
    if (reason.isEmpty())
        return;
    file.close();
    emit failed(failureMessage(filePath, reason));
}

bool CsvRecorder::writeWhole(const QByteArray &text)
{
    // A write that hits the end of the space takes part of the line and
    // reports nothing; writing the rest brings out the error.
    qint64 done = 0;
    while (done < text.size()) {
        const qint64 n = file.write(text.constData() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return file.flush();
}

void CsvRecorder::stop()
{
    if (file.isOpen())
        file.close();
}

bool CsvRecorder::fileStillThere() const
{
#ifdef Q_OS_UNIX
    // Writing to a file that was deleted (or whose folder was) succeeds and
    // goes nowhere; the link count tells.
    struct stat st;
    if (::fstat(file.handle(), &st) != 0)
        return false;
    return st.st_nlink > 0;
#else
    return QFile::exists(filePath);
#endif
}
