/*
 * Runs AnswerDecoder and the AnswerDisplay rules against byte sequences with known results. Free
 * functions build the expected answers, the frames and a readable text for an event, and the data
 * tables pair blocks of line bytes with what must come out. decode() looks at the answers alone,
 * through both forms of feed(), while resync() also checks dropped frames, skipped bytes and their
 * order. There a null block means a quiet line and becomes a call of lineIdle(). A decoder holds
 * partial frames and counters between calls, so a fresh one is made for each pass over a row.
 */
#include "protocol/answerdecoder.h"
#include "protocol/frames.h"

#include <QtTest>

// QTest keeps table cells by metatype, so a column of QVector<DecodedAnswer> needs these
// declarations.
Q_DECLARE_METATYPE(DecodedAnswer)
Q_DECLARE_METATYPE(QVector<DecodedAnswer>)

namespace {

// Fields not set here keep the defaults of DecodedAnswer, and the tests compare the result through
// that type's operator==.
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
    // The high byte of distance 1 doubles as the flags while d1 keeps its 16 bits: 0xC123 gives
    // flags 0xC1 and d1 0xC123.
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
    QByteArray payload;
    // The bytes start at 0x55 and step by 7 modulo 256. As 7 is odd, no value repeats within 255
    // bytes, and L=255 holds 0x55, 0x76, 0xAA and 0xDD as plain data.
    for (int i = 0; i < length; ++i)
        payload.append(char(i * 7 + 0x55)); // header values included on purpose
    QByteArray frame = Frames::longFrame(payload);
    if (!goodCheck)
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x01);
    return frame;
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Works on a copy, so the caller's frame stays valid. XOR with a nonzero constant must change the
// byte: a check of 1D becomes 47.
QByteArray badCheck(QByteArray frame)
{
    frame[frame.size() - 1] = char(quint8(frame.at(frame.size() - 1)) ^ 0x5A);
    return frame;
}

// "answer 55 85 ...", "dropped AA: AA 01 ...", "dropped 55 cut short: 55 85"
QString describe(const AnswerEvent &e)
{
    if (e.type == AnswerEvent::Answer)
        return "answer " + hexText(e.frame);
    // Indexed by the numeric value of e.layout, so the order of these names has to follow that
    // enumeration.
    static const char *const layouts[] = { "55", "AA", "long", "DD" };
    return QStringLiteral("dropped %1%2: %3")
        .arg(QLatin1String(layouts[int(e.layout)]), e.cutShort ? QStringLiteral(" cut short") : QString(),
             hexText(e.frame));
}

// The line falls quiet here.
const QByteArray Idle;

