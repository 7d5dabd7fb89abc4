// Bad input never crashes or wedges the simulated module: after garbage,
// truncated frames and bad checks a valid frame is still answered.
#include "protocol/frames.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// VANTOR_SIM_EXE has to come from the build as a string literal, because QStringLiteral only takes
// a literal.
const QString SimExe = QStringLiteral(VANTOR_SIM_EXE);
const QByteArray Query = Frames::commandFrame(0x0A, 0, 0);

// Byte 4 is left out of the comparison, so it may hold anything. The check in byte 5 is recomputed
// from the received bytes, which ties that free byte in again. The size test comes first and keeps
// at(5) in range.
bool isShotCountAnswer(const QByteArray &answer, int shots)
{
    return answer.size() == 6 && answer.left(4) == Frames::answer55(0x00, quint16(shots), 0).left(4)
        && quint8(answer.at(5)) == Frames::xorCheck(answer, 5);
}

} // namespace

// Each test starts its own simulator through SimRig, sends it bad bytes over the link and then a
// valid query, whose answer shows that the parser found its way back to a frame start. The tests
// share only the two constants above, so they can run in any order. Each ends by stopping the
// simulator and expecting exit code 0.
class TestSimRobustness : public QObject
{
    Q_OBJECT

private slots:
    void validFrameAnsweredAfterBadInput_data();
    void validFrameAnsweredAfterBadInput();
    void randomTrafficNeverWedges();
    void garbageInTheBootLoader();
};

void TestSimRobustness::validFrameAnsweredAfterBadInput_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<int>("pauseMs");

    const QByteArray request = Frames::longFrame(QByteArray::fromHex("70000000"));
    // Without a pause the query's first bytes arrive where the rest of the cut frame was due, so
    // the parser has to find the new start inside bytes it already holds. The next row lets the
    // cut frame time out first.
    QTest::newRow("truncated command, valid frame at once") << QByteArray::fromHex("550A00") << 0;
    QTest::newRow("truncated command, valid frame later") << QByteArray::fromHex("550A00") << 400;
    // The XOR of 55 02 01 00 is 56, so the last byte 57 is wrong by one bit.
    QTest::newRow("bad check") << QByteArray::fromHex("5502010057") << 0;
    // A command frame has five bytes and 23 is 4 * 5 + 3, so a parser that simply dropped five
    // bytes at a time would be out of step when the query starts.
    QTest::newRow("header bytes only") << QByteArray(23, '\x55') << 0;
    QTest::newRow("truncated long frame, valid frame at once") << QByteArray::fromHex("AA55107000") << 0;
    QTest::newRow("truncated upgrade request") << request.left(6) << 0;
    QTest::newRow("upgrade request with bad check") << request.left(7) + '\x75' << 0;
    QTest::newRow("long frame length out of range") << QByteArray::fromHex("AA55FF0102") << 0;
    QTest::newRow("AA without 55") << QByteArray::fromHex("AA00AA01AA") << 0;
    QTest::newRow("follow-up without upgrade request") << QByteArray("2\n") << 0;
    QTest::newRow("zero bytes") << QByteArray(2000, '\0') << 0;
    QTest::newRow("answer frames echoed back") << Frames::answer55(0x81, 100, 25) + Frames::answerAA(1, 2, 3) << 0;
}

