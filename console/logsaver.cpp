#include "logsaver.h"

#include "plainmessagebox.h"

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

// Devices, pipes and the like cannot be replaced by renaming a new file over
// them (that would swap out the device itself), so they are written in place.
bool writeInPlace(const QString &fileName, const QByteArray &data, QString *reason)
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
    if (file.write(data) != data.size() || !file.flush())
        return fail(reason, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(reason, file.errorString());
    return true;
}

} // namespace

bool saveLogText(const QString &fileName, const QString &text, QString *reason)
{
    const QByteArray data = text.toUtf8();
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile() && !info.isDir())
        return writeInPlace(fileName, data, reason);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(reason, file.errorString());
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(reason, why);
    }
    if (!file.commit())
        return fail(reason, file.errorString());
    return true;
}

bool saveLogAndReport(const QString &fileName, const QString &text)
{
    QString reason;
    const QString title = QCoreApplication::translate("MainWindow", "提示");
    if (saveLogText(fileName, text, &reason)) {
        showPlainMessageBox(nullptr, QMessageBox::Information, title,
                            QCoreApplication::translate("MainWindow", "保存完成\r\n"));
        return true;
    }
    showPlainMessageBox(nullptr, QMessageBox::Warning, title,
                        QCoreApplication::translate("MainWindow", "无法保存文件 %1：\n%2")
                            .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}
