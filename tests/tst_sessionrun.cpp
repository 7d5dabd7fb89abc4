// The module session's run: every reading and dropped frame counted in the
// session's statistics before any view hears of the reading, a new run at
// each start of continuous ranging and at each open, and the CSV record kept
// by the session, line for line what its readings were; a record that cannot
// be written ends with recordingFailed naming the file.
#include "answerframes.h"
#include "ptypair.h"

#include "protocol/commandframes.h"
#include "session/modulesession.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestAnswers::answer55;
using TestAnswers::answerAA;
using TestAnswers::badCheck;

// Plays the ranging module at the far end of a pseudo-terminal: answers are written to the
// PtyPair, and a ModuleSession opened on its device reads them. Each test opens the session first,
// writes frames, then waits until the number of answers in the statistics reaches the expected
// count. That count is both the thing tested and the sign that the frames have been handled, and
// waiting for it runs the event loop. Recording and commands are started only on an open session,
// and what they did is judged by the statistics, the signals and the file.
class TstSessionRun : public QObject
{
    Q_OBJECT

private slots:
    void statisticsCountedBeforeViewsHear();
    void newRunOnContinuousRanging_data();
    void newRunOnContinuousRanging();
    void recordingHoldsTheReadings();
    void recordingFailureReported();

private:
    bool openOn(ModuleSession &session, const PtyPair &pty)
    {
        session.open(pty.devicePath(), 115200);
        // open() does not report its outcome, so the state is polled with the event loop running.
        // After 10 s this gives false, and the caller's QVERIFY ends the test.
        return QTest::qWaitFor([&session] { return session.state() == ModuleSession::State::Open; }, 10000);
    }
};

void TstSessionRun::statisticsCountedBeforeViewsHear()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session;
    QVERIFY(openOn(session, pty));
    QList<qint64> countsSeen;
    connect(&session, &ModuleSession::readingMade, this,
            [&] { countsSeen << session.statistics().answers(); });
    QVERIFY(pty.write(answer55(0x85, 300, 25) + answerAA(300, 1250, 2000) + badCheck(answer55(0x81, 9, 25))
                      + answer55(0x81, 302, 26)));
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), qint64(3), 10000);
    QCOMPARE(countsSeen, (QList<qint64> { 1, 2, 3 }));
    // The damaged frame was written before the last good one, so once three answers are counted it
    // has been dealt with too.
    QCOMPARE(session.statistics().dropped(), qint64(1));
    // Three answers but two shots: the first two frames, both with 300, belong together, and 302
    // is the second shot.
    QCOMPARE(session.statistics().shots(), qint64(2));
    // The 300 repeated in the second frame is not counted again, otherwise this would be 3.
    QCOMPARE(session.statistics().distance(0).count, qint64(2));
    QCOMPARE(session.statistics().distance(2).max, 2000.0);

    // Opened again: a new run.
    session.close();
    QVERIFY(openOn(session, pty));
    QCOMPARE(session.statistics().answers(), qint64(0));
    QCOMPARE(session.statistics().dropped(), qint64(0));
}

void TstSessionRun::newRunOnContinuousRanging_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("newRun");
    QTest::newRow("continuous 1 Hz") << CommandFrames::continuous1Hz(CommandFrames::FirstTarget) << true;
    QTest::newRow("continuous 5 Hz") << CommandFrames::continuous5Hz(CommandFrames::LastTarget) << true;
    QTest::newRow("single ranging") << CommandFrames::singleRanging(CommandFrames::FirstTarget) << false;
    QTest::newRow("stop") << CommandFrames::stop() << false;
    QByteArray damaged = CommandFrames::continuous5Hz(CommandFrames::FirstTarget);
    // Flipping one bit is enough to spoil the frame. Apart from that it is the 5 Hz command, so a
    // session that looked only at the start of the frame would wrongly begin a new run.
    damaged[4] = char(damaged.at(4) ^ 1);
    QTest::newRow("continuous 5 Hz with a bad check byte") << damaged << false;
}

