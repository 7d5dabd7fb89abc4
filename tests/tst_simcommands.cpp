// The simulated module in normal mode, driven over its pseudo-terminal with
// raw command frames as the window sends them.
#include "protocol/frames.h"
#include "ptypair.h"
#include "simprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The macro has to expand to a quoted path, because QStringLiteral takes only a string literal.
// The simulator's location is therefore fixed when the test is built.
const QString SimExe = QStringLiteral(VANTOR_SIM_EXE);

// A 0x55 answer taken apart; valid only with the right size, header and check.
struct Answer
{
    explicit Answer(const QByteArray &bytes)
    {
        // The size is tested first, so the short-circuit keeps at() within range for empty or cut
        // answers. The check is the XOR of the first five bytes, compared with the sixth.
        valid = bytes.size() == Frames::Answer55Size && quint8(bytes.at(0)) == 0x55
            && quint8(bytes.at(5)) == Frames::xorCheck(bytes, 5);
        if (!valid)
            return;
        status = quint8(bytes.at(1));
        // Low byte first: 1250 is 0x04E2, so the bytes E2 04 give 226 + 4 * 256 = 1250.
        value = quint8(bytes.at(2)) | quint8(bytes.at(3)) << 8;
        celsius = Frames::temperatureFromByte(quint8(bytes.at(4)));
    }
    // An invalid answer keeps these defaults. The -1 in status and value cannot come from received
    // bytes, so comparing them with an expected number fails. The 0 in celsius is a real
    // temperature, so check valid before using it.
    bool valid = false;
    int status = -1;
    int value = -1;
    int celsius = 0;
};

// Puts the same seed in front of the options of a test, so that runs started through here use the
// same random sequence.
QStringList args(const QStringList &extra = {})
{
    return QStringList { QStringLiteral("--seed"), QStringLiteral("7") } + extra;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the
// table its partner reads with QFETCH. There are no fields: each test starts its own simulator, so
// shot counts, gates and code periods set for one row do not reach the next.
class TestSimCommands : public QObject
{
    Q_OBJECT

private slots:
    void everyCommandAnswers_data();
    void everyCommandAnswers();
    void unknownAndMalformedCommandsGetNoAnswer_data();
    void unknownAndMalformedCommandsGetNoAnswer();
    void continuousRangingStreamsUntilStop_data();
    void continuousRangingStreamsUntilStop();
    void rangeGateAndMultiTargetScene_data();
    void rangeGateAndMultiTargetScene();
    void codeSetThenRead();
    void shotCountGrowsWithDesignation_data();
    void shotCountGrowsWithDesignation();
    void temperatureAndAlarm_data();
    void temperatureAndAlarm();
    void designationHeatsUntilAlarm();
    void corruptedCheckEveryNthAnswer();
    void answersInPiecesAndNoiseStayDecodable();
    void muteAnswersNothing();
    void attachesToSerialDevice();
    void linkFollowsThePty();
    void commandLine();
};

void TestSimCommands::everyCommandAnswers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("value");

    // A starting count other than 0 lets the rows tell an answer that carries the shot count from
    // one that carries plain 0.
    const QStringList plain = args({ QStringLiteral("--shots"), QStringLiteral("41") });
    QTest::newRow("standby") << plain << Frames::commandFrame(0x00, 0, 0) << 0x00 << 0;
    QTest::newRow("self-check") << plain << Frames::commandFrame(0x01, 0, 0) << 0x00 << 0;
    QTest::newRow("single ranging, first") << plain << Frames::commandFrame(0x02, 1, 0) << 0x81 << 1250;
    // The low two status bits repeat the requested target, so 0x81 becomes 0x82 here. Without
    // --scene the single echo lies at 1250 m.
    QTest::newRow("single ranging, last") << plain << Frames::commandFrame(0x02, 2, 0) << 0x82 << 1250;
    QTest::newRow("continuous 1 Hz, first answer") << plain << Frames::commandFrame(0x03, 1, 0) << 0x81 << 1250;
    QTest::newRow("continuous 5 Hz, first answer") << plain << Frames::commandFrame(0x04, 2, 0) << 0x82 << 1250;
    // The first pulse is fired before the answer is built, so the count is already 41 + 1 = 42.
    QTest::newRow("designation starts, first pulse counted") << plain << Frames::commandFrame(0x05, 9, 18) << 0x80 << 42;
    QTest::newRow("stop") << plain << Frames::commandFrame(0x08, 0, 0) << 0x00 << 41;
    QTest::newRow("range gate 50") << plain << Frames::commandFrame16(0x09, 50) << 0x00 << 50;
    QTest::newRow("range gate 20000") << plain << Frames::commandFrame16(0x09, 20000) << 0x00 << 20000;
    QTest::newRow("shot count") << plain << Frames::commandFrame(0x0A, 0, 0) << 0x00 << 41;
    // The answer has 16 bits for the value. 70000 has to be held at 65535; cutting off the high
    // bits would report 70000 - 65536 = 4464.
    QTest::newRow("shot count saturates at 65535")
        << args({ QStringLiteral("--shots"), QStringLiteral("70000") }) << Frames::commandFrame(0x0A, 0, 0) << 0x00 << 65535;
    QTest::newRow("code read 1") << plain << Frames::commandFrame(0x21, 0, 0) << 0x00 << 4000;
    // Reading uses command 0x20 + code, so code 16 is 0x30. Periods are in hundredths of a
    // millisecond: 6250 means 62.50 ms.
    QTest::newRow("code read 16") << plain << Frames::commandFrame(0x30, 0, 0) << 0x00 << 6250;
    QTest::newRow("code set 9 to 40.00") << plain << Frames::commandFrame16(0x19, 4000) << 0x00 << 4000;
    // Setting uses command 0x10 + code, so code 16 is 0x20, right below 0x21, which reads code 1.
    QTest::newRow("code set 16 to 63.00") << plain << Frames::commandFrame16(0x20, 6300) << 0x00 << 6300;
    // With no echo the status gains 0x40, giving 0xC1 instead of 0x81, and the distance is 0.
    QTest::newRow("no echo beyond the scene")
        << args({ QStringLiteral("--scene"), QStringLiteral("none") }) << Frames::commandFrame(0x02, 1, 0) << 0xC1 << 0;
}

