/*
 * Feeds fixed byte strings to the answer decoder and compares what comes out with answers built by
 * hand. Input is a list of blocks where splitting matters, since a half-read frame has to survive
 * from one feed() call to the next; decode() runs each row through the block and the single-byte
 * entry points, with a fresh decoder for each. Other tests read rxState, rxIndex, checkSum and
 * rxFrame directly, so those fields and the numeric state codes are pinned too. The last three
 * tests call the AnswerDisplay functions on bare numbers and need no decoder.
 */
#include "protocol/answerdecoder.h"
#include "protocol/frames.h"

#include <QtTest>

// Test columns are stored by metatype, so the declaration has to stand before decode_data() adds a
// column of decoded answers.
Q_DECLARE_METATYPE(DecodedAnswer)
Q_DECLARE_METATYPE(QVector<DecodedAnswer>)

namespace {

DecodedAnswer a55(quint8 status, quint16 value, quint8 temperature)
{
    DecodedAnswer a;
    a.kind = DecodedAnswer::Answer55;
    a.status = status;
    a.value = value;
    a.temperature = temperature;
    return a;
}

DecodedAnswer aa(quint16 d1, quint16 d2, quint16 d3)
{
    DecodedAnswer a;
    a.kind = DecodedAnswer::AnswerAA;
    a.d1 = d1;
    a.d2 = d2;
    a.d3 = d3;
    // flags repeats the high byte of d1, which itself stays whole: 0xC123 gives flags 0xC1 while
    // d1 remains 0xC123.
    a.flags = quint8(d1 >> 8);
    return a;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A long answer with L payload bytes and a correct (or spoiled) check.
QByteArray longAnswer(int length, bool goodCheck = true)
{
    // The byte values wrap at 256. The first is 0x55, and with L=255 the payload also holds 0xDD
    // at index 56, 0x76 at 151 and 0xAA at 195, so a decoder that looked for headers inside the
    // payload would lose its place.
    QByteArray payload;
    for (int i = 0; i < length; ++i)
        payload.append(char(i * 7 + 0x55)); // header values included on purpose
    QByteArray frame = Frames::longFrame(payload);
    if (!goodCheck)
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x01);
    return frame;
}

// Splits bytes into blocks of the given sizes (the rest goes in a last block).
QList<QByteArray> chunks(const QByteArray &bytes, const QList<int> &sizes)
{
    QList<QByteArray> out;
    int at = 0;
    for (const int n : sizes) {
        out << bytes.mid(at, n);
        at += n;
    }
    if (at < bytes.size())
        out << bytes.mid(at);
    return out;
}

} // namespace

class TestAnswerDecoder : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void longAnswerStaysInsideFrame_data();
    void longAnswerStaysInsideFrame();
    void stateCodes_data();
    void stateCodes();
    void resetForgetsPartialFrame();
    void temperatureText_data();
    void temperatureText();
    void statusRules_data();
    void statusRules();
    void periodFromValue();
};

