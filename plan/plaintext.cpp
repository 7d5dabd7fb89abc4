/*
 * Finds the first character whose Unicode category makes it unfit for names and records, and
 * spells a character as its code point for messages, joining surrogate pairs in both cases.
 */
#include "plaintext.h"

namespace PlainText {

int unsafeAt(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: // unpaired
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            // For a pair, i already stands on the low half: a refused pair at 3 and 4 has i at 4
            // and returns 3.
            return code > 0xffff ? i - 1 : i;
        default:
            break;
        }
    }
    return -1;
}

QString codePoint(const QString &text, int at)
{
    uint code = text.at(at).unicode();
    if (text.at(at).isHighSurrogate() && at + 1 < text.size())
        code = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return QStringLiteral("U+%1").arg(QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

} // namespace PlainText