void TestSimCommands::everyCommandAnswers()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, frame);
    QFETCH(int, status);
    QFETCH(int, value);

    SimRig rig(SimExe, options);
    QVERIFY(rig.ready);
    const QByteArray answer = rig.ask(frame);
    const Answer got(answer.left(6));
    QVERIFY2(got.valid, answer.toHex(' ').constData());
    QCOMPARE(got.status, status);
    QCOMPARE(got.value, value);
    // Drift is left on here, so the temperature may be one degree off 25.
    QVERIFY2(got.celsius >= 24 && got.celsius <= 26, QByteArray::number(got.celsius).constData());
    // The expected answer is rebuilt with the temperature just received and compared as a whole,
    // so bytes after the sixth fail too. The single checks above come first because they show
    // which field is wrong.
    QCOMPARE(answer, Frames::answer55(quint8(status), quint16(value), Frames::temperatureToByte(got.celsius)));
}

void TestSimCommands::unknownAndMalformedCommandsGetNoAnswer_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("unknown code 06") << Frames::commandFrame(0x06, 0, 0);
    QTest::newRow("unknown code 40") << Frames::commandFrame(0x40, 1, 2);
    // Targets 1 and 2 are the ones answered elsewhere; 3 is the first value above them.
    QTest::newRow("ranging with target 3") << Frames::commandFrame(0x02, 3, 0);
    QTest::newRow("designation with code 0") << Frames::commandFrame(0x05, 0, 5);
    // Codes run from 1 to 16, so 0 and 17 are the nearest values outside on either side.
    QTest::newRow("designation with code 17") << Frames::commandFrame(0x05, 17, 5);
    QTest::newRow("designation for 0 s") << Frames::commandFrame(0x05, 3, 0);
    // 55 ^ 02 ^ 01 ^ 00 is 56, so the final 57 is wrong by one bit while the command and target
    // are good ones.
    QTest::newRow("bad check") << QByteArray::fromHex("5502010057");
    QTest::newRow("long frame of another command") << Frames::longFrame(QByteArray::fromHex("71000000"));
}

