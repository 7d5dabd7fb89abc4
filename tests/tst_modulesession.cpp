// The module session on its own, with the test playing the module on a
// pseudo-terminal: its state is always the truth about the port, whatever
// the far end does.
#include "ptypair.h"
#include "protocol/commandframes.h"
#include "protocol/frames.h"
#include "session/modulesession.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QThread>

#include <memory>

class TestModuleSession : public QObject
{
    Q_OBJECT

private slots:
    void openSendAndClose();
    void openRefusedIsNamed();
    void sendingOnAClosedPortSendsNothing();
    void vanishedDevice_data();
    void vanishedDevice();
    void lossWhileActive_data();
    void lossWhileActive();
    void halfAFrameThenSilence();
    void busyLoopDoesNotCutAFrame();
    void stormOfAnswers();
};

void TestModuleSession::openSendAndClose()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session;
    QSignalSpy states(&session, &ModuleSession::stateChanged);
    session.open(pty.devicePath(), 115200);
    QCOMPARE(session.state(), ModuleSession::State::Connecting);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    QCOMPARE(session.device(), pty.devicePath());

    QVERIFY(session.send(Frames::commandFrame(0x02, 0x01, 0x00)));
    QCOMPARE(pty.read(5, 3000), QByteArray::fromHex("5502010056"));
    // The answer becomes a reading, once.
    QSignalSpy readings(&session, &ModuleSession::readingMade);
    QVERIFY(pty.write(Frames::answer55(0x01, 300, 25)));
    QTRY_COMPARE(readings.count(), 1);
    QCOMPARE(readings.at(0).at(0).value<Reading>().distanceM[0].value_or(0), 300.0);

    session.close();
    QCOMPARE(session.state(), ModuleSession::State::Closed);
    QVERIFY(session.device().isEmpty());
    pty.closeSlave();
    QVERIFY(pty.deviceClosed(3000));
    QCOMPARE(states.count(), 3); // connecting, open, closed
}

void TestModuleSession::openRefusedIsNamed()
{
    QTemporaryDir dir;
    ModuleSession session;
    QSignalSpy failed(&session, &ModuleSession::openFailed);
    const QString missing = dir.filePath(QStringLiteral("no-such-port"));
    session.open(missing, 115200);
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(missing), qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(session.state(), ModuleSession::State::Closed);
}

void TestModuleSession::sendingOnAClosedPortSendsNothing()
{
    ModuleSession session;
    QSignalSpy sent(&session, &ModuleSession::blockSent);
    QSignalSpy failed(&session, &ModuleSession::sendFailed);
    QVERIFY(!session.send(Frames::commandFrame(0x02, 0x01, 0x00)));
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 1);
}

void TestModuleSession::vanishedDevice_data()
{
    QTest::addColumn<bool>("waits");
    QTest::newRow("window: waits for it") << true;
    QTest::newRow("script: closed") << false;
}

// The far end goes away mid-stream: what came before it is still taken,
// the loss is said once, and the state says what the session now does.
void TestModuleSession::vanishedDevice()
{
    QFETCH(bool, waits);
    PtyPair pty;
    ModuleSession session;
    session.setWaitsForReturn(waits);
    session.open(pty.devicePath(), 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    QSignalSpy lost(&session, &ModuleSession::lost);
    QSignalSpy readings(&session, &ModuleSession::readingMade);
    QVERIFY(pty.write(Frames::answer55(0x01, 300, 25)));
    QTRY_COMPARE(readings.count(), 1);
    pty.closeSlave();
    pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QCOMPARE(session.state(), waits ? ModuleSession::State::WaitingForDevice : ModuleSession::State::Closed);
    QVERIFY(!session.send(Frames::commandFrame(0x02, 0x01, 0x00)));
    QTest::qWait(500);
    QCOMPARE(lost.count(), 1);
    session.close();
    QCOMPARE(session.state(), ModuleSession::State::Closed);
}

void TestModuleSession::lossWhileActive_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("mayBeActive");
    using namespace CommandFrames;
    QTest::newRow("continuous 5 Hz") << continuous5Hz(FirstTarget) << true;
    QTest::newRow("continuous 1 Hz") << continuous1Hz(LastTarget) << true;
    QTest::newRow("designation") << designate(9, 3) << true;
    QTest::newRow("single ranging") << singleRanging(FirstTarget) << false;
    QTest::newRow("continuous, then stop") << continuous5Hz(FirstTarget) + stop() << false;
    QTest::newRow("designation, then standby") << designate(9, 3) + standby() << false;
}

