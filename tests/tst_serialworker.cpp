// The serial worker on a real pseudo-terminal, wired as the window wires it:
// port and worker in their own thread, blocks handed back by queued signal;
// and its report of writes the port does not take.
#include "ptypair.h"
#include "serial/portthread.h"
#include "serial/serialworker.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

// Runs a SerialWorker and its port in a second thread and gathers what they report in the thread
// of the test. Bytes written to the PtyPair raise readyRead, the worker collects them for a window
// and emits a block, and the block is queued back into the rig's lists; send goes the other way,
// from the rig through the worker to the port. The lists are touched only in the test's thread, so
// they need no lock, but they fill only while that thread runs its event loop. The last test does
// without the rig and calls a worker directly on a NarrowDevice.
class WorkerRig : public QObject
{
    Q_OBJECT
public:
    explicit WorkerRig(const QString &device)
    {
        worker = new SerialWorker(&port);
        worker->moveToThread(&thread);
        port.moveToThread(&thread);
        // Nothing else in the rig deletes the worker. QThread still carries out deferred deletions
        // as it finishes, so the worker goes in the thread it lived in.
        connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(this, &WorkerRig::send, worker, &SerialWorker::doDataSendWork);
        connect(&port, &QIODevice::readyRead, worker, &SerialWorker::doDataReciveWork);
        // Naming this as the context makes the lambda run in the rig's thread. The time noted is
        // therefore the block's arrival there, which includes any delay of the event loop, not the
        // moment of emission.
        connect(worker, &SerialWorker::sendResultToGui, this, [this](const QByteArray &block) {
            blocks << block;
            blockTimes << clock.nsecsElapsed();
        });
        connect(worker, &SerialWorker::writeFailed, this, [this](const QString &reason) { writeFailures << reason; });
        clock.start();
        thread.start();
        // The port is opened in the thread it now belongs to, since its notifiers must live there.
        // The call has to be over before the constructor returns: the lambda refers to device, and
        // the tests read opened at once.
        runInThreadOf(&port, [&] {
            port.setPortName(device);
            port.setBaudRate(115200);
            opened = port.open(QIODevice::ReadWrite);
        });
    }
    ~WorkerRig() override
    {
        // Must come before quit(), while the thread can still run the call. An object can only be
        // moved away from within its own thread, and the port, being a member, is destroyed later
        // in the test's thread.
        runInThreadOf(&port, [this] { port.close(); port.moveToThread(QCoreApplication::instance()->thread()); });
        thread.quit();
        // quit() only asks the event loop to end; destroying a QThread that is still running would
        // abort the program.
        thread.wait();
    }
    QByteArray received() const
    {
        QByteArray all;
        for (const QByteArray &b : blocks)
            all += b;
        return all;
    }

    QSerialPort port;
    QThread thread;
    SerialWorker *worker = nullptr;
    bool opened = false;
    QList<QByteArray> blocks;
    QList<qint64> blockTimes;
    QStringList writeFailures;
    QElapsedTimer clock;

signals:
    void send(QByteArray data);
};

// Takes at most room bytes of each write, like a device whose queue is full.
class NarrowDevice : public QIODevice
{
public:
    // Opened here because QIODevice turns down a write to a closed device before writeData is
    // reached.
    explicit NarrowDevice(qint64 room) : room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // With room 3, a block of 4 bytes is answered with 3, and one of 2 bytes with 2.
    qint64 writeData(const char *, qint64 size) override { return qMin(size, room); }

private:
    qint64 room;
};

class TstSerialWorker : public QObject
{
    Q_OBJECT
private slots:
    void blocksArriveByteExactAndInOrder();
    void chunksWithinOneWindowMakeOneBlock();
    void idleWorkerEmitsNothing();
    void steadyStreamLosesNothing();
    void workerIsDeletedWhenThreadEnds();
    void writeToClosedPortIsReported();
    void partlyTakenBlockIsReported();
};

void TstSerialWorker::blocksArriveByteExactAndInOrder()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    WorkerRig rig(pty.devicePath());
    QVERIFY(rig.opened);
    QByteArray first;
    // All 256 byte values, so line-end translation or flow control on the way would show up as a
    // changed or missing byte.
    for (int i = 0; i < 256; ++i)
        first.append(char(i));
    const QByteArray second = QByteArray::fromHex("55020100560aff00");
    emit rig.send(first);
    emit rig.send(second);
    QCOMPARE(pty.read(first.size() + second.size(), 5000), first + second);
    // A failure report would be queued to this thread; without running the event loop the empty
    // list would prove nothing.
    QTest::qWait(50);
    QCOMPARE(rig.writeFailures, QStringList());
}