// Splits bytes into blocks of the given sizes (the rest goes in a last block).
QList<QByteArray> chunks(const QByteArray &bytes, const QList<int> &sizes)
{
    QList<QByteArray> out;
    int at = 0;
    for (const int n : sizes) {
        // mid() returns what is left when n reaches past the end, so sizes that add up to more
        // than the input give short or empty blocks instead of failing.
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
    // QTest fills a test's rows from the slot of the same name with _data appended, so the two
    // must be renamed together.
    void decode_data();
    void decode();
    void longAnswerHeldUntilItsEnd_data();
    void longAnswerHeldUntilItsEnd();
    void resync_data();
    void resync();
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

    // Header 55, status 01, value 64 00 with the low byte first (0x0064 = 100), temperature 19,
    // then the XOR of the five bytes before it: 29.
    const QByteArray ranging = hex("550164001929");
    const QVector<DecodedAnswer> ranged{a55(0x01, 100, 0x19)};
    QTest::newRow("0x55 answer") << QList<QByteArray>{ranging} << ranged;
    QTest::newRow("bad check dropped, next decoded")
        << QList<QByteArray>{hex("550164001928") + ranging} << ranged;
    QTest::newRow("alarm, -1 degree") << QList<QByteArray>{hex("55100000FFBA")}
                                      << QVector<DecodedAnswer>{a55(0x10, 0, 0xFF)};
    QTest::newRow("code read value") << QList<QByteArray>{hex("55008813 19D7")}
                                     << QVector<DecodedAnswer>{a55(0x00, 5000, 0x19)};
    // AA answers differ from 0x55 ones twice: distances come high byte first (00 64 is 100), and
    // the check is the sum modulo 256, here 0x203, so 03.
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
    // The long frame has 255 + 4 = 259 bytes and ranging adds 6. The sizes cover 263 of these 265,
    // so the last block holds the final two bytes of the answer.
    QTest::newRow("long answer L=255, split")
        << chunks(longAnswer(255) + ranging, {1, 2, 100, 100, 60}) << ranged;
    QTest::newRow("DD answer ignored") << QList<QByteArray>{hex("DD010203040506F2") + ranging} << ranged;
    QTest::newRow("DD answer with bad check ignored")
        << QList<QByteArray>{hex("DD010203040506F3") + ranging} << ranged;
    QTest::newRow("0x76 before a valid answer was stray")
        << QList<QByteArray>{hex("76550164001929")} << ranged;
    // After the swallowed AA, 55 01 55 01 64 00 looks like a frame, but its first five bytes XOR
    // to 64, not 00. Decoding must go on inside it to find the real answer.
    QTest::newRow("0x76 swallows a header byte that starts no valid frame")
        << QList<QByteArray>{hex("76AA5501") + ranging} << ranged;
    QTest::newRow("0x76 swallows one byte only")
        << QList<QByteArray>{hex("7600") + ranging} << ranged;
    QTest::newRow("split 0x55 answer") << QList<QByteArray>{hex("5501"), hex("64001929")} << ranged;
    QTest::newRow("AA answer byte by byte")
        << chunks(hex("AA006400C8012C0003"), {1, 1, 1, 1, 1, 1, 1, 1})
        << QVector<DecodedAnswer>{aa(100, 200, 300)};
    // The trailing 01 starts no frame, so it must not stay in the decoder: decode() expects
    // nothing held at the end.
    QTest::newRow("several frames and stray bytes in one block")
        << QList<QByteArray>{hex("0012") + ranging + hex("FE") + hex("AA006400C8012C0003")
                             + Frames::answer55(0x92, 0xBEEF, 0x91) + hex("01")}
        << QVector<DecodedAnswer>{a55(0x01, 100, 0x19), aa(100, 200, 300), a55(0x92, 0xBEEF, 0x91)};
    // On the line this is 55 AA DD 55 76 and a check, so the four header values all occur as data.
    QTest::newRow("header values inside a frame are data")
        << QList<QByteArray>{Frames::answer55(0xAA, 0x55DD, 0x76)}
        << QVector<DecodedAnswer>{a55(0xAA, 0x55DD, 0x76)};
    // The first try, 55 55 01 64 00 19, XORs to 65 instead of 19. Starting again one byte later
    // gives the valid answer.
    QTest::newRow("a failed frame's bytes are decoded again")
        << QList<QByteArray>{hex("55550164001929")} << ranged;
    // The first try spans both blocks, 55 01 55 01 64 00, and fails. The next answer begins at its
    // third byte and must survive.
    QTest::newRow("a frame cut short gives up its bytes to the next answer")
        << QList<QByteArray>{hex("5501"), ranging} << ranged;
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
    // Checked before the loop, which indexes expected by positions of got.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(got.at(i) == expected.at(i), qPrintable(QStringLiteral("answer %1 differs").arg(i)));
    // No row ends inside a frame, so anything still held would be bytes the decoder failed to
    // settle.
    QCOMPARE(byBlock.heldBytes(), 0);

    // The byte-wise entry point reports the same answers (each of these
    // bytes completes one at most).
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

void TestAnswerDecoder::longAnswerHeldUntilItsEnd_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("L=0") << 0;
    QTest::newRow("L=1") << 1;
    QTest::newRow("L=255") << 255;
}

void TestAnswerDecoder::longAnswerHeldUntilItsEnd()
{
    QFETCH(int, length);
    const QByteArray frame = longAnswer(length);
    AnswerDecoder d;
    // With its last byte missing the frame can be neither accepted nor refused, so no event may
    // appear and the bytes must be counted as held.
    QVERIFY(d.decode(frame.left(frame.size() - 1)).isEmpty());
    QCOMPARE(d.heldBytes(), frame.size() - 1);
    QVERIFY(d.decode(frame.right(1)).isEmpty());
    QCOMPARE(d.heldBytes(), 0);
    // A valid long answer is consumed silently: it yields no event, yet it counts neither as
    // dropped nor as skipped.
    QCOMPARE(d.droppedFrames(), quint64(0));
    QCOMPARE(d.skippedBytes(), quint64(0));
    QVERIFY(frame.size() <= Frames::LongestFrame);
}

void TestAnswerDecoder::resync_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks"); // a null block: the line falls quiet
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("skipped");

    const QByteArray near = Frames::answer55(0x85, 300, 25), three = Frames::answerAA(300, 1250, 2000);
    const QByteArray far = Frames::answer55(0x85, 2000, 26), farThree = Frames::answerAA(2000, 1250, 300);
    const QByteArray stop = Frames::answer55(0x00, 41, 25);
    // Twenty shots: more than the longest frame a stray header can seem to start.
    QByteArray shots;
    QStringList shotEvents;
    // Even shots are near and three, odd ones far and farThree. At 6 + 9 bytes each, twenty make
    // 300, above the 259 of a long frame with L=255.
    for (int i = 0; i < 20; ++i) {
        const QByteArray one = i % 2 ? far : near, other = i % 2 ? farThree : three;
        shots += one + other;
        shotEvents << "answer " + hexText(one) << "answer " + hexText(other);
    }
    const QStringList fourAnswers { "answer " + hexText(near), "answer " + hexText(three), "answer " + hexText(far),
                                    "answer " + hexText(farThree) };
    // Behind AA 55 FF, the bytes 01 to 04 complete a six-byte 0x55 frame that is dropped. The
    // other twelve and the 0xAA are the 1 + 12 skipped bytes of that row.
    const QByteArray garbage = hex("0102030405060708090A0B0C0D0E0F10"); // no header values

    // AA 55 85 announces 0x85 = 133 payload bytes, a frame of 137. The 301 bytes here reach its
    // end, so the check fails without a quiet line and the forty answers come out of the retry.
    QTest::newRow("stray 0xAA before a 0x55 answer: a long frame that fails")
        << QList<QByteArray> { hex("AA") + shots } << shotEvents << 1;
    // Only 31 bytes follow one another here, fewer than the 137 awaited, so without Idle the
    // answers would stay held.
    QTest::newRow("stray 0xAA, the line quiet before the long frame's end")
        << QList<QByteArray> { hex("AA") + near + three + far + farThree, Idle } << fourAnswers << 1;
    // In this row and the next three the seeming frame is short (9, 8 or 6 bytes, or just the
    // 0x76), so the bytes that follow settle it and no Idle is needed.
    QTest::newRow("stray 0xAA before an AA answer")
        << QList<QByteArray> { hex("AA") + three + near } << QStringList { fourAnswers.at(1), fourAnswers.at(0) } << 1;
    QTest::newRow("stray 0xDD") << QList<QByteArray> { hex("DD") + near + three + far + farThree } << fourAnswers << 1;
    QTest::newRow("stray 0x55") << QList<QByteArray> { hex("55") + near + three + far + farThree } << fourAnswers << 1;
    QTest::newRow("stray 0x76") << QList<QByteArray> { hex("76") + near + three + far + farThree } << fourAnswers << 1;
    // 0xAA 0x55 0x85 seems to start a long frame of 137 bytes: the quiet line ends it.
    QTest::newRow("stray bytes one by one, then quiet")
        << chunks(hex("13AA") + near + hex("DD") + three + hex("55") + far + hex("76") + farThree, QVector<int>(40, 1).toList())
               + QList<QByteArray> { Idle }
        << fourAnswers << 5;
    // The third byte is the header of near, read as L = 0x55 = 85. That asks for 89 bytes where 32
    // come, so again the quiet line decides.
    QTest::newRow("AA 55, then answers, then quiet")
        << QList<QByteArray> { hex("AA55") + near + three + far + farThree, Idle } << fourAnswers << 2;
    // The long frame's header was stray (answers start inside it); the 0x55
    // frame it seemed to hold has no answer inside: that one counts.
    QTest::newRow("AA 55 FF and garbage, then answers")
        << QList<QByteArray> { hex("AA55FF") + garbage + shots }
        << QStringList { "dropped 55: 55 FF 01 02 03 04" } + shotEvents << 1 + 12;
    // Bytes of a dropped frame are reported with it and not counted as skipped, hence 0.
    QTest::newRow("a corrupted 0x55 answer") << QList<QByteArray> { near + badCheck(far) + farThree + stop }
        << QStringList { "answer " + hexText(near), "dropped 55: " + hexText(badCheck(far)),
                         "answer " + hexText(farThree), "answer " + hexText(stop) } << 0;
    QTest::newRow("a corrupted AA answer, split") << chunks(near + badCheck(three) + far, { 4, 5, 3 })
        << QStringList { "answer " + hexText(near), "dropped AA: " + hexText(badCheck(three)), "answer " + hexText(far) }
        << 0;
    // 1245 m is 04 DD: the damaged frame holds a DD header, which is a byte
    // of that frame, not a second damaged frame.
    const QByteArray holdsDD = badCheck(Frames::answerAA(298, 1245, 1999));
    // The damaged frame is AA 01 2A 04 DD 07 CF 00 D6. Read from its DD, an eight-byte frame would
    // run through the noise into near and cost a valid answer. Only 1D and B7 count as skipped.
    QTest::newRow("a corrupted AA answer holding 0xDD, then noise")
        << QList<QByteArray> { holdsDD + hex("1DB7") + near }
        << QStringList { "dropped AA: " + hexText(holdsDD), "answer " + hexText(near) } << 2;
    QTest::newRow("a corrupted AA answer holding 0xDD, then quiet")
        << QList<QByteArray> { holdsDD.left(7), holdsDD.mid(7), Idle, near }
        << QStringList { "dropped AA: " + hexText(holdsDD), "answer " + hexText(near) } << 0;
    QTest::newRow("corrupted DD and long frames") << QList<QByteArray> { hex("DD010203040506F3AA5502102033") + near }
        << QStringList { "dropped DD: DD 01 02 03 04 05 06 F3", "dropped long: AA 55 02 10 20 33", "answer " + hexText(near) }
        << 0;
    // Three bytes of a 0x55 frame with no answer inside are reported as cut short once the line is
    // quiet. Without Idle they would simply stay held.
    QTest::newRow("half a frame, then quiet") << QList<QByteArray> { near + far.left(3), Idle }
        << QStringList { "answer " + hexText(near), "dropped 55 cut short: " + hexText(far.left(3)) } << 0;
    QTest::newRow("half a frame, quiet, then answers") << QList<QByteArray> { far.left(4), Idle, near + three }
        << QStringList { "dropped 55 cut short: " + hexText(far.left(4)), fourAnswers.at(0), fourAnswers.at(1) } << 0;
    // A lone 0x76 is no partial frame: quiet makes it a skipped byte, not a dropped one.
    QTest::newRow("a lone 0x76, then quiet") << QList<QByteArray> { near + hex("76"), Idle }
        << QStringList { fourAnswers.at(0) } << 1;
    QTest::newRow("quiet with nothing held") << QList<QByteArray> { near, Idle, Idle } << QStringList { fourAnswers.at(0) }
                                              << 0;
}