void TestSimCommands::unknownAndMalformedCommandsGetNoAnswer()
{
    QFETCH(QByteArray, frame);
    SimRig rig(SimExe, args());
    QVERIFY(rig.ready);
    QVERIFY(rig.link.send(frame));
    // Compared as hex so that a failure prints the unexpected bytes in readable form.
    QCOMPARE(rig.link.readFor(600).toHex(' '), QByteArray());
    // Still listening.
    QCOMPARE(rig.ask(Frames::commandFrame(0x0A, 0, 0)).size(), 6);
}

void TestSimCommands::continuousRangingStreamsUntilStop_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    // Answers in 3 s: one at once, then one per period.
    QTest::newRow("1 Hz") << 0x03 << 2 << 5;
    // Nominally about 15 answers fit in 3 s. The limits leave room for late timers, yet do not
    // overlap those of the 1 Hz row, so swapped rates would fail.
    QTest::newRow("5 Hz") << 0x04 << 10 << 19;
}

void TestSimCommands::continuousRangingStreamsUntilStop()
{
    QFETCH(int, code);
    QFETCH(int, minimum);
    QFETCH(int, maximum);

    SimRig rig(SimExe, args({ QStringLiteral("--scene"), QStringLiteral("777") }));
    QVERIFY(rig.ready);
    QVERIFY(rig.link.send(Frames::commandFrame(quint8(code), 1, 0)));
    QByteArray skipped;
    // Bytes that belong to no answer land in skipped; without --noise there must be none.
    const QList<QByteArray> answers = splitAnswerStream(rig.link.readFor(3000), &skipped);
    QVERIFY(skipped.isEmpty());
    QVERIFY2(answers.size() >= minimum && answers.size() <= maximum, QByteArray::number(answers.size()).constData());
    for (const QByteArray &a : answers) {
        const Answer got(a);
        QVERIFY(got.valid);
        QCOMPARE(got.status, 0x81);
        QCOMPARE(got.value, 777);
    }

    // Stop: its own answer (shot count = ranging shots so far), then silence.
    QVERIFY(rig.link.send(Frames::commandFrame(0x08, 0, 0)));
    // Ranging answers may still be on their way when the stop is sent, so the tail can hold
    // several. The stop's own answer is the last one.
    const QList<QByteArray> tail = splitAnswerStream(rig.link.readUntilQuiet(400, 3000));
    QVERIFY(!tail.isEmpty());
    const Answer stopped(tail.last());
    QVERIFY(stopped.valid);
    QCOMPARE(stopped.status, 0x00);
    // Each ranging answer stands for one shot, and the stop's answer is not a shot. With 4 answers
    // before and a tail of 2, the count must be 4 + 2 - 1 = 5.
    QCOMPARE(stopped.value, answers.size() + tail.size() - 1);
    // Longer than the 1 s period of the slower mode, so a timer left running would show up.
    QCOMPARE(rig.link.readFor(1500).toHex(' '), QByteArray());
}

void TestSimCommands::rangeGateAndMultiTargetScene_data()
{
    QTest::addColumn<int>("gate");
    QTest::addColumn<int>("target");
    QTest::addColumn<QByteArray>("expected");

    // Scene 300, 1250, 2000 m. Several echoes: 0x55 answer, then the AA answer
    // with the echoes in the order of the chosen target.
    QTest::newRow("no gate, first") << 0 << 1
        << Frames::answer55(0x85, 300, 25) + Frames::answerAA(300, 1250, 2000);
    // The value of the 0x55 answer is the first echo of the AA answer, here the farthest. Status
    // 0x86 is 0x80, plus 0x04 for several echoes, plus target 2.
    QTest::newRow("no gate, last") << 0 << 2
        << Frames::answer55(0x86, 2000, 25) + Frames::answerAA(2000, 1250, 300);
    // Two echoes remain, so the third distance field is filled with 0.
    QTest::newRow("gate 1000 drops the near echo") << 1000 << 1
        << Frames::answer55(0x85, 1250, 25) + Frames::answerAA(1250, 2000, 0);
    // The limit is inclusive: an echo at exactly the gate distance stays.
    QTest::newRow("gate at an echo keeps it") << 1250 << 1
        << Frames::answer55(0x85, 1250, 25) + Frames::answerAA(1250, 2000, 0);
    // With a single echo left, 0x04 is clear and no AA answer follows, even though the scene has
    // three targets.
    QTest::newRow("gate 1500 leaves one echo") << 1500 << 2 << Frames::answer55(0x82, 2000, 25);
    QTest::newRow("gate beyond all: no return") << 2500 << 1 << Frames::answer55(0xC1, 0, 25);
}