void TestSimRobustness::validFrameAnsweredAfterBadInput()
{
    QFETCH(QByteArray, bad);
    QFETCH(int, pauseMs);

    // The count of 9 is what the answer is checked against below.
    SimRig rig(SimExe, { QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--shots"), QStringLiteral("9") });
    QVERIFY(rig.ready);
    QVERIFY(rig.link.send(bad));
    if (pauseMs > 0)
        QTest::qWait(pauseMs);
    QVERIFY(rig.link.send(Query));
    // A frame cut short is dropped after at most a fraction of a second.
    const QByteArray answer = rig.link.readAtLeast(6, 2000);
    QVERIFY2(isShotCountAnswer(answer, 9), answer.toHex(' ').constData());
    // The bad bytes must draw no answer of their own, neither before the query's answer, where the
    // size check would fail, nor in the 400 ms after it.
    QCOMPARE(rig.link.readFor(400).toHex(' '), QByteArray());
    QCOMPARE(rig.sim.stop(), 0);
}

void TestSimRobustness::randomTrafficNeverWedges()
{
    // Random bytes mixed with pieces of real frames, in random pieces and
    // pauses. Whatever they happened to command, standby then a query is
    // answered, and the simulator ends normally.
    SimRig rig(SimExe, { QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--quiet") });
    QVERIFY(rig.ready);
    QRandomGenerator generator(20240611);
    const QList<QByteArray> pieces { Frames::commandFrame(0x0A, 0, 0), Frames::commandFrame(0x02, 1, 0),
                                     Frames::commandFrame(0x09, 0x10, 0x27), Frames::commandFrame(0x21, 0, 0),
                                     Frames::longFrame(QByteArray::fromHex("70000000")) };
    for (int round = 0; round < 60; ++round) {
        QByteArray chunk = seededRandomBytes(int(generator.bounded(1, 96)), generator.generate());
        const QByteArray piece = pieces.at(int(generator.bounded(pieces.size())));
        // The cut length runs from one byte to the whole piece, so complete commands get through
        // at times.
        chunk.insert(int(generator.bounded(chunk.size() + 1)), piece.left(int(generator.bounded(1, piece.size() + 1))));
        QVERIFY(rig.link.send(chunk));
        if (generator.bounded(3) == 0)
            QTest::qWait(int(generator.bounded(1, 60)));
        rig.link.readFor(1);
    }
    QTest::qWait(300);
    QVERIFY(rig.link.send(Frames::commandFrame(0x00, 0, 0)));
    // Late answers are read and thrown away here, so that the next read holds the answer to the
    // query alone.
    rig.link.readUntilQuiet(500, 5000);
    QVERIFY(rig.link.send(Query));
    const QList<QByteArray> answers = splitAnswerStream(rig.link.readUntilQuiet(500, 5000));
    QCOMPARE(answers.size(), 1);
    // The shot count is not compared, since the random traffic may have changed it. Only the low
    // three status bits must be clear after standby.
    QCOMPARE(quint8(answers.first().at(1)) & 0x07, 0);
    QCOMPARE(quint8(answers.first().at(5)), Frames::xorCheck(answers.first(), 5));
    QVERIFY(rig.sim.isRunning());
    QCOMPARE(rig.sim.stop(), 0);
}

void TestSimRobustness::garbageInTheBootLoader()
{
    // Random bytes in place of packets: the boot loader asks again, cancels
    // or waits; noise does not keep it alive, so it is soon in normal mode
    // again even while the window keeps sending commands.
    QTemporaryDir firmwareDir;
    SimRig rig(SimExe, { QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--boot-timeout"),
                         QStringLiteral("2"), QStringLiteral("--firmware-dir"), firmwareDir.path() });
    QVERIFY(rig.ready);
    QVERIFY(rig.link.send(Frames::longFrame(QByteArray::fromHex("70000000")) + QByteArray("2\n")));
    // The "C" shows that the boot loader is running and asking for a packet; noise sent earlier
    // would test normal mode instead.
    QCOMPARE(rig.link.readAtLeast(1, 5000), QByteArray("C"));
    for (quint32 seed = 1; seed <= 8; ++seed) {
        QVERIFY(rig.link.send(seededRandomBytes(700, seed)));
        QTest::qWait(50);
    }
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    // Queries sent while the boot loader still runs get no valid answer, so the loop asks again.
    // The limit of 20 s is far above the boot timeout of 2 s.
    while (!answered && timer.elapsed() < 20000) {
        rig.link.readUntilQuiet(300, 3000);
        QVERIFY(rig.link.send(Query));
        const QByteArray reply = rig.link.readUntilQuiet(500, 3000);
        answered = reply.size() == 6 && isShotCountAnswer(reply, 0);
    }
    QVERIFY(answered);
    QCOMPARE(rig.sim.stop(), 0);
}

QTEST_GUILESS_MAIN(TestSimRobustness)
#include "tst_simrobustness.moc"