void TstSerialWorker::chunksWithinOneWindowMakeOneBlock()
{
    // The second chunk must follow well within the window; on a loaded machine
    // the pause can stretch, and such an attempt proves nothing, so it is
    // tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt gets a new terminal and rig, so blocks from a discarded attempt are not
        // counted in the next.
        PtyPair pty;
        WorkerRig rig(pty.devicePath());
        QVERIFY(rig.opened);
        const qint64 start = rig.clock.nsecsElapsed();
        QVERIFY(pty.write(QByteArray::fromHex("5501")));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QVERIFY(pty.write(QByteArray::fromHex("64001929")));
        // Measured rather than taken as 5 ms, and it covers both writes too. Above 12 ms the
        // second chunk may have come too near the end of the window to judge.
        const double gapMs = (rig.clock.nsecsElapsed() - start) / 1e6;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.blocks.isEmpty(), 3000);
        // Leaves time for a second block, which would mean that the chunks had been split.
        QTest::qWait(100);
        if (gapMs > 12.0)
            continue;
        QCOMPARE(rig.blocks.size(), 1);
        QCOMPARE(rig.blocks.first(), QByteArray::fromHex("550164001929"));
        // The window closes 20 ms after the first bytes; allow for a loaded machine.
        const double ms = (rig.blockTimes.first() - start) / 1e6;
        QVERIFY2(ms >= 19.0 && ms < 500.0, qPrintable(QString::number(ms)));
        return;
    }
    QSKIP("the machine never kept the 5 ms pause short enough to test the window");
}

void TstSerialWorker::idleWorkerEmitsNothing()
{
    PtyPair pty;
    WorkerRig rig(pty.devicePath());
    QVERIFY(rig.opened);
    QTest::qWait(300);
    QVERIFY(rig.blocks.isEmpty());
}

void TstSerialWorker::steadyStreamLosesNothing()
{
    PtyPair pty;
    WorkerRig rig(pty.devicePath());
    QVERIFY(rig.opened);
    QByteArray pattern(1 << 20, '\0');
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 7 + i / 251) & 0xFF);
    // Written in small pieces with short pauses, so the stream spans many
    // receive windows instead of fitting into one.
    std::thread writer([&] {
        // 256 pieces with at least 0.5 ms after each take 128 ms or more, over six windows of 20
        // ms. The writing has its own thread because this one must keep its event loop running to
        // receive the blocks.
        for (int at = 0; at < pattern.size(); at += 4096) {
            pty.write(pattern.mid(at, 4096));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(rig.received().size() >= pattern.size(), 60000);
    writer.join();
    // Bytes delivered twice would arrive after the wanted size is reached, so the sizes are
    // compared only after this pause.
    QTest::qWait(100);
    QCOMPARE(rig.received().size(), pattern.size());
    QVERIFY(rig.received() == pattern);
    QVERIFY(rig.blocks.size() > 1);
    for (const QByteArray &block : rig.blocks)
        QVERIFY(!block.isEmpty());
}

void TstSerialWorker::workerIsDeletedWhenThreadEnds()
{
    PtyPair pty;
    QPointer<SerialWorker> worker;
    {
        WorkerRig rig(pty.devicePath());
        worker = rig.worker;
        QVERIFY(worker);
    }
    // Runs any deferred deletion still waiting in this thread, since the test has not gone back to
    // its event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(worker.isNull());
}

void TstSerialWorker::writeToClosedPortIsReported()
{
    PtyPair pty;
    WorkerRig rig(pty.devicePath());
    QVERIFY(rig.opened);
    runInThreadOf(&rig.port, [&] { rig.port.close(); });
    // The message is required, not just tolerated: the test fails if it does not come, so the
    // worker must really have tried the write.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QSerialPort): device not open");
    emit rig.send(QByteArray::fromHex("55020100560a"));
    QTRY_COMPARE(rig.writeFailures,
                 QStringList(QCoreApplication::translate("MainWindow", "端口没有打开")));
    QCOMPARE(pty.readUntilQuiet(100, 500), QByteArray());
}

void TstSerialWorker::partlyTakenBlockIsReported()
{
    NarrowDevice device(3);
    SerialWorker worker(&device);
    QSignalSpy failed(&worker, &SerialWorker::writeFailed);
    // Called directly in the same thread, so the signal has been counted by the time the call
    // returns and no waiting is needed.
    worker.doDataSendWork(QByteArray::fromHex("55020100"));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             QCoreApplication::translate("MainWindow", "只写入了 %2 字节中的 %1 字节").arg(3).arg(4));
    // A block that fits is no failure.
    worker.doDataSendWork(QByteArray::fromHex("5502"));
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(TstSerialWorker)
#include "tst_serialworker.moc"