void TestSimCommands::rangeGateAndMultiTargetScene()
{
    QFETCH(int, gate);
    QFETCH(int, target);
    QFETCH(QByteArray, expected);

    // The distances are given out of order, so the expected answers come out right only if the
    // simulator sorts them itself.
    SimRig rig(SimExe, args({ QStringLiteral("--scene"), QStringLiteral("2000,300,1250") }));
    QVERIFY(rig.ready);
    // The gate has to be set and its answer read before ranging, otherwise that answer would be
    // taken for the ranging result. Gate 0 stands for sending no gate command.
    if (gate > 0)
        QCOMPARE(rig.ask(Frames::commandFrame16(0x09, quint16(gate))), Frames::answer55(0x00, quint16(gate), 25));
    // The expected size tells ask() how many bytes to wait for, since an AA answer may follow the
    // first six bytes.
    const QByteArray got = rig.ask(Frames::commandFrame(0x02, quint8(target), 0), expected.size());
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    // Catches surplus output, such as an AA answer where only one echo is left.
    QCOMPARE(rig.link.readFor(300).toHex(' '), QByteArray());
}

void TestSimCommands::codeSetThenRead()
{
    SimRig rig(SimExe, args());
    QVERIFY(rig.ready);
    // An answer that does not parse gives -1, which matches none of the periods below.
    auto value = [](const QByteArray &answer) { return Answer(answer).value; };

    // Every settable code keeps its own period; reading gives it back.
    for (int code = 9; code <= 16; ++code)
        QCOMPARE(value(rig.ask(Frames::commandFrame16(quint8(0x10 + code), quint16(4000 + code * 100)))), 4000 + code * 100);
    // Reading starts only after all eight codes are set, so codes sharing one stored period would
    // be found out. Code 12 is set with 0x1C to 4000 + 1200 = 5200 and read with 0x2C.
    for (int code = 9; code <= 16; ++code)
        QCOMPARE(value(rig.ask(Frames::commandFrame(quint8(0x20 + code), 0, 0))), 4000 + code * 100);

    // Periods outside 40.00..63.00 ms are refused; the answer carries the kept one.
    QCOMPARE(value(rig.ask(Frames::commandFrame16(0x1C, 3999))), 5200);
    // One step above the upper limit. 5200 is what the loop stored for code 12.
    QCOMPARE(value(rig.ask(Frames::commandFrame16(0x1C, 6301))), 5200);
    // A separate read shows that the refused periods were not stored after all.
    QCOMPARE(value(rig.ask(Frames::commandFrame(0x2C, 0, 0))), 5200);
    // Codes 1 to 8 are fixed.
    QCOMPARE(value(rig.ask(Frames::commandFrame16(0x13, 5000))), 4300);
    // 5000 lies within the allowed range, so the set command 0x13 was refused because code 3 is
    // fixed, not because of its value.
    QCOMPARE(value(rig.ask(Frames::commandFrame(0x23, 0, 0))), 4300);
}

void TestSimCommands::shotCountGrowsWithDesignation_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("pulses");
    // One pulse at once, then one per period until the duration is over.
    QTest::newRow("code 1, 40.00 ms, 1 s") << 1 << 1 << 0 << 25;
    // 2000 / 62.5 = 32 pulses, the first at 0 and the last at 1937.5 ms. A pulse due exactly at
    // the end is not fired, or there would be 33.
    QTest::newRow("code 16, 62.50 ms, 2 s") << 16 << 2 << 0 << 32;
    // Code 9 is settable, so its period is sent first; 1000 / 50 = 20 pulses. Period 0 in the
    // other rows leaves the code as it is.
    QTest::newRow("code 9 set to 50.00 ms, 1 s") << 9 << 1 << 5000 << 20;
}

