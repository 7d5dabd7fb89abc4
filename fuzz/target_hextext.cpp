// The hex text helpers against any text. Input: one mode byte, then the text
// (mode bit 0: the rest is UTF-16, so any code unit including lone
// surrogates; else UTF-8) - or, for the round trips, the bytes themselves.
// - parseHexInput either succeeds with exactly the bytes whose hex digits the
//   text holds between its separators, or fails with a message and no bytes.
// - stringtohex never yields more than half as many bytes as characters.
// - Both parsers read back what hextospacestr writes.
#include "fuzzcheck.h"
#include "protocol/hextext.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray raw(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QString text = (mode & 1)
                             ? QString::fromUtf16(reinterpret_cast<const ushort *>(raw.constData()), raw.size() / 2)
                             : QString::fromUtf8(raw);

    QByteArray bytes("left over");
    QString error;
    if (parseHexInput(text, bytes, &error)) {
        QString digits;
        for (const QChar ch : text) {
            if (ch != QLatin1Char(' ') && ch != QLatin1Char('\t') && ch != QLatin1Char('\n') && ch != QLatin1Char('\r'))
                digits += ch.toLower();
        }
        FUZZ_CHECK(digits == QString::fromLatin1(bytes.toHex()), "parsed bytes are not the hex digits of the text");
    } else {
        FUZZ_CHECK(bytes.isEmpty(), "a refused text left bytes behind");
        FUZZ_CHECK(!error.isEmpty(), "a refused text without a message");
    }
    QByteArray lenient("left over");
    stringtohex(text, lenient);
    FUZZ_CHECK(lenient.size() <= text.size() / 2, "stringtohex made more bytes than pairs of characters");

    // Round trips of the raw bytes through the send view's line.
    const QString line = hextospacestr(raw, QString());
    FUZZ_CHECK(raw.isEmpty() ? line.isEmpty() : line.size() == 3 * raw.size() - 1, "send view line of wrong length");
    FUZZ_CHECK(line == line.toUpper() && !line.startsWith(QLatin1Char(' ')) && !line.endsWith(QLatin1Char(' ')),
               "send view line not upper case or with outer blanks");
    QByteArray back;
    FUZZ_CHECK(parseHexInput(line, back) && back == raw, "parseHexInput does not read back the send view line");
    stringtohex(line, back);
    FUZZ_CHECK(back == raw, "stringtohex does not read back the send view line");
    const QString joined = hextospacestr(raw, QStringLiteral("AB"));
    FUZZ_CHECK(joined == QStringLiteral("AB\r\n") + line, "hextospacestr does not append after CR LF");
    return 0;
}