void TestAnswerDecoder::decode_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QVector<DecodedAnswer>>("expected");

    // The layout is header, status, value low byte first, temperature, check. The check is the XOR
    // of the five bytes before it: 55^01^64^00^19 = 29, and 64 00 reads as 100.
    const QByteArray ranging = hex("550164001929");
    const QVector<DecodedAnswer> ranged{a55(0x01, 100, 0x19)};
    QTest::newRow("0x55 answer") << QList<QByteArray>{ranging} << ranged;
    QTest::newRow("bad check dropped, next decoded")
        << QList<QByteArray>{hex("550164001928") + ranging} << ranged;
    QTest::newRow("alarm, -1 degree") << QList<QByteArray>{hex("55100000FFBA")}
                                      << QVector<DecodedAnswer>{a55(0x10, 0, 0xFF)};
    QTest::newRow("code read value") << QList<QByteArray>{hex("55008813 19D7")}
                                     << QVector<DecodedAnswer>{a55(0x00, 5000, 0x19)};
    // Here the distances run high byte first (01 2C is 300) and the check is the low byte of a
    // sum: AA+00+64+00+C8+01+2C+00 = 203 hex, so 03.
    QTest::newRow("AA answer") << QList<QByteArray>{hex("AA006400C8012C0003")}
                               << QVector<DecodedAnswer>{aa(100, 200, 300)};
    QTest::newRow("AA answer, flag bits in distance 1")
        << QList<QByteArray>{Frames::answerAA(0xC123, 2, 3)} << QVector<DecodedAnswer>{aa(0xC123, 2, 3)};
    QTest::newRow("AA bad check dropped, next decoded")
        << QList<QByteArray>{hex("AA006400C8012C0004") + ranging} << ranged;
    QTest::newRow("long answer ignored") << QList<QByteArray>{hex("AA5502102032") + ranging} << ranged;
    QTest::newRow("long answer with bad check ignored")
        << QList<QByteArray>{hex("AA5502102033") + ranging} << ranged;
    QTest::newRow("long answer L=0") << QList<QByteArray>{longAnswer(0) + ranging} << ranged;
    // The 259-byte frame plus six more bytes is cut after AA, after the length byte and inside the
    // payload. The fifth block holds the last 56 bytes of the frame and four of the ranging
    // answer; the remaining two form a sixth.
    QTest::newRow("long answer L=255, split")
        << chunks(longAnswer(255) + ranging, {1, 2, 100, 100, 60}) << ranged;
    QTest::newRow("DD answer ignored") << QList<QByteArray>{hex("DD010203040506F2") + ranging} << ranged;
    QTest::newRow("DD answer with bad check ignored")
        << QList<QByteArray>{hex("DD010203040506F3") + ranging} << ranged;
    // 0x76 takes the next byte with it even if that is a header. Here it is the 0x55, so the other
    // five bytes are strays and no answer comes out.
    QTest::newRow("0x76 swallows the header after it")
        << QList<QByteArray>{hex("76550164001929")} << QVector<DecodedAnswer>{};
    QTest::newRow("0x76 swallows one byte only")
        << QList<QByteArray>{hex("7600") + ranging} << ranged;
    QTest::newRow("split 0x55 answer") << QList<QByteArray>{hex("5501"), hex("64001929")} << ranged;
    QTest::newRow("AA answer byte by byte")
        << chunks(hex("AA006400C8012C0003"), {1, 1, 1, 1, 1, 1, 1, 1})
        << QVector<DecodedAnswer>{aa(100, 200, 300)};
    QTest::newRow("several frames and stray bytes in one block")
        << QList<QByteArray>{hex("0012") + ranging + hex("FE") + hex("AA006400C8012C0003")
                             + Frames::answer55(0x92, 0xBEEF, 0x91) + hex("01")}
        << QVector<DecodedAnswer>{a55(0x01, 100, 0x19), aa(100, 200, 300), a55(0x92, 0xBEEF, 0x91)};
    QTest::newRow("header values inside a frame are data")
        << QList<QByteArray>{Frames::answer55(0xAA, 0x55DD, 0x76)}
        << QVector<DecodedAnswer>{a55(0xAA, 0x55DD, 0x76)};
    // The first 0x55 claims 55 55 01 64 00 19, where the XOR is 65 but the check reads 19.
    // Dropping these six bytes uses up the good frame that starts at the second one, and 29 is
    // left as a stray.
    QTest::newRow("dropped frame is not searched again")
        << QList<QByteArray>{hex("55550164001929")} << QVector<DecodedAnswer>{};
    // The cut frame fills up to 55 01 55 01 64 00. Its XOR is 64, not 00, so it is dropped, and 19
    // 29 are strays.
    QTest::newRow("frame cut short takes the next bytes")
        << QList<QByteArray>{hex("5501"), ranging} << QVector<DecodedAnswer>{};
    QTest::newRow("stray bytes only") << QList<QByteArray>{hex("000102037FFE")} << QVector<DecodedAnswer>{};
}