void TestSimCommands::shotCountGrowsWithDesignation()
{
    QFETCH(int, code);
    QFETCH(int, seconds);
    QFETCH(int, period);
    QFETCH(int, pulses);

    SimRig rig(SimExe, args({ QStringLiteral("--shots"), QStringLiteral("1000") }));
    QVERIFY(rig.ready);
    // Its answer is read here so that it does not turn up among the designation answers counted
    // below.
    if (period > 0)
        QVERIFY(rig.ask(Frames::commandFrame16(quint8(0x10 + code), quint16(period))).size() == 6);

    QVERIFY(rig.link.send(Frames::commandFrame(0x05, quint8(code), quint8(seconds))));
    // Emission answers while it lasts, then one without the emission bit.
    const QList<QByteArray> answers = splitAnswerStream(rig.link.readUntilQuiet(1500, seconds * 1000 + 10000));
    QVERIFY(answers.size() >= 2);
    for (int i = 0; i < answers.size(); ++i) {
        const Answer got(answers.at(i));
        QVERIFY(got.valid);
        // Bit 0x80 must be set in all answers except the last, which reports the end of emission.
        QCOMPARE(bool(got.status & 0x80), i < answers.size() - 1);
        // The target bits used by ranging stay clear during designation.
        QCOMPARE(got.status & 0x03, 0);
        if (i == answers.size() - 1)
            QCOMPARE(got.value, 1000 + pulses);
    }
    // A separate query confirms that the count is kept once the designation is over.
    QCOMPARE(Answer(rig.ask(Frames::commandFrame(0x0A, 0, 0))).value, 1000 + pulses);

    // Stopped early it counts only what was fired.
    QVERIFY(rig.link.send(Frames::commandFrame(0x05, 1, 60)));
    QTest::qWait(500);
    // Twelve bytes are two answers: the one given when the designation starts and the one to the
    // stop.
    const QByteArray stopped = rig.ask(Frames::commandFrame(0x08, 0, 0), 12);
    const QList<QByteArray> tail = splitAnswerStream(stopped);
    QVERIFY(!tail.isEmpty());
    const Answer final(tail.last());
    QVERIFY(final.valid);
    const int fired = final.value - (1000 + pulses);
    // At 40 ms, 500 ms gives about 13 pulses. The wide limits allow for a slow machine, while the
    // full 60 s would give 1500.
    QVERIFY2(fired >= 5 && fired < 100, QByteArray::number(fired).constData());
    QCOMPARE(rig.link.readFor(1200).toHex(' '), QByteArray());
}

void TestSimCommands::temperatureAndAlarm_data()
{
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<int>("celsius");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("warm, below the limit") << QStringLiteral("45") << 45 << false;
    // The limit is set to 60 for all rows, so 45 and 70 lie clearly on either side of it.
    QTest::newRow("above the limit") << QStringLiteral("70") << 70 << true;
    QTest::newRow("freezing: 145 rule") << QStringLiteral("-5") << -5 << false;
}

void TestSimCommands::temperatureAndAlarm()
{
    QFETCH(QString, temperature);
    QFETCH(int, celsius);
    QFETCH(bool, alarm);

    SimRig rig(SimExe, args({ QStringLiteral("--temperature"), temperature, QStringLiteral("--alarm-limit"),
                              QStringLiteral("60"), QStringLiteral("--drift"), QStringLiteral("0") }));
    QVERIFY(rig.ready);
    // Three unrelated commands, because temperature and alarm bit are part of every 0x55 answer
    // and not just of the self-check.
    for (quint8 code : { quint8(0x01), quint8(0x0A), quint8(0x21) }) {
        const QByteArray answer = rig.ask(Frames::commandFrame(code, 0, 0));
        const Answer got(answer);
        QVERIFY(got.valid);
        QCOMPARE(got.celsius, celsius);
        QCOMPARE(bool(got.status & 0x10), alarm);
        // Only the self-check also reports the alarm in its value: 1 when it is on, 0 otherwise.
        if (code == 0x01)
            QCOMPARE(got.value, alarm ? 1 : 0);
        QTest::qWait(700); // across a drift step: --drift 0 keeps it
    }
}

