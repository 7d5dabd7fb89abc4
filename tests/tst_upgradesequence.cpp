// The upgrade sequence without a window: the request at once, the follow-up
// one second later and never earlier, a repeated start restarting the wait.
#include "upgrade/upgradesequence.h"

#include <QElapsedTimer>
#include <QSignalSpy>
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

QTEST_GUILESS_MAIN(TstUpgradeSequence)
#include "tst_upgradesequence.moc"
