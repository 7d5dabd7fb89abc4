/*
 * Formats a received block once and gives the same paragraph to the view and the optional log, so
 * both hold the same text.
 */
#include "receiveview.h"

#include "receivelog.h"
#include "viewappend.h"

#include <QDateTime>
#include <QTextEdit>

QString receiveTimestampLine(const QDateTime &time)
{
    return time.toString(QStringLiteral("[hh:mm:ss]")) + QLatin1String("R:");
}

QString receivedBlockText(const QByteArray &block, bool hex)
{
    if (!hex) {
        // A block that starts with a zero byte gives empty text.
        const int zero = block.indexOf('\0');
        return QString::fromUtf8(zero < 0 ? block : block.left(zero));
    }
    static const char digits[] = "0123456789abcdef";
    // Prefilled with blanks, so the loop leaves out[0] as the separator.
    QString text(block.size() * 3, QLatin1Char(' '));
    QChar *out = text.data();
    for (const char c : block) {
        // Unsigned, as a negative char would index before digits; 0x5a picks digits[5] and
        // digits[10], giving "5a".
        const quint8 b = quint8(c);
        out[1] = QLatin1Char(digits[b >> 4]);
        out[2] = QLatin1Char(digits[b & 0x0F]);
        out += 3;
    }
    return text;
}

void insertReceivedBlock(QTextEdit *view, const QByteArray &block, bool hex, bool timestamp,
                         const QDateTime &time, ReceiveLog *log)
{
    const QString text = receivedBlockText(block, hex);
    const QString paragraph = timestamp ? receiveTimestampLine(time) + QLatin1Char('\n') + text : text;
    appendPlainParagraph(view, paragraph);
    if (log)
        log->append(paragraph);
    view->moveCursor(QTextCursor::End);
    scrollToLastLine(view);
}