void TestSimCommands::designationHeatsUntilAlarm()
{
    // Each pulse warms the module a little: 3 s at 40 ms is 75 pulses.
    SimRig rig(SimExe, args({ QStringLiteral("--temperature"), QStringLiteral("25"), QStringLiteral("--alarm-limit"),
                              QStringLiteral("26") }));
    QVERIFY(rig.ready);
    // The alarm must be off before the designation, or the test would prove nothing about heating.
    QCOMPARE(int(quint8(rig.ask(Frames::commandFrame(0x0A, 0, 0)).at(1))) & 0x10, 0);
    QVERIFY(rig.link.send(Frames::commandFrame(0x05, 1, 3)));
    const QList<QByteArray> answers = splitAnswerStream(rig.link.readUntilQuiet(1500, 15000));
    QVERIFY(answers.size() >= 2);
    QCOMPARE(int(quint8(answers.first().at(1))) & 0x10, 0);
    // Compared as a whole byte: the alarm is on and the emission bit is already off.
    QCOMPARE(int(quint8(answers.last().at(1))), 0x10);
    // Starting at 25 with the limit at 26, one degree of warming is enough.
    QVERIFY(Frames::temperatureFromByte(quint8(answers.last().at(4))) >= 26);
}

void TestSimCommands::corruptedCheckEveryNthAnswer()
{
    SimRig rig(SimExe, args({ QStringLiteral("--corrupt-check"), QStringLiteral("3") }));
    QVERIFY(rig.ready);
    for (int i = 1; i <= 6; ++i) {
        // Each pass must cause exactly one answer, so that i keeps step with the simulator's own
        // count. Answers 3 and 6 are the corrupted ones.
        const QByteArray answer = rig.ask(Frames::commandFrame(0x0A, 0, 0));
        QCOMPARE(answer.size(), 6);
        const bool checkOk = quint8(answer.at(5)) == Frames::xorCheck(answer, 5);
        QCOMPARE(checkOk, i % 3 != 0);
    }
}

void TestSimCommands::answersInPiecesAndNoiseStayDecodable()
{
    SimRig rig(SimExe, args({ QStringLiteral("--split-answers"), QStringLiteral("--noise"), QStringLiteral("5"),
                              QStringLiteral("--scene"), QStringLiteral("100,200") }));
    QVERIFY(rig.ready);
    int chunks = 0;
    QByteArray stream;
    for (int i = 0; i < 8; ++i) {
        QVERIFY(rig.link.send(Frames::commandFrame(0x02, 1, 0)));
        // Chunks are kept apart to count the reads, then joined, because a piece may end in the
        // middle of an answer.
        const QList<QByteArray> got = rig.link.readChunksFor(350);
        chunks += got.size();
        for (const QByteArray &c : got)
            stream += c;
    }
    // Collects late pieces so that the last answer is complete. They are not added to chunks.
    stream += rig.link.readUntilQuiet(500, 3000);
    QByteArray noise;
    const QList<QByteArray> answers = splitAnswerStream(stream, &noise);
    // Eight rangings with two echoes each give a 0x55 and an AA answer: 8 * 2 = 16, in pairs.
    QCOMPARE(answers.size(), 16);
    for (int i = 0; i < answers.size(); i += 2) {
        QCOMPARE(answers.at(i), Frames::answer55(0x85, 100, 25));
        QCOMPARE(answers.at(i + 1), Frames::answerAA(100, 200, 0));
    }
    // Between 1 and 5 noise bytes before each answer, none of them a header.
    QVERIFY2(noise.size() >= 16 && noise.size() <= 80, QByteArray::number(noise.size()).constData());
    // A header byte inside the noise could be taken for the start of an answer and spoil the
    // splitting.
    for (char b : noise)
        QVERIFY(quint8(b) != 0x55 && quint8(b) != 0xAA && quint8(b) != 0xDD && quint8(b) != 0x76);
    // Pieces: the 32 writes (noise + answer) come in more reads than that.
    QVERIFY2(chunks > 32, QByteArray::number(chunks).constData());
}

