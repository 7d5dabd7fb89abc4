/*
 * Checks the conversions between bytes and hex text: one formatter, a lenient parser and a strict
 * one. Qt Test runs a slot that has a twin ending in _data once per row of that table, and the
 * slot fetches the columns by name. The lenient table fixes what odd input turns into, while the
 * strict tables separate input that must parse from input that must be refused with a line, a
 * column and the character at fault. The tests share no state, so they can run alone or in any
 * order.
 */
#include "protocol/hextext.h"

#include <QtTest>

class TestHexText : public QObject
{
    Q_OBJECT
private slots:
    void echoLine_data();
    void echoLine();
    void echoLineLongBlock();
    void convertHexChar();
    void lenientParse_data();
    void lenientParse();
    void strictParseAccepts_data();
    void strictParseAccepts();
    void strictParseRejects_data();
    void strictParseRejects();
};

// A non-empty send text is followed by CR LF before the hex pairs, and that break stays even when
// the block is empty. Only an empty send text leaves the break out.
void TestHexText::echoLine_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("send");
    QTest::addColumn<QString>("expected");
    // The zero bytes in the middle catch a formatter that treats the block as a C string and stops
    // at the first zero.
    const QByteArray standby = QByteArray::fromHex("5500000055");
    QTest::newRow("empty send") << standby << QString() << QStringLiteral("55 00 00 00 55");
    QTest::newRow("after text") << standby << QStringLiteral("AB") << QStringLiteral("AB\r\n55 00 00 00 55");
    QTest::newRow("one byte") << QByteArray::fromHex("0f") << QString() << QStringLiteral("0F");
    QTest::newRow("empty block, empty send") << QByteArray() << QString() << QString();
    QTest::newRow("empty block after text") << QByteArray() << QStringLiteral("AB") << QStringLiteral("AB\r\n");
    // Bytes from 80 up are negative where char is signed, so widening them without a mask would
    // print extra F digits. The 00 checks the padding to two digits.
    QTest::newRow("all values upper case") << QByteArray::fromHex("00abcdef7f80ff") << QString()
                                           << QStringLiteral("00 AB CD EF 7F 80 FF");
}

void TestHexText::echoLine()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, send);
    QFETCH(QString, expected);
    // QString copies detach on write, so this one keeps the old text and would reveal a formatter
    // that edits its second argument in place.
    const QString sendBefore = send;
    QCOMPARE(hextospacestr(block, send), expected);
    QCOMPARE(send, sendBefore);
}

void TestHexText::echoLineLongBlock()
{
    QByteArray block;
    for (int i = 0; i < 200; ++i)
        block.append(char(i));
    const QString line = hextospacestr(block, QString());
    // 200 pairs of two digits make 400 characters and the 199 blanks between them bring it to 599,
    // so there is no blank at the end.
    QCOMPARE(line.size(), 599);
    const QStringList pairs = line.split(QLatin1Char(' '));
    QCOMPARE(pairs.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(pairs.at(i), QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper());
}

void TestHexText::convertHexChar()
{
    const QByteArray digits("0123456789ABCDEFabcdef");
    // Runs parallel to digits: index 10 is 'A' and index 16 is 'a', and both must give 10.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < digits.size(); ++i)
        QCOMPARE(int(ConvertHexChar(digits.at(i))), values[i]);
    // Mostly the direct neighbours of the valid ranges: '/' and ':' around the digits, '@' and 'G'
    // around A to F, '`' and 'g' around a to f. They give 0 just as '0' does, so a caller cannot
    // detect bad input from the result.
    for (const char other : QByteArray("Gg /:@`\n\x7f\xff"))
        QCOMPARE(int(ConvertHexChar(other)), 0);
}

void TestHexText::lenientParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("spaced") << QStringLiteral("AA 55") << QByteArray::fromHex("aa55");
    QTest::newRow("joined lower") << QStringLiteral("aa55") << QByteArray::fromHex("aa55");
    QTest::newRow("blanks around") << QStringLiteral(" AA  55 ") << QByteArray::fromHex("aa55");
    // Blanks are skipped before a pair but not inside one. Here 'A' pairs with the blank, which
    // counts as 0 and gives a0, and the 5 left over is dropped.
    QTest::newRow("blank inside pair") << QStringLiteral("A 5") << QByteArray::fromHex("a0");
    // A line break is not skipped like a blank: it takes the first place of a pair as 0, so "\n5"
    // gives 05 and the last 5 is dropped.
    QTest::newRow("line break") << QStringLiteral("AA\n55") << QByteArray::fromHex("aa05");
    // Built with a count, because a QByteArray made from the literal "\0" would be empty.
    QTest::newRow("not hex") << QStringLiteral("GZ") << QByteArray(1, '\0');
    QTest::newRow("odd digit dropped") << QStringLiteral("123") << QByteArray::fromHex("12");
    QTest::newRow("above latin-1") << QStringLiteral("\u4e2d5") << QByteArray::fromHex("05");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("blanks only") << QStringLiteral("   ") << QByteArray();
}

void TestHexText::lenientParse()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // Starts filled so that a parser that appends, or that returns early on empty text, fails the
    // comparison.
    QByteArray bytes("stale contents");
    stringtohex(text, bytes);
    QCOMPARE(bytes, expected);
}