// A link lost while the module was set ranging or designating: the module
// may still be at it, and the session keeps saying so over the wait and the
// reopen of the same port, sending nothing by itself, until a stop goes.
void TestModuleSession::lossWhileActive()
{
    QFETCH(QByteArray, commands);
    QFETCH(bool, mayBeActive);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("module"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(first->devicePath(), link));
    ModuleSession session;
    session.open(link, 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    for (int at = 0; at < commands.size(); at += Frames::CommandFrameSize)
        QVERIFY(session.send(commands.mid(at, Frames::CommandFrameSize)));
    QCOMPARE(first->read(commands.size(), 3000), commands);
    QCOMPARE(session.moduleMayBeActive(), false);
    QSignalSpy changes(&session, &ModuleSession::moduleMayBeActiveChanged);

    first->closeSlave();
    first->closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), ModuleSession::State::WaitingForDevice, 5000);
    QCOMPARE(session.moduleMayBeActive(), mayBeActive);
    QCOMPARE(changes.count(), mayBeActive ? 1 : 0);

    // The same link leads to a device again: opened, and nothing written.
    QVERIFY(QFile::remove(link));
    PtyPair second;
    QSignalSpy opened(&session, &ModuleSession::opened);
    QVERIFY(QFile::link(second.devicePath(), link));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 5000);
    QCOMPARE(opened.at(0).at(1).toBool(), true);
    QCOMPARE(session.moduleMayBeActive(), mayBeActive);
    QCOMPARE(second.readUntilQuiet(300, 2000), QByteArray());

    QVERIFY(session.send(CommandFrames::stop()));
    QCOMPARE(second.read(Frames::CommandFrameSize, 3000), CommandFrames::stop());
    QCOMPARE(session.moduleMayBeActive(), false);
    QCOMPARE(changes.count(), mayBeActive ? 2 : 0);
}

// Half an answer and then nothing: once the line is quiet the half frame is
// given up (one frame lost) and the valid answer held behind it is taken.
void TestModuleSession::halfAFrameThenSilence()
{
    PtyPair pty;
    ModuleSession session;
    session.open(pty.devicePath(), 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    QSignalSpy readings(&session, &ModuleSession::readingMade);
    // A stray 0xAA starts what looks like a long frame of 0x85 bytes; the
    // stop answer inside it is all the module says.
    QVERIFY(pty.write(QByteArray("\xAA", 1) + Frames::answer55(0x85, 300, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(readings.count(), 1, ModuleSession::IdleMs + 2000);
    QCOMPARE(session.droppedFrames(), quint64(0));
    // Half a 0x55 answer, then silence: lost, and said so.
    QVERIFY(pty.write(Frames::answer55(0x01, 301, 25).left(3)));
    QTRY_COMPARE_WITH_TIMEOUT(session.droppedFrames(), quint64(1), ModuleSession::IdleMs + 2000);
    QCOMPARE(readings.count(), 1);
    QCOMPARE(session.state(), ModuleSession::State::Open);
}

// The rest of a frame came in time, but it was still queued when this
// thread, late, got to the quiet-line timer: the frame is whole, nothing is
// dropped.
void TestModuleSession::busyLoopDoesNotCutAFrame()
{
    PtyPair pty;
    ModuleSession session;
    session.open(pty.devicePath(), 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    QSignalSpy received(&session, &ModuleSession::received);
    QSignalSpy readings(&session, &ModuleSession::readingMade);
    const QByteArray answer = Frames::answer55(0x01, 301, 25);
    // The quiet-line timer runs out IdleMs after the first piece is taken.
    // A busy moment before that makes it and the next timer due in one
    // pass; that next one has the rest of the frame come and be read while
    // its pass goes on.
    QMetaObject::Connection first = connect(&session, &ModuleSession::received, this, [&] {
        disconnect(first);
        QTimer::singleShot(ModuleSession::IdleMs - 40, [] { QThread::msleep(80); });
        QTimer::singleShot(ModuleSession::IdleMs - 20, [&] {
            pty.write(answer.mid(3));
            QThread::msleep(100);
        });
    });
    QVERIFY(pty.write(answer.left(3)));
    QTRY_COMPARE(received.count(), 2);
    QTRY_COMPARE(readings.count(), 1);
    QTest::qWait(ModuleSession::IdleMs + 100);
    QCOMPARE(session.droppedFrames(), quint64(0));
    QCOMPARE(readings.at(0).at(0).value<Reading>().distanceM[0], std::optional<double>(301));
}

// Thousands of answers in one go: every one is taken, in order.
void TestModuleSession::stormOfAnswers()
{
    PtyPair pty;
    ModuleSession session;
    session.open(pty.devicePath(), 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    int taken = 0;
    bool inOrder = true;
    connect(&session, &ModuleSession::readingMade, this, [&](const Reading &reading) {
        inOrder = inOrder && reading.value.value_or(0) == taken;
        ++taken;
    });
    QByteArray storm;
    for (int i = 0; i < 3000; ++i)
        storm += Frames::answer55(0x01, quint16(i), 25);
    QVERIFY(pty.write(storm));
    QTRY_COMPARE_WITH_TIMEOUT(taken, 3000, 10000);
    QVERIFY(inOrder);
    QCOMPARE(session.droppedFrames(), quint64(0));
}

QTEST_GUILESS_MAIN(TestModuleSession)
#include "tst_modulesession.moc"