void TestSimCommands::muteAnswersNothing()
{
    SimRig rig(SimExe, args({ QStringLiteral("--mute") }));
    QVERIFY(rig.ready);
    // Several kinds of input go out in one write: a query, continuous ranging, a long frame and a
    // line of text.
    QVERIFY(rig.link.send(Frames::commandFrame(0x0A, 0, 0) + Frames::commandFrame(0x03, 1, 0)
                          + Frames::longFrame(QByteArray::fromHex("70000000")) + QByteArray("2\n")));
    // Long enough for more than two periods of the 1 Hz ranging just requested.
    QCOMPARE(rig.link.readFor(2500).toHex(' '), QByteArray());
    // The trace shows that the command was read and understood, so the silence comes from --mute.
    // It arrives from another process, hence the repeated check.
    QTRY_VERIFY(rig.sim.trace().contains(QStringLiteral("shot-count query")));
    QVERIFY(rig.sim.trace().contains(QStringLiteral("muted")));
}

void TestSimCommands::attachesToSerialDevice()
{
    PtyPair pair;
    QVERIFY(pair.isValid());
    SimProcess sim;
    QVERIFY(sim.start(SimExe, args({ QStringLiteral("--device"), pair.devicePath(), QStringLiteral("--baud"),
                                     QStringLiteral("9600") })));
    // With --device the simulator must report the given terminal and not one of its own.
    QCOMPARE(sim.devicePath(), pair.devicePath());
    QVERIFY(pair.write(Frames::commandFrame(0x02, 2, 0)));
    QCOMPARE(pair.read(6, 5000), Frames::answer55(0x82, 1250, 25));
    QCOMPARE(sim.stop(), 0);
}

void TestSimCommands::linkFollowsThePty()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyVantor"));
    {
        // The link is tested while this simulator runs; it is stopped before the scope ends, so
        // that the removal can be checked afterwards.
        SimRig rig(SimExe, args({ QStringLiteral("--link"), link }));
        QVERIFY(rig.ready);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), rig.sim.devicePath());
        SimLink viaLink;
        QVERIFY(viaLink.open(link));
        QVERIFY(viaLink.send(Frames::commandFrame(0x0A, 0, 0)));
        QCOMPARE(viaLink.readAtLeast(6, 5000).size(), 6);
        viaLink.close();
        rig.link.close();
        QCOMPARE(rig.sim.stop(), 0);
    }
    // Both tests are needed: exists() follows the link, so it is also false for a leftover link
    // whose terminal is gone. Only isSymLink() would notice that.
    QVERIFY(!QFileInfo(link).exists() && !QFileInfo(link).isSymLink());

    // A file that is not a link is never replaced.
    QFile plain(link);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    QProcess refused;
    refused.start(SimExe, args({ QStringLiteral("--link"), link }));
    // The simulator has to give up by itself; one that kept running would fail here by timeout.
    QVERIFY(refused.waitForFinished(10000));
    // Exit code 1 is for a failure while starting up; wrong options give 2, as commandLine()
    // checks.
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(refused.readAllStandardError().contains("not a symbolic link"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("keep"));
}

void TestSimCommands::commandLine()
{
    QProcess help;
    help.start(SimExe, { QStringLiteral("--help") });
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char *option : { "--link", "--device", "--baud", "--scene", "--jitter", "--temperature", "--alarm-limit",
                                "--drift", "--shots", "--firmware-dir", "--boot-timeout", "--split-answers", "--corrupt-check",
                                "--noise", "--drop-ack", "--cancel-at", "--mute", "--seed", "--quiet" })
        QVERIFY2(text.contains(option), option);

    // A zero count, a list with one bad entry, a word for a number and an unknown option. The type
    // is spelled out so that the loop can deduce the list's element type.
    for (const QStringList &bad : { QStringList { QStringLiteral("--corrupt-check"), QStringLiteral("0") },
                                    QStringList { QStringLiteral("--scene"), QStringLiteral("100,far") },
                                    QStringList { QStringLiteral("--baud"), QStringLiteral("fast") },
                                    QStringList { QStringLiteral("--no-such-option") } }) {
        QProcess run;
        run.start(SimExe, bad);
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.exitCode(), 2);
        QVERIFY(run.readAllStandardError().contains("vantor-sim:"));
        // Complaints go to standard error only, so standard output stays empty.
        QCOMPARE(run.readAllStandardOutput(), QByteArray());
    }
}

// Creates a QCoreApplication, which gives processes and timed waits an event loop without needing
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestSimCommands)
#include "tst_simcommands.moc"