// Damage costs at most the damaged frame: every valid answer after it is
// decoded, in order, and the dropped frames are exactly those with no valid
// frame starting inside them; whole or cut into single bytes alike.
void TestAnswerDecoder::resync()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, events);
    QFETCH(int, skipped);

    QList<QByteArray> byteByByte;
    for (const QByteArray &block : blocks) {
        // A quiet line has no bytes, so the loop below would lose it; it is carried over as a step
        // of its own.
        if (block.isNull())
            byteByByte << block;
        for (const char c : block)
            byteByByte << QByteArray(1, c);
    }
    for (const QList<QByteArray> &steps : { blocks, byteByByte }) {
        AnswerDecoder d;
        QStringList seen;
        for (const QByteArray &block : steps) {
            for (const AnswerEvent &e : block.isNull() ? d.lineIdle() : d.decode(block))
                seen << describe(e);
        }
        QCOMPARE(seen, events);
        // The counter has to agree with the events, so a frame dropped without a report, or
        // reported twice, fails here.
        QCOMPARE(d.droppedFrames(), quint64(events.filter(QRegularExpression("^dropped")).size()));
        QCOMPARE(d.skippedBytes(), quint64(skipped));
        // Only a quiet line forces a decision on held bytes, so the check is limited to rows that
        // end with one.
        if (blocks.last().isNull())
            QCOMPARE(d.heldBytes(), 0);
    }
}