void TestAnswerDecoder::decode()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QVector<DecodedAnswer>, expected);

    AnswerDecoder byBlock;
    QVector<DecodedAnswer> got;
    for (const QByteArray &block : blocks)
        got += byBlock.feed(block);
    // Sizes come first because QCOMPARE leaves the function on a mismatch, which keeps
    // expected.at(i) in range below.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(got.at(i) == expected.at(i), qPrintable(QStringLiteral("answer %1 differs").arg(i)));
    // Holds because each row ends on a complete frame or on stray bytes; a new row that stops in
    // mid-frame would fail here.
    QCOMPARE(byBlock.rxState, quint32(AnswerDecoder::Hunting));

    // The byte-wise entry point reports the same answers.
    AnswerDecoder byByte;
    QVector<DecodedAnswer> single;
    for (const QByteArray &block : blocks) {
        for (const char c : block) {
            DecodedAnswer a;
            if (byByte.feed(quint8(c), &a))
                single.append(a);
        }
    }
    QCOMPARE(single.size(), expected.size());
    for (int i = 0; i < single.size(); ++i)
        QVERIFY(single.at(i) == expected.at(i));
}

void TestAnswerDecoder::longAnswerStaysInsideFrame_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("L=0") << 0;
    QTest::newRow("L=1") << 1;
    QTest::newRow("L=255") << 255;
}

void TestAnswerDecoder::longAnswerStaysInsideFrame()
{
    QFETCH(int, length);
    const QByteArray frame = longAnswer(length);
    AnswerDecoder d;
    QVERIFY(d.feed(frame.left(frame.size() - 1)).isEmpty());
    QCOMPARE(d.rxState, quint32(AnswerDecoder::LongCheck));
    // Two header bytes, the length byte and the payload are stored by now, so the check goes to
    // index length + 3. With L=0 the decoder has to reach LongCheck straight from the length byte.
    QCOMPARE(d.rxIndex, length + 3);
    QVERIFY(d.feed(frame.right(1)).isEmpty());
    QCOMPARE(d.rxState, quint32(AnswerDecoder::Hunting));
    // The whole frame was assembled in place, check byte last (index 258 at most).
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(d.rxFrame), frame.size()), frame);
    QVERIFY(frame.size() <= 259);
}

void TestAnswerDecoder::stateCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("state");
    QTest::newRow("hunting") << QByteArray() << 0u;
    QTest::newRow("after 0x76") << hex("76") << 11u;
    // The byte after AA picks the kind: 00 here starts the fixed-length answer, 55 below the one
    // with a length byte. The codes are plain numbers, so renumbering the enum fails this table.
    QTest::newRow("AA body") << hex("AA00") << 21u;
    QTest::newRow("AA check") << hex("AA006400C8012C00") << 22u;
    QTest::newRow("long body") << hex("AA55") << 62u;
    QTest::newRow("long check") << hex("AA550210") << 62u;
    QTest::newRow("long check due") << hex("AA55021020") << 63u;
    QTest::newRow("0x55 body") << hex("5501") << 51u;
    QTest::newRow("0x55 check") << hex("5501640019") << 52u;
    QTest::newRow("DD body") << hex("DD01") << 71u;
    QTest::newRow("DD check") << hex("DD010203040506") << 72u;
}

void TestAnswerDecoder::stateCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, state);
    AnswerDecoder d;
    d.feed(bytes);
    QCOMPARE(d.rxState, quint32(state));
}

