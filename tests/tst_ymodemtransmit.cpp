// The file transmitter sending to lrzsz's rb, a receiver written elsewhere,
// over a real pseudo-terminal, and over a link whose writes start to fail.
#include "ptypair.h"
#include "serial/portlink.h"
#include "upgrade/ymodemfiletransmit.h"
#include "ymodemtestkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Receives the transmitter's signals the way the window does: through
// connections made from signature strings.
class StringConnectedOwner : public QObject
{
    Q_OBJECT
public slots:
    void transmitProgress(int progress) { progresses << progress; }
    void transmitStatus(YmodemFileTransmit::Status status) { statuses << int(status); }

public:
    QList<int> progresses;
    QList<int> statuses;
};

// The transfer's own link to the pseudo-terminal, passing the first budget
// bytes written and failing from then on: the write that crosses the budget
// is refused (-1, "Input/output error") or, when partial, takes what is left
// of the budget.
class FailingLink : public PortLink
{
public:
    FailingLink(qint64 budget, bool partial) : budget(budget), partial(partial) {}

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        if (size <= budget || (partial && budget > 0)) {
            const qint64 taken = PortLink::writeData(data, qMin(size, budget));
            budget -= qMax<qint64>(0, taken);
            return taken;
        }
        setErrorString(QStringLiteral("Input/output error"));
        return -1;
    }

private:
    qint64 budget;
    bool partial;
};

QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

} // namespace

class TestYmodemTransmit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sendsToRb_data();
    void sendsToRb();
    void failedWriteEndsTheTransfer_data();
    void failedWriteEndsTheTransfer();
    void defaultLimits();
    void metaObjectContract();

private:
    // One transmitter for every transfer, as the window uses it.
    YmodemFileTransmit *tx = nullptr;
};

void TestYmodemTransmit::initTestCase()
{
    if (QStandardPaths::findExecutable("rb").isEmpty() || QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("rb (lrzsz) and socat are needed");
    tx = new YmodemFileTransmit;
}

void TestYmodemTransmit::cleanupTestCase()
{
    delete tx;
}

void TestYmodemTransmit::sendsToRb_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");

    QTest::newRow("empty") << "empty.bin" << 0;
    QTest::newRow("1 byte") << "one.bin" << 1;
    QTest::newRow("127 bytes") << "short-block.bin" << 127;
    QTest::newRow("128 bytes") << "one-block.bin" << 128;
    QTest::newRow("129 bytes") << "two-blocks.bin" << 129;
    QTest::newRow("300 blocks, numbers wrap") << "wrap.hex" << 300 * 128 - 17;
    QTest::newRow("64 KiB") << "firmware_v2.img" << 64 * 1024;
}

void TestYmodemTransmit::sendsToRb()
{
    QFETCH(QString, name);
    QFETCH(int, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("src") && QDir(dir.path()).mkdir("rx"));
    const QByteArray content = randomBytes(size);
    const QString source = dir.filePath("src/" + name);
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(size));
    }

    // rb behind socat, so that rb's flush of its terminal at exit cannot
    // swallow its last ACK.
    const QString line = dir.filePath("line");
    QProcess receiver;
    receiver.setWorkingDirectory(dir.filePath("rx"));
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start("socat", { "PTY,raw,echo=0,link=" + line, "EXEC:rb -q" });
    QVERIFY(receiver.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(line), 10000);
    const QString device = QFileInfo(line).canonicalFilePath();

    TransmitLog log(*tx, device);
    tx->setFileName(source);
    tx->setPortName(line);
    tx->setBaudRate(115200);
    QVERIFY(tx->startTransfer());

    // About 10 ms a block; generous for a loaded machine.
    const int timeout = 30000 + size / 128 * 30;
    QTRY_VERIFY_WITH_TIMEOUT(log.finals > 0, timeout);
    QVERIFY2(receiver.waitForFinished(10000), qPrintable(log.events.join(" ")));

    QCOMPARE(log.events.last(), QString("S%1").arg(int(YmodemFileTransmit::StatusDone)));
    QVERIFY2(!log.portOpenAtEnd, "port still open when the outcome was signalled");
    QCOMPARE(tx->status(), YmodemFileTransmit::StatusDone);

    QStringList expected { "S0" };
    for (qint64 sent = 128; sent < size + 128; sent += 128)
        expected << QString("P%1").arg(qMin<qint64>(sent, size) * 100 / size) << "S1";
    expected << "S1" << "S2";
    QCOMPARE(log.events, expected);
    QCOMPARE(tx->percent(), size ? 100 : 0);

    QFile received(dir.filePath("rx/" + name));
    QVERIFY2(received.open(QIODevice::ReadOnly), qPrintable(QDir(dir.filePath("rx")).entryList().join(", ")));
    const QByteArray got = received.readAll();
    QCOMPARE(got.size(), size);
    QVERIFY(got == content);

    // Nothing more happens once the outcome is out.
    QTest::qWait(300);
    QCOMPARE(log.finals, 1);
}