void TestHexText::strictParseAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("spaced") << QStringLiteral("AA 55") << QByteArray::fromHex("aa55");
    QTest::newRow("joined lower") << QStringLiteral("aa55") << QByteArray::fromHex("aa55");
    QTest::newRow("blanks around") << QStringLiteral(" AA  55 ") << QByteArray::fromHex("aa55");
    QTest::newRow("mixed case") << QStringLiteral("aB Cd") << QByteArray::fromHex("abcd");
    // Tabs and line breaks do separate pairs here, unlike in the lenient parser, which reads
    // "AA\n55" as aa 05.
    QTest::newRow("tabs and line breaks") << QStringLiteral("55\t02\n01 00\r\n56\n")
                                          << QByteArray::fromHex("5502010056");
    // A group may hold several bytes as long as its digit count is even: 70000000 gives four.
    QTest::newRow("pairs and groups") << QStringLiteral("aa5504\n70000000 74")
                                      << QByteArray::fromHex("aa55047000000074");
    QTest::newRow("zero bytes") << QStringLiteral("00 00") << QByteArray(2, '\0');
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("separators only") << QStringLiteral(" \t\n\r\n ") << QByteArray();
}

void TestHexText::strictParseAccepts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QByteArray bytes("stale contents");
    QString error = QStringLiteral("untouched");
    QVERIFY(parseHexInput(text, bytes, &error));
    QCOMPARE(bytes, expected);
    QVERIFY(parseHexInput(text, bytes)); // the message is optional
    QCOMPARE(bytes, expected);
}

// Lines and columns count from 1. The last column tells which of the two messages is due: a digit
// without its partner, or a character that is no hex digit.
void TestHexText::strictParseRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("lonelyDigit");
    QTest::newRow("letter beyond F") << QStringLiteral("AG") << 1 << 2 << QStringLiteral("'G' (U+0047)") << false;
    QTest::newRow("GZ") << QStringLiteral("GZ") << 1 << 1 << QStringLiteral("'G' (U+0047)") << false;
    QTest::newRow("0x prefix") << QStringLiteral("0x55") << 1 << 2 << QStringLiteral("'x' (U+0078)") << false;
    QTest::newRow("comma") << QStringLiteral("AA,55") << 1 << 3 << QStringLiteral("',' (U+002C)") << false;
    QTest::newRow("markup") << QStringLiteral("<b>") << 1 << 1 << QStringLiteral("'<' (U+003C)") << false;
    // CR LF counts as one line break, and the column starts again after it: in "01 0g" the g is
    // the fifth character.
    QTest::newRow("second line") << QStringLiteral("AA 55\r\n01 0g") << 2 << 5 << QStringLiteral("'g' (U+0067)") << false;
    // Characters with no visible shape, such as this one and the no-break space below, are named
    // by their code alone.
    QTest::newRow("control char") << QStringLiteral("AA\u0001") << 1 << 3 << QStringLiteral("U+0001") << false;
    QTest::newRow("no-break space") << QStringLiteral("AA\u00a055") << 1 << 3 << QStringLiteral("U+00A0") << false;
    QTest::newRow("full-width digit") << QStringLiteral("\uff11\uff12") << 1 << 1 << QStringLiteral("'\uff11' (U+FF11)") << false;
    // This character takes two UTF-16 units in a QString but must be reported as one code point,
    // not as two surrogates.
    QTest::newRow("outside the BMP") << QStringLiteral("AA \U0001F600 55") << 1 << 4 << QStringLiteral("'\U0001F600' (U+1F600)") << false;
    QTest::newRow("column after wide char") << QStringLiteral("\U0001F600") << 1 << 1 << QStringLiteral("'\U0001F600' (U+1F600)") << false;
    QTest::newRow("lone digit") << QStringLiteral("A") << 1 << 1 << QStringLiteral("'A' (U+0041)") << true;
    QTest::newRow("blank inside pair") << QStringLiteral("A 5") << 1 << 1 << QStringLiteral("'A' (U+0041)") << true;
    // 34 forms a pair and leaves the 5 alone, which is the sixth character of the line.
    QTest::newRow("odd group") << QStringLiteral("12 345 67") << 1 << 6 << QStringLiteral("'5' (U+0035)") << true;
    QTest::newRow("odd tail") << QStringLiteral("123") << 1 << 3 << QStringLiteral("'3' (U+0033)") << true;
    QTest::newRow("split by line break") << QStringLiteral("AA\n5\n5") << 2 << 1 << QStringLiteral("'5' (U+0035)") << true;
    // The third A has no partner either, but the wrong character that follows it decides the
    // message.
    QTest::newRow("bad char before lone digit") << QStringLiteral("AAAG") << 1 << 4 << QStringLiteral("'G' (U+0047)") << false;
}

void TestHexText::strictParseRejects()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, shown);
    QFETCH(bool, lonelyDigit);
    QByteArray bytes("stale contents");
    QString error;
    QVERIFY(!parseHexInput(text, bytes, &error));
    // A refusal must also empty the output, so that a caller who ignores the result does not go on
    // with old bytes.
    QVERIFY(bytes.isEmpty());
    // Source texts (Chinese); the English file carries their translations.
    const QString where = QStringLiteral("第%1行第%2列").arg(line).arg(column);
    // The closing character after the column number keeps column 1 from matching column 10.
    QVERIFY2(error.startsWith(where), qPrintable(error));
    QVERIFY2(error.contains(shown), qPrintable(error));
    // Together the two comparisons demand exactly one of the messages, never both and never
    // neither.
    QCOMPARE(error.contains(QStringLiteral("缺少配对的第二位数字")), lonelyDigit);
    QCOMPARE(error.contains(QStringLiteral("不是十六进制数字")), !lonelyDigit);
    QVERIFY(!parseHexInput(text, bytes)); // no message wanted: still refused
}

// Creates no application object, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(TestHexText)
#include "tst_hextext.moc"
