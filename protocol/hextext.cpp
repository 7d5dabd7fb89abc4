/*
 * Converts between bytes and the hex text of the console. hextospacestr() formats bytes,
 * stringtohex() converts text without ever failing, and parseHexInput() rejects bad text and says
 * where it went wrong. Both conversions share hexValue(), but the lenient one goes through
 * ConvertHexChar(), which turns the -1 for a non-digit into 0.
 */
#include "hextext.h"

#include <QCoreApplication>

QString hextospacestr(QByteArray txdata, QString Send)
{
    if (!Send.isEmpty())
        Send += QLatin1String("\r\n");
    Send += QString::fromLatin1(txdata.toHex(' ').toUpper());
    return Send;
}

namespace {

char latin1At(const QString &str, int i)
{
    const ushort u = str.at(i).unicode();
    // Plain truncation would turn U+0141 into 'A' and U+0120 into a blank; as '\0' such characters
    // count as the digit 0.
    return u > 0xFF ? '\0' : char(u);
}

// Value of a hex digit, -1 for any other character.
int hexValue(uint cp)
{
    if (cp >= '0' && cp <= '9')
        return int(cp - '0');
    if (cp >= 'A' && cp <= 'F')
        return int(cp - 'A' + 10);
    if (cp >= 'a' && cp <= 'f')
        return int(cp - 'a' + 10);
    return -1;
}

bool isSeparator(uint cp)
{
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r';
}

// The character as the operator sees it plus its code point, so that even an
// invisible one can be found in the edit box.
QString describeChar(uint cp)
{
    const QString code = QStringLiteral("U+%1").arg(cp, 4, 16, QLatin1Char('0')).toUpper();
    // Spaces and unprintable characters show only their code, such as U+00A0; a visible one shows
    // both, as in 'G' (U+0047).
    if (!QChar::isPrint(cp) || QChar::isSpace(cp))
        return code;
    return QStringLiteral("'%1' (%2)").arg(QString::fromUcs4(&cp, 1), code);
}

} // namespace

char ConvertHexChar(char ch)
{
    const int value = hexValue(uchar(ch));
    return value < 0 ? char(0) : char(value);
}

void stringtohex(QString str, QByteArray &senddata)
{
    const int len = str.size();
    // Each byte uses up two characters, so len / 2 is an upper bound; the final resize cuts off
    // what blanks left unused.
    senddata.resize(len / 2);
    int i = 0;
    int n = 0;
    while (i < len) {
        const char c = latin1At(str, i);
        if (c == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= len)
            break;
        // A blank in second place is not skipped but counts as 0: "5 5" gives the single byte 50,
        // and the last 5 is dropped.
        const char d = latin1At(str, i + 1);
        senddata[n] = char(quint8(ConvertHexChar(c) * 16 + ConvertHexChar(d)));
        ++n;
        i += 2;
    }
    senddata.resize(n);
}

bool parseHexInput(const QString &text, QByteArray &bytes, QString *error)
{
    bytes.clear();
    // Bytes gather in a local array and reach the caller only on success, so an error halfway
    // leaves bytes empty.
    QByteArray out;
    out.reserve(text.size() / 2);

    int line = 1;
    int column = 0;
    int pending = -1; // first digit of a pair still waiting for its second
    int pendingLine = 0;
    int pendingColumn = 0;
    uint pendingChar = 0;

    const auto lonelyDigit = [&]() {
        if (error)
            *error = QCoreApplication::translate(
                         "MainWindow",
                         "第%1行第%2列的十六进制数字 %3 缺少配对的第二位数字（每个字节由两位十六进制数字组成），未发送任何数据。")
                         .arg(pendingLine)
                         .arg(pendingColumn)
                         .arg(describeChar(pendingChar));
        // Returns false so that callers can pass it straight on. The position reported is that of
        // the unpaired digit, not of the place where the gap was noticed.
        return false;
    };

    // Working in code points makes a character outside the 16-bit range count as one column and
    // appear whole in the message.
    const QVector<uint> codePoints = text.toUcs4();
    for (int i = 0; i < codePoints.size(); ++i) {
        const uint cp = codePoints.at(i);
        ++column;
        if (isSeparator(cp)) {
            if (pending >= 0)
                return lonelyDigit();
            if (cp == '\n' || cp == '\r') {
                // CR LF counts as one line break; otherwise the line numbers after it would be one
                // too high.
                if (cp == '\r' && i + 1 < codePoints.size() && codePoints.at(i + 1) == '\n')
                    ++i;
                ++line;
                column = 0;
            }
            continue;
        }
        const int value = hexValue(cp);
        if (value < 0) {
            if (error)
                *error = QCoreApplication::translate(
                             "MainWindow", "第%1行第%2列的字符 %3 不是十六进制数字，未发送任何数据。")
                             .arg(line)
                             .arg(column)
                             .arg(describeChar(cp));
            return false;
        }
        if (pending < 0) {
            pending = value;
            pendingLine = line;
            pendingColumn = column;
            pendingChar = cp;
        } else {
            out.append(char(pending * 16 + value));
            pending = -1;
        }
    }
    // The text may end in the middle of a pair, which no separator has caught.
    if (pending >= 0)
        return lonelyDigit();
    bytes = out;
    return true;
}