void TestYmodemTransmit::failedWriteEndsTheTransfer_data()
{
    QTest::addColumn<int>("packetsPassed");  // header included
    QTest::addColumn<bool>("partial");

    QTest::newRow("header refused") << 0 << false;
    QTest::newRow("third data block refused") << 3 << false;
    QTest::newRow("second data block taken in part") << 2 << true;
}

void TestYmodemTransmit::failedWriteEndsTheTransfer()
{
    QFETCH(int, packetsPassed);
    QFETCH(bool, partial);
    const int packetSize = int(YmodemBytes::PacketSize);
    const int budget = packetsPassed * packetSize + (partial ? packetSize / 2 : 0);

    QTemporaryDir dir;
    const QString source = dir.filePath("firmware.bin");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(randomBytes(8 * 128)) == 8 * 128);
    }
    FarEnd far;
    QVERIFY(far.isValid());
    YmodemFileTransmit transmitter(new FailingLink(budget, partial));
    TransmitLog log(transmitter, far.device());
    transmitter.setFileName(source);
    transmitter.setPortName(far.device());
    QVERIFY(transmitter.startTransfer());

    // The receiver acknowledges every whole packet that arrives. The outcome
    // comes at the failed write, long before the engine's 30 s silence limit.
    far.send("C");
    QByteArray line;
    int acknowledged = 0;
    QElapsedTimer clock;
    clock.start();
    while (log.finals == 0 && clock.elapsed() < 10000) {
        line += far.take(packetSize - line.size() % packetSize, 100);
        for (; acknowledged < line.size() / packetSize; ++acknowledged)
            far.send(acknowledged == 0 ? QByteArray("\x06" "C") : QByteArray("\x06"));
    }
    QVERIFY2(log.finals > 0, qPrintable(log.events.join(' ')));
    QCOMPARE(log.events.last(), QString("S%1").arg(int(YmodemFileTransmit::StatusFailed)));
    QCOMPARE(transmitter.status(), YmodemFileTransmit::StatusFailed);
    QVERIFY(!log.portOpenAtEnd);
    const QString shortfall = partial
        ? QCoreApplication::translate("MainWindow", "只写入了 %2 字节中的 %1 字节").arg(packetSize / 2).arg(packetSize)
        : QStringLiteral("Input/output error");
    QCOMPARE(transmitter.portError(),
             QCoreApplication::translate("MainWindow", "写入 %1 失败：%2").arg(far.device(), shortfall));
    // Exactly what the link let through reached the line, and nothing after.
    line += far.collect(300);
    QCOMPARE(line.size(), budget);
    QTest::qWait(200);
    QCOMPARE(log.finals, 1);
}

void TestYmodemTransmit::defaultLimits()
{
    // A resend period of 500 polls, failure after 6 silent periods (about
    // 30 s at a poll every 10 ms), at most 999 repeats of one packet.
    YmodemFileTransmit transmitter;
    QCOMPARE(transmitter.periodTicks(), 499u);
    QCOMPARE(transmitter.periodLimit(), 5u);
    QCOMPARE(transmitter.retryLimit(), 999u);
}

void TestYmodemTransmit::metaObjectContract()
{
    YmodemFileTransmit transmitter;
    QCOMPARE(transmitter.qt_metacast("Ymodem"), static_cast<void *>(static_cast<Ymodem *>(&transmitter)));
    QCOMPARE(transmitter.qt_metacast("YmodemFileTransmit"), static_cast<void *>(&transmitter));

    StringConnectedOwner owner;
    QVERIFY(connect(&transmitter, SIGNAL(transmitProgress(int)), &owner, SLOT(transmitProgress(int))));
    QVERIFY(connect(&transmitter, SIGNAL(transmitStatus(YmodemFileTransmit::Status)),
                    &owner, SLOT(transmitStatus(YmodemFileTransmit::Status))));

    // A cancel while waiting for the receiver: CAN on the line at once, the
    // status through the string-made connection after the finish delay.
    PtyPair line;
    QVERIFY(line.isValid());
    transmitter.setPortName(line.devicePath());
    QVERIFY(transmitter.startTransfer());
    QTest::qWait(50);
    transmitter.cancelTransfer();
    QTRY_COMPARE(owner.statuses, QList<int>({ int(YmodemFileTransmit::StatusCancelled) }));
    QCOMPARE(line.read(YmodemBytes::CancelSize, 2000), QByteArray(YmodemBytes::CancelSize, char(YmodemBytes::CAN)));
    QVERIFY(owner.progresses.isEmpty());
}

QTEST_GUILESS_MAIN(TestYmodemTransmit)
#include "tst_ymodemtransmit.moc"