void TstSessionRun::newRunOnContinuousRanging()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, newRun);
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session;
    QVERIFY(openOn(session, pty));
    // Two answers beforehand make a reset visible: without them the count would be 0 whether or
    // not a run began.
    QVERIFY(pty.write(answer55(0x81, 300, 25) + answer55(0x81, 301, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), qint64(2), 10000);
    // Made after the session is open, so a run started by the opening is not counted.
    QSignalSpy started(&session, &ModuleSession::runStarted);
    QVERIFY(session.send(command));
    // Checked without any wait, so the new run has to begin, and the statistics have to be
    // cleared, before send() returns.
    QCOMPARE(started.count(), newRun ? 1 : 0);
    QCOMPARE(session.statistics().answers(), newRun ? qint64(0) : qint64(2));
    // Asked for directly, a new run begins whatever the command was; in the rows without a new run
    // this takes the count from 2 to 0.
    session.startRun();
    QCOMPARE(session.statistics().answers(), qint64(0));
}

void TstSessionRun::recordingHoldsTheReadings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session;
    QVERIFY(openOn(session, pty));
    // Read before the recording starts, so the 299 must not appear in the file.
    QVERIFY(pty.write(answer55(0x81, 299, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), qint64(1), 10000);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run.csv"));
    QString error;
    QVERIFY2(session.startRecording(path, &error), qPrintable(error));
    QVERIFY(session.isRecording());
    QCOMPARE(session.recordingPath(), path);
    // Built with the recorder's own header() and line(), so this compares which readings are in
    // the file and in what order, not the layout of a line.
    QByteArray expected = CsvRecorder::header();
    const auto recorded = connect(&session, &ModuleSession::readingMade, this,
                                  [&expected](const Reading &r) { expected += CsvRecorder::line(r); });
    QVERIFY(pty.write(answer55(0x85, 300, 25) + answerAA(300, 1250, 2000) + answer55(0x00, 7, 26)));
    // One answer from before the recording and three during it.
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), qint64(4), 10000);
    session.stopRecording();
    // Without this the reading sent after the stop would be added to expected, and the comparison
    // would fail.
    disconnect(recorded);
    QVERIFY(!session.isRecording());
    // A reading after the stop is not recorded.
    QVERIFY(pty.write(answer55(0x81, 301, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), qint64(5), 10000);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    // The header and three readings, each ended by CR LF. This also guards against both sides
    // being equally empty.
    QCOMPARE(expected.count("\r\n"), 4);
}

void TstSessionRun::recordingFailureReported()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session;
    QVERIFY(openOn(session, pty));
    QString error;
    // On Linux /dev/full can be opened but refuses each write for lack of space. startRecording
    // therefore has to get something written out before it reports success.
    QVERIFY(!session.startRecording(QStringLiteral("/dev/full"), &error));
    QVERIFY2(error.contains(QStringLiteral("/dev/full")) && error.contains(QStringLiteral("No space left")),
             qPrintable(error));
    QVERIFY(!session.isRecording());

    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("gone")));
    const QString path = folder.filePath(QStringLiteral("gone/run.csv"));
    QVERIFY2(session.startRecording(path, &error), qPrintable(error));
    QSignalSpy failed(&session, &ModuleSession::recordingFailed);
    // On Unix an open file outlives the removal of its name and still takes writes, so the session
    // cannot rely on a write error to learn that the record is gone.
    QVERIFY(QDir(folder.filePath(QStringLiteral("gone"))).removeRecursively());
    // Readings keep coming, at most 100 of them 50 ms apart, about 5 s in all, and stop once the
    // failure is reported.
    for (int i = 0; i < 100 && failed.isEmpty(); ++i) {
        QVERIFY(pty.write(answer55(0x81, quint16(300 + i), 25)));
        QTest::qWait(50);
    }
    // One report for the whole recording, even if more readings follow the failure.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(path), qPrintable(message));
    QVERIFY(!session.isRecording());
    // The session reads on.
    const qint64 before = session.statistics().answers();
    QVERIFY(pty.write(answer55(0x81, 400, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(session.statistics().answers(), before + 1, 10000);
}

QTEST_MAIN(TstSessionRun)
#include "tst_sessionrun.moc"
