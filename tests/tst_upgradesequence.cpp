// The upgrade sequence without a window: the request at once, the follow-up
// one second later and never earlier, a repeated start restarting the wait;
// the transfer's limits set through the sequence.
#include "ptypair.h"
#include "session/modulesession.h"
#include "upgrade/upgradesequence.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The follow-up runs on a coarse timer, which Qt lets fire up to 5 % early.
constexpr qint64 EarliestFollowUpMs = UpgradeSequence::FollowUpDelayMs * 95 / 100;
} // namespace

class TstUpgradeSequence : public QObject
{
    Q_OBJECT
private slots:
    void blocksAndTiming();
    void repeatedStartRestartsTheWait();
    void transferLimitsApply();
};

void TstUpgradeSequence::blocksAndTiming()
{
    UpgradeSequence sequence;
    QSignalSpy sent(&sequence, &UpgradeSequence::sendBlock);
    QSignalSpy followed(&sequence, &UpgradeSequence::followUpSent);
    QElapsedTimer clock;
    QByteArray followUpSeenWhenSignalled;
    qint64 followUpAt = -1;
    connect(&sequence, &UpgradeSequence::followUpSent, this, [&] {
        followUpAt = clock.elapsed();
        followUpSeenWhenSignalled = sent.isEmpty() ? QByteArray() : sent.last().at(0).toByteArray();
    });

    clock.start();
    sequence.prepareModule();
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray::fromHex("AA55047000000074"));
    QVERIFY(sequence.followUpPending());

    QVERIFY(followed.wait(5000));
    QVERIFY2(followUpAt >= EarliestFollowUpMs, qPrintable(QString::number(followUpAt)));
    QCOMPARE(sent.count(), 2);
    QCOMPARE(sent.at(1).at(0).toByteArray(), QByteArray::fromHex("320A"));
    // The block is out before anyone hears that it is.
    QCOMPARE(followUpSeenWhenSignalled, QByteArray::fromHex("320A"));
    QVERIFY(!sequence.followUpPending());

    // Nothing more comes by itself.
    QTest::qWait(UpgradeSequence::FollowUpDelayMs + 300);
    QCOMPARE(sent.count(), 2);
    QCOMPARE(followed.count(), 1);
}

void TstUpgradeSequence::repeatedStartRestartsTheWait()
{
    UpgradeSequence sequence;
    QSignalSpy sent(&sequence, &UpgradeSequence::sendBlock);
    QSignalSpy followed(&sequence, &UpgradeSequence::followUpSent);
    QElapsedTimer clock;
    qint64 followUpAt = -1;
    connect(&sequence, &UpgradeSequence::followUpSent, this, [&] { followUpAt = clock.elapsed(); });

    sequence.prepareModule();
    QTest::qWait(500);
    clock.start();
    sequence.prepareModule();
    QVERIFY(followed.wait(5000));
    QVERIFY2(followUpAt >= EarliestFollowUpMs, qPrintable(QString::number(followUpAt)));
    QTest::qWait(300);
    // Two requests, one follow-up.
    QCOMPARE(sent.count(), 3);
    QCOMPARE(sent.at(0).at(0).toByteArray(), UpgradeSequence::request());
    QCOMPARE(sent.at(1).at(0).toByteArray(), UpgradeSequence::request());
    QCOMPARE(sent.at(2).at(0).toByteArray(), UpgradeSequence::followUp());
    QCOMPARE(followed.count(), 1);
}

void TstUpgradeSequence::transferLimitsApply()
{
    // A receiver that never asks: with 3 periods of 10 polls the transfer
    // ends with no answer after about 300 ms instead of 30 s, with the
    // cancel on the line before the outcome is told, and the session's port
    // open throughout and after.
    PtyPair line;
    QVERIFY(line.isValid());
    QTemporaryDir dir;
    QFile firmware(dir.filePath("fw.bin"));
    QVERIFY(firmware.open(QIODevice::WriteOnly) && firmware.write("firmware") == 8);
    firmware.close();

    ModuleSession session;
    session.setTransferLimits(9, 2, 3);
    session.open(line.devicePath(), 115200);
    QTRY_COMPARE(session.state(), ModuleSession::State::Open);
    const qint64 limitMs = (2 + 1) * (9 + 1) * 10;
    QList<int> outcomes;
    QByteArray lineAtOutcome;
    ModuleSession::State stateAtOutcome = ModuleSession::State::Closed;
    connect(&session, &ModuleSession::transferStatus, this, [&](YmodemFileTransmit::Status status) {
        outcomes << int(status);
        stateAtOutcome = session.state();
        lineAtOutcome = line.read(YmodemBytes::CancelSize, 2000);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(session.startTransfer(firmware.fileName(), QString(), 0));
    QCOMPARE(session.state(), ModuleSession::State::Transferring);
    // Polls may run late on a loaded machine, never more than 5 % early.
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), int(limitMs) + 20000);
    QVERIFY2(clock.elapsed() >= limitMs * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(outcomes, QList<int>({ int(YmodemFileTransmit::StatusNoAnswer) }));
    QCOMPARE(lineAtOutcome, QByteArray(YmodemBytes::CancelSize, char(YmodemBytes::CAN)));
    QCOMPARE(stateAtOutcome, ModuleSession::State::Open);
}

QTEST_GUILESS_MAIN(TstUpgradeSequence)
#include "tst_upgradesequence.moc"
