#include "csvrecorder.h"

#include "backgroundlinewriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLocale>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// How often a recording looks whether its writer failed or stalled.
constexpr int WatchIntervalMs = 250;

} // namespace

CsvRecorder::CsvRecorder(QObject *parent) : QObject(parent), watch(new QTimer(this))
{
    watch->setInterval(WatchIntervalMs);
    connect(watch, &QTimer::timeout, this, &CsvRecorder::checkWriter);
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

QString CsvRecorder::proposedFileName(const QDateTime &now)
{
    // The C locale: ASCII digits under every system locale (Arabic-Indic
    // digits would make the name differ from what scripts look for).
    return QLocale::c().toString(now, QStringLiteral("'readings-'yyyyMMdd-HHmmss'.csv'"));
}

QByteArray CsvRecorder::header()
{
    return Reading::columnNames().join(QLatin1Char(',')).toLatin1() + "\r\n";
}

QByteArray CsvRecorder::timeText(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1()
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
        r.statusHex().toLatin1(),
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

bool CsvRecorder::Rotation::parse(const QString &text, Rotation *rotation, QString *why)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})(s|m|h|d|KB|MB|GB)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text.trimmed());
    const qint64 count = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    if (count <= 0) {
        *why = QStringLiteral("'%1' is no period (30m, 1h, 2d) or size (10MB, 4KB) above 0").arg(text);
        return false;
    }
    const QString unit = match.captured(2).toUpper();
    const struct { const char *unit; qint64 factor; bool bytes; } units[] = {
        { "S", 1, false }, { "M", 60, false }, { "H", 3600, false }, { "D", 86400, false },
        { "KB", 1000, true }, { "MB", 1000 * 1000, true }, { "GB", 1000 * 1000 * 1000, true },
    };
    *rotation = Rotation();
    for (const auto &u : units) {
        if (unit == QLatin1String(u.unit))
            (u.bytes ? rotation->bytes : rotation->seconds) = count * u.factor;
    }
    return true;
}

