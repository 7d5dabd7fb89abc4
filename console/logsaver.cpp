#include "logsaver.h"

#include "plainmessagebox.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextEdit>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

QString defaultLogFileName(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss.zzz-ddd"));
}

QString receiveLogText(const QTextEdit *view)
{
    // The raw text keeps received characters that toPlainText() would alter
    // (no-break spaces, line separators); only the paragraph breaks become
    // line feeds.
    QString text = view->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

namespace {

bool fail(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

// Copies what source holds from its start to out, a piece at a time.
bool copyAll(QIODevice &source, QIODevice &out, QString *reason)
{
    constexpr qint64 PieceBytes = 1 << 20;
    if (!source.isSequential() && !source.seek(0))
        return fail(reason, source.errorString());
    QByteArray piece;
    for (;;) {
        piece = source.read(PieceBytes);
        if (piece.isEmpty()) {
            if (!source.atEnd())
                return fail(reason, source.errorString());
            return true;
        }
        if (out.write(piece) != piece.size())
            return fail(reason, out.errorString());
    }
}

// Devices, pipes and the like cannot be replaced by renaming a new file over
// them (that would swap out the device itself), so they are written in place.
bool writeInPlace(const QString &fileName, QIODevice &source, QString *reason)
{
    QFile file;
#ifdef Q_OS_UNIX
    // Non-blocking open: a pipe without a reader fails at once instead of
    // hanging the window.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(reason, qt_error_string(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(reason, file.errorString());
    }
#else
    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(reason, file.errorString());
#endif
    if (!copyAll(source, file, reason))
        return false;
    if (!file.flush())
        return fail(reason, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(reason, file.errorString());
    return true;
}

} // namespace

bool saveLogFrom(const QString &fileName, QIODevice &source, QString *reason)
{
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile() && !info.isDir())
        return writeInPlace(fileName, source, reason);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(reason, file.errorString());
    QString why;
    if (!copyAll(source, file, &why)) {
        file.cancelWriting();
        return fail(reason, why);
    }
    if (!file.commit())
        return fail(reason, file.errorString());
    return true;
}

bool saveLogText(const QString &fileName, const QString &text, QString *reason)
{
    QByteArray data = text.toUtf8();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return saveLogFrom(fileName, buffer, reason);
}

bool reportLogSave(const QString &fileName, bool saved, const QString &reason)
{
    const QString title = QCoreApplication::translate("MainWindow", "提示");
    if (saved) {
        showPlainMessageBox(nullptr, QMessageBox::Information, title,
                            QCoreApplication::translate("MainWindow", "保存完成\r\n"));
        return true;
    }
    showPlainMessageBox(nullptr, QMessageBox::Warning, title,
                        QCoreApplication::translate("MainWindow", "无法保存文件 %1：\n%2")
                            .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

bool saveLogAndReport(const QString &fileName, const QString &text)
{
    QString reason;
    const bool saved = saveLogText(fileName, text, &reason);
    return reportLogSave(fileName, saved, reason);
}
