#include "receivelog.h"

#include "logsaver.h"

#include <QDir>
#include <QFile>

namespace {

// What QTextCursor::insertText turns into a paragraph break, besides LF.
QString asTheViewHoldsIt(QString text)
{
    for (const QChar breaks : { QChar(QLatin1Char('\r')), QChar(QChar::ParagraphSeparator), QChar(0xFDD0),
                                QChar(0xFDD1) })
        text.replace(breaks, QLatin1Char('\n'));
    return text;
}

} // namespace

ReceiveLog::ReceiveLog(const QString &folder)
    : file(QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath(QStringLiteral("corvane-receive-XXXXXX.log")))
{
    if (file.open())
        whole = true;
    else
        fail(file.errorString());
}

void ReceiveLog::fail(const QString &why)
{
    whole = false;
    problem = why;
}

void ReceiveLog::append(const QString &paragraph)
{
    if (!whole)
        return;
    // As the view does it: the first paragraph takes the place of an empty
    // document's empty block, so an empty one there adds nothing.
    QByteArray bytes = asTheViewHoldsIt(paragraph).toUtf8();
    if (!empty)
        bytes.prepend('\n');
    if (bytes.isEmpty())
        return;
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    empty = false;
}

void ReceiveLog::clear()
{
    empty = true;
    problem.clear();
    if (!file.isOpen() && !file.open()) {
        fail(file.errorString());
        return;
    }
    whole = file.resize(0) && file.seek(0);
    if (!whole)
        fail(file.errorString());
}

bool ReceiveLog::saveTo(const QString &fileName, QString *reason) const
{
    if (!file.flush()) {
        *reason = file.errorString();
        return false;
    }
    QFile source(file.fileName());
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = source.errorString();
        return false;
    }
    return saveLogFrom(fileName, source, reason);
}