QString CsvRecorder::sequenceName(const QString &chosen, int sequence)
{
    if (sequence == 0)
        return chosen;
    const QString number = QStringLiteral("-%1").arg(sequence, 3, 10, QLatin1Char('0'));
    if (chosen.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return chosen.left(chosen.size() - 4) + number + chosen.right(4);
    return chosen + number;
}

QStringList CsvRecorder::recordingSet(const QString &path)
{
    const auto following = [](const QString &first) {
        QStringList files { first };
        for (int n = 1; QFileInfo(sequenceName(first, n)).isFile(); ++n)
            files << sequenceName(first, n);
        return files;
    };
    // path may be a later file: its first file is its name without -NNN.
    static const QRegularExpression later(QStringLiteral("^(.*)-[0-9]{3,}(\\.csv)?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = later.match(path);
    if (match.hasMatch()) {
        const QString first = match.captured(1) + match.captured(2);
        const QStringList files = following(first);
        if (QFileInfo(first).isFile() && files.contains(path))
            return files;
    }
    return following(path);
}

bool CsvRecorder::start(const QString &path, QString *error)
{
    stop();
    filePath = path;
    sequence = 0;
    lastElapsedS = 0;
    elapsedOffsetS = 0;
    holdsReadings = false;
    if (!openFile(path, error))
        return false;
    // The later files of an earlier recording under this name would be read
    // as part of this one.
    for (int n = 1; QFileInfo(sequenceName(path, n)).isFile(); ++n)
        QFile::remove(sequenceName(path, n));
    watch->start();
    return true;
}

bool CsvRecorder::openFile(const QString &path, QString *error)
{
    const auto refuse = [&](const QString &reason) {
        if (error)
            *error = QCoreApplication::translate("MainWindow", "无法打开文件 %1：\n%2").arg(path, reason);
        return false;
    };
    // The last recording's writer may still be in a slow write to this file:
    // emptied under it, the file would get that line at its old offset.
    if (BackgroundLineWriter::isWriting(path))
        return refuse(QCoreApplication::translate(
            "MainWindow", "上一次记录仍在写入此文件（写入很慢，例如网络共享或 U 盘）：请稍后再试，或选择另一个文件"));
    // Non-blocking: a named pipe without a reader fails at once instead of
    // hanging the caller, and a full pipe later makes write() return rather
    // than wait.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        if (errno == ENXIO)
            return refuse(QStringLiteral("no program is reading this named pipe; start its reader first"));
        return refuse(qt_error_string(errno));
    }
    // The header goes out here so that a file that takes nothing at all is
    // refused at once; a pipe that is momentarily full gets it queued.
    const QByteArray head = header();
    ssize_t written;
    do
        written = ::write(fd, head.constData(), size_t(head.size()));
    while (written < 0 && errno == EINTR);
    if (written != head.size() && !(written < 0 && errno == EAGAIN)) {
        const int reason = written < 0 ? errno : ENOSPC;
        // A later file without its whole header (a full disk) would make
        // the set unreadable: it goes, the earlier files stay whole.
        struct stat st;
        if (sequence > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            QFile::remove(path);
        ::close(fd);
        if (error)
            *error = failureMessage(path, qt_error_string(reason));
        return false;
    }
    writer = std::make_unique<BackgroundLineWriter>(fd, written < 0 ? 0 : written);
    if (written < 0)
        writer->append(head, MaxQueuedBytes);
    bytesInFile = head.size();
    linesInFile = 0;
    fileClock.start();
    return true;
}

bool CsvRecorder::rotationDue(qint64 lineBytes) const
{
    if (linesInFile == 0)
        return false;
    return (rotationLimit.bytes > 0 && bytesInFile + lineBytes > rotationLimit.bytes)
           || (rotationLimit.seconds > 0 && fileClock.elapsed() >= rotationLimit.seconds * 1000);
}

bool CsvRecorder::rotate()
{
    writer->finishLater();
    retiring.push_back(std::move(writer));
    ++sequence;
    QString error;
    if (openFile(currentFile(), &error))
        return true;
    watch->stop();
    finishRetiring(); // the earlier files keep the lines they were given
    emit failed(error);
    return false;
}

QByteArray CsvRecorder::gapLine(const QDateTime &time, double elapsedS)
{
    return timeText(time) + ',' + QByteArray::number(elapsedS, 'f', 3) + ",gap"
           + QByteArray(Reading::ColumnCount - 3, ',') + "\r\n";
}

void CsvRecorder::writeGap(const QDateTime &time)
{
    if (writer)
        writeLine(gapLine(time, lastElapsedS));
}

void CsvRecorder::write(const Reading &reading)
{
    if (!writer)
        return;
    holdsReadings = true;
    Reading onRecordingClock = reading;
    onRecordingClock.elapsedS += elapsedOffsetS;
    lastElapsedS = qMax(lastElapsedS, onRecordingClock.elapsedS);
    writeLine(line(onRecordingClock));
}

void CsvRecorder::readingsClockRestarted(double clockS)
{
    if (writer && holdsReadings)
        elapsedOffsetS += clockS;
}

void CsvRecorder::writeLine(const QByteArray &text)
{
    if (rotationDue(text.size()) && !rotate())
        return;
    if (!writer->append(text, MaxQueuedBytes)) {
        fail(QStringLiteral("more than %1 KiB of lines wait to be written").arg(MaxQueuedBytes / 1024));
        return;
    }
    bytesInFile += text.size();
    ++linesInFile;
    checkWriter();
}

void CsvRecorder::checkWriter()
{
    if (!writer)
        return;
    for (auto it = retiring.begin(); it != retiring.end();) {
        const QString failure = (*it)->failure();
        if (!failure.isEmpty())
            return fail(failure);
        it = (*it)->ended() ? retiring.erase(it) : it + 1;
    }
    const QString failure = writer->failure();
    if (!failure.isEmpty())
        fail(failure);
    else if (writer->stalledMs() > StallLimitMs)
        fail(QStringLiteral("nothing could be written for %1 s: the program reading it stopped reading, "
                            "or the disk does not answer")
                 .arg(StallLimitMs / 1000));
}

void CsvRecorder::fail(const QString &reason)
{
    watch->stop();
    writer.reset(); // lets go of the thread at once
    finishRetiring();
    emit failed(failureMessage(currentFile(), reason));
}

void CsvRecorder::finishRetiring()
{
    for (const auto &earlier : retiring)
        earlier->finish(StopWaitMs);
    retiring.clear();
}

void CsvRecorder::stop()
{
    watch->stop();
    finishRetiring();
    if (writer)
        writer->finish(StopWaitMs);
    writer.reset();
}