void TestAnswerDecoder::resetForgetsPartialFrame()
{
    AnswerDecoder d;
    d.decode(hex("AA550164"));
    // AA 55 01 announces one payload byte, a frame of five bytes, of which four have come.
    QCOMPARE(d.heldBytes(), 4);
    d.reset();
    QCOMPARE(d.heldBytes(), 0);
    // After reset() a quiet line must not report the forgotten bytes as cut short.
    QVERIFY(d.lineIdle().isEmpty());
    const QVector<DecodedAnswer> got = d.feed(hex("550164001929"));
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first() == a55(0x01, 100, 0x19));
    QCOMPARE(d.lastFrame(), hex("550164001929"));
    // Bytes thrown away by reset() do not count as a dropped frame.
    QCOMPARE(d.droppedFrames(), quint64(0));
}

void TestAnswerDecoder::temperatureText_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0x00 << QStringLiteral("0");
    QTest::newRow("25") << 0x19 << QStringLiteral("25");
    QTest::newRow("128 stays positive") << 0x80 << QStringLiteral("128");
    // The sign changes between 144 and 145, not at 128 as in a signed byte: up to 144 the byte is
    // the temperature, from 145 on 256 is subtracted, so 145 gives -111 and 255 gives -1.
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

// The rows single out the status bits: 0x80 sets the emission digit, 0x40 clears the return digit,
// any of 0x07 means a distance, 0x01 or 0x02 updates the digits, and 0x10 raises the alarm. C3
// combines several of them.
void TestAnswerDecoder::statusRules_data()
{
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
    // The value counts hundredths of a millisecond, so 5000 is 50.0.
    QCOMPARE(AnswerDisplay::periodFromValue(5000), 50.0);
    QCOMPARE(AnswerDisplay::periodFromValue(4000), 40.0);
    QCOMPARE(AnswerDisplay::periodFromValue(6300), 63.0);
    QCOMPARE(AnswerDisplay::periodFromValue(5025), double(5025.0f / 100.0f));
    QVERIFY(qAbs(AnswerDisplay::periodFromValue(5025) - 50.25) < 1e-4);
}

// Nothing here needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestAnswerDecoder)
#include "tst_answerdecoder.moc"