void TestAnswerDecoder::resetForgetsPartialFrame()
{
    AnswerDecoder d;
    d.feed(hex("550164"));
    // Without the reset, the next bytes would complete 55 01 64 55 01 with check 64, which is a
    // correct XOR. One answer would still come out, but with value 0x5564 and temperature 1, so
    // the size check alone would not notice.
    d.reset();
    QCOMPARE(d.rxState, quint32(AnswerDecoder::Hunting));
    QCOMPARE(d.rxIndex, 0);
    QCOMPARE(int(d.checkSum), 0);
    const QVector<DecodedAnswer> got = d.feed(hex("550164001929"));
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first() == a55(0x01, 100, 0x19));
}

void TestAnswerDecoder::temperatureText_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0x00 << QStringLiteral("0");
    QTest::newRow("25") << 0x19 << QStringLiteral("25");
    // Read as a signed byte, 0x80 would be -128. The switch to negative falls between 0x90 and
    // 0x91 instead, where 256 is taken off: 145 - 256 = -111.
    QTest::newRow("128 stays positive") << 0x80 << QStringLiteral("128");
    QTest::newRow("144") << 0x90 << QStringLiteral("144");
    QTest::newRow("145 is -111") << 0x91 << QStringLiteral("-111");
    QTest::newRow("-1") << 0xFF << QStringLiteral("-1");
}

void TestAnswerDecoder::temperatureText()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    QCOMPARE(AnswerDisplay::temperatureText(quint8(byte)), text);
}

void TestAnswerDecoder::statusRules_data()
{
    // emission follows bit 7, ret is the inverse of bit 6 and alarm follows bit 4. Bits 0, 1 and 2
    // each carry a distance, but bit 2 alone does not update the digits. 0xC3 combines bits 7, 6,
    // 1 and 0.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("emission");
    QTest::addColumn<int>("ret");
    QTest::addColumn<bool>("distance");
    QTest::addColumn<bool>("digits");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("00") << 0x00 << 0 << 1 << false << false << false;
    QTest::newRow("01") << 0x01 << 0 << 1 << true << true << false;
    QTest::newRow("02") << 0x02 << 0 << 1 << true << true << false;
    QTest::newRow("04 distance only") << 0x04 << 0 << 1 << true << false << false;
    QTest::newRow("10 alarm") << 0x10 << 0 << 1 << false << false << true;
    QTest::newRow("40 return clear") << 0x40 << 0 << 0 << false << false << false;
    QTest::newRow("80 emission") << 0x80 << 1 << 1 << false << false << false;
    QTest::newRow("C3") << 0xC3 << 1 << 0 << true << true << false;
    QTest::newRow("unused bits 28") << 0x28 << 0 << 1 << false << false << false;
}

void TestAnswerDecoder::statusRules()
{
    QFETCH(int, status);
    QFETCH(int, emission);
    QFETCH(int, ret);
    QFETCH(bool, distance);
    QFETCH(bool, digits);
    QFETCH(bool, alarm);
    const quint8 s = quint8(status);
    QCOMPARE(AnswerDisplay::emissionDigit(s), emission);
    QCOMPARE(AnswerDisplay::returnDigit(s), ret);
    QCOMPARE(AnswerDisplay::carriesDistance(s), distance);
    QCOMPARE(AnswerDisplay::updatesStatusDigits(s), digits);
    QCOMPARE(AnswerDisplay::raisesAlarm(s), alarm);
}

void TestAnswerDecoder::periodFromValue()
{
    // The value counts hundredths, so 5025 stands for 50.25.
    QCOMPARE(AnswerDisplay::periodFromValue(5000), 50.0);
    QCOMPARE(AnswerDisplay::periodFromValue(4000), 40.0);
    QCOMPARE(AnswerDisplay::periodFromValue(6300), 63.0);
    QCOMPARE(AnswerDisplay::periodFromValue(5025), double(5025.0f / 100.0f));
    QVERIFY(qAbs(AnswerDisplay::periodFromValue(5025) - 50.25) < 1e-4);
}

QTEST_APPLESS_MAIN(TestAnswerDecoder)
#include "tst_answerdecoder.moc"
