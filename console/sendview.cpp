/*
 * Formats the sent block as hex and scrolls only once its line is in the document.
 */
#include "sendview.h"

#include "protocol/hextext.h"
#include "viewappend.h"

#include <QTextEdit>

void echoSentBlock(QTextEdit *view, const QByteArray &block)
{
    appendPlainParagraph(view, hextospacestr(block, QString()));
    scrollToLastLine(view);
}
