// The file transmitter when things go wrong: the test plays the receiver on
// the far end of a pseudo-terminal and checks the status, the bytes on the
// line, that the port is closed before the status arrives, and that nothing
// follows the outcome.
#include "namedpipe.h"
#include "ptypair.h"
#include "serial/portlink.h"
#include "upgrade/ymodemfiletransmit.h"
#include "ymodemtestkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <functional>
#include <memory>

using YmodemTestKit::packet;
using YmodemTestKit::referenceCrc;

namespace {

using namespace YmodemBytes;
const QByteArray Cancel(CancelSize, char(CAN));

QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + i / 128 + 1) & 0xFF);
    return data;
}

// A well-behaved receiver: C, header, ACK C, blocks with ACK, EOT with NAK
// then ACK, C, end of batch, ACK. What it saw comes back as tokens (H, B<n>,
// E, Z, X for the five CAN bytes, "timeout", "endless"); afterBlock runs
// after each data block, before its ACK. The files sent here are small, so a
// sender that never ends its file is cut off after 64 blocks.
struct Reception
{
    QStringList tokens;
    QByteArray header;
    QByteArray data;
};

Reception receive(FarEnd &far, const std::function<void(int)> &afterBlock = nullptr)
{
    Reception r;
    // The rest of a packet whose SOH was read: number, complement, data, CRC.
    auto takePacket = [&](QByteArray &body, quint8 &number) -> bool {
        const QByteArray rest = far.take(132);
        if (rest.size() != 132) {
            r.tokens << "timeout";
            return false;
        }
        number = quint8(rest[0]);
        body = rest.mid(2, 128);
        const quint16 crc = quint16(quint8(rest[130]) << 8 | quint8(rest[131]));
        if (quint8(rest[0]) != quint8(~quint8(rest[1])) || crc != referenceCrc(body)) {
            r.tokens << "bad packet";
            return false;
        }
        return true;
    };
    auto takeCancel = [&] {
        r.tokens << (far.take(4) == Cancel.left(4) ? "X" : "bad cancel");
    };

    far.send("C");
    QByteArray first = far.take(1);
    if (first.isEmpty()) {
        r.tokens << "timeout";
        return r;
    }
    if (first[0] == char(CAN)) {
        takeCancel();
        return r;
    }
    quint8 number = 0;
    if (first[0] != char(SOH) || !takePacket(r.header, number))
        return r;
    r.tokens << (number == 0 ? "H" : "bad header");
    far.send(QByteArray(1, ACK) + "C");

    bool eotSeen = false;
    for (int block = 1;; ++block) {
        first = far.take(1);
        if (first.isEmpty()) {
            r.tokens << "timeout";
            return r;
        }
        if (first[0] == char(CAN)) {
            takeCancel();
            return r;
        }
        if (first[0] == char(EOT)) {
            r.tokens << "E";
            if (!eotSeen) {
                eotSeen = true;
                far.send(QByteArray(1, NAK));
                --block;
                continue;
            }
            far.send(QByteArray(1, ACK) + "C");
            QByteArray body;
            if (far.take(1) != QByteArray(1, SOH) || !takePacket(body, number))
                return r;
            r.tokens << (number == 0 && body == QByteArray(128, '\0') ? "Z" : "bad end");
            far.send(QByteArray(1, ACK));
            return r;
        }
        QByteArray body;
        if (first[0] != char(SOH) || !takePacket(body, number))
            return r;
        r.tokens << QString("B%1").arg(number);
        if (block > 64) {
            r.tokens << "endless";
            return r;
        }
        r.data += body;
        if (afterBlock)
            afterBlock(block);
        far.send(QByteArray(1, ACK));
    }
}

using Rig = TransmitRig;

// Makes the read of a serial port in this process fail once, for real: the
// port's read notifier (a child of the QSerialPort, found the first time
// bytes arrive) is activated with nothing to read, so the port's read comes
// back empty and it reports ReadError while the device works on, as when a
// tty wakes its reader for nothing.
class ReadFailer : public QObject
{
public:
    ReadFailer() { QCoreApplication::instance()->installEventFilter(this); }
    ~ReadFailer() override { QCoreApplication::instance()->removeEventFilter(this); }

    QSerialPort *port() const { return notifier ? qobject_cast<QSerialPort *>(notifier->parent()) : nullptr; }
    void failOnce()
    {
        port()->clearError();
        errno = EINTR;
        QEvent activation(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &activation);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!notifier && event->type() == QEvent::SockAct && qobject_cast<QSerialPort *>(watched->parent()))
            notifier = watched;
        return false;
    }

private:
    QPointer<QObject> notifier;
};

QString status(YmodemFileTransmit::Status s)
{
    return QString("S%1").arg(int(s));
}

} // namespace

class TestYmodemFaults : public QObject
{
    Q_OBJECT

private slots:
    void receiverFaults_data();
    void receiverFaults();
    void fileFaults_data();
    void fileFaults();
    void notRegularFiles_data();
    void notRegularFiles();
    void cancelByOwner();
    void deviceVanishes();
    void lentPortLostBeforeTheTransfer();
    void passingReadErrors_data();
    void passingReadErrors();
    void readsThatKeepFailing();
    void portCannotOpen();
    void headerName_data();
    void headerName();
};

void TestYmodemFaults::receiverFaults_data()
{
    QTest::addColumn<int>("blocksFirst");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("expectedTail");
    QTest::addColumn<int>("outcome");

    using S = YmodemFileTransmit;
    // Limits in use: a period of 5 polls, 2 whole silent periods, 3 repeats.
    // blocksFirst -1: the fault comes before the receiver ever asks.
    QTest::newRow("silence before the start") << -1 << QByteArray() << "X" << int(S::StatusNoAnswer);
    QTest::newRow("noise before the start") << -1 << QByteArray("\x06\x15zz", 4) << "X" << int(S::StatusNoAnswer);
    QTest::newRow("CAN before the start") << -1 << QByteArray(1, CAN) << "" << int(S::StatusCancelled);
    QTest::newRow("silence after the header") << 0 << QByteArray() << "H H X" << int(S::StatusFailed);
    QTest::newRow("silence during the transfer") << 2 << QByteArray() << "B2 B2 X" << int(S::StatusFailed);
    // NAKs that arrive together ask for the block once.
    QTest::newRow("four NAKs at once, then silence") << 2 << QByteArray(4, NAK) << "B2 B2 B2 X" << int(S::StatusFailed);
    QTest::newRow("a NAK, then silence") << 2 << QByteArray(1, NAK) << "B2 B2 B2 X" << int(S::StatusFailed);
    QTest::newRow("CAN mid-transfer") << 2 << QByteArray(1, CAN) << "" << int(S::StatusCancelled);
    QTest::newRow("A mid-transfer") << 2 << QByteArray("A") << "" << int(S::StatusCancelled);
    QTest::newRow("a mid-transfer") << 2 << QByteArray("a") << "" << int(S::StatusCancelled);
    QTest::newRow("CAN after the header") << 0 << QByteArray(1, CAN) << "" << int(S::StatusCancelled);
}

void TestYmodemFaults::receiverFaults()
{
    QFETCH(int, blocksFirst);
    QFETCH(QByteArray, fault);
    QFETCH(QString, expectedTail);
    QFETCH(int, outcome);

    Rig rig;
    QVERIFY(rig.ready());
    const QByteArray data = content(1000);
    rig.tx.setPeriodTicks(4);
    rig.tx.setPeriodLimit(2);
    rig.tx.setRetryLimit(3);
    QVERIFY(rig.start(rig.writeFile("fw.bin", data)));

    QStringList tokens;
    if (blocksFirst >= 0) {
        rig.far.send("C");
        QCOMPARE(rig.far.take(133), packet(0, QByteArray("fw.bin\0" "1000", 11).leftJustified(128, '\0')));
        for (int k = 1; k <= blocksFirst; ++k) {
            rig.far.send(k == 1 ? QByteArray("\x06" "C") : QByteArray(1, ACK));
            QCOMPARE(rig.far.take(133), packet(quint8(k), data.mid((k - 1) * 128, 128)));
        }
    }
    rig.far.send(fault);
    rig.finish();

    // Split what came after the fault into packets for comparison.
    const QByteArray header = packet(0, QByteArray("fw.bin\0" "1000", 11).leftJustified(128, '\0'));
    const QByteArray lastBlock = blocksFirst > 0
            ? packet(quint8(blocksFirst), data.mid((blocksFirst - 1) * 128, 128)) : header;
    QByteArray rest = rig.tail;
    while (!rest.isEmpty()) {
        if (rest.startsWith(Cancel)) {
            tokens << "X";
            rest.remove(0, 5);
        } else if (rest.startsWith(lastBlock)) {
            tokens << (blocksFirst > 0 ? QString("B%1").arg(blocksFirst) : QString("H"));
            rest.remove(0, 133);
        } else {
            tokens << "?" + rest.left(8).toHex(' ');
            break;
        }
    }
    QCOMPARE(tokens.join(' '), expectedTail);
    QCOMPARE(rig.log.finals, 1);
    QCOMPARE(rig.log.events.last(), status(YmodemFileTransmit::Status(outcome)));
    QCOMPARE(int(rig.tx.status()), outcome);
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    if (blocksFirst < 0)
        QCOMPARE(rig.log.events.size(), 1);
}

void TestYmodemFaults::fileFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("atBlock");
    QTest::addColumn<QStringList>("expectedTokens");
    QTest::addColumn<QStringList>("expectedEvents");

    using L = QStringList;
    QTest::newRow("no such file") << "missing" << 0 << L { "X" } << L { "S5" };
    QTest::newRow("empty path") << "empty path" << 0 << L { "X" } << L { "S5" };
    QTest::newRow("removed before the header is asked for") << "remove" << 0 << L { "X" } << L { "S5" };
    // An open file stays readable after its name is removed.
    QTest::newRow("removed during the transfer") << "remove" << 1
        << L { "H", "B1", "B2", "B3", "B4", "E", "E", "Z" }
        << L { "S0", "P25", "S1", "P51", "S1", "P76", "S1", "P100", "S1", "S1", "S2" };
    QTest::newRow("truncated inside a later block") << "truncate 300" << 1
        << L { "H", "B1", "B2", "B3", "X" }
        << L { "S0", "P25", "S1", "P51", "S1", "P60", "S1", "S5" };
    QTest::newRow("truncated below what was sent") << "truncate 100" << 2
        << L { "H", "B1", "B2", "X" }
        << L { "S0", "P25", "S1", "P51", "S1", "S5" };
    QTest::newRow("emptied at the last block") << "truncate 0" << 3
        << L { "H", "B1", "B2", "B3", "X" }
        << L { "S0", "P25", "S1", "P51", "S1", "P76", "S1", "S5" };
}

void TestYmodemFaults::fileFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, atBlock);
    QFETCH(QStringList, expectedTokens);
    QFETCH(QStringList, expectedEvents);

    Rig rig;
    QVERIFY(rig.ready());
    const QByteArray data = content(500);
    const QString path = rig.writeFile("fw.bin", data);
    const QString sent = fault == "missing" ? rig.dir.filePath("nothing-here.bin")
                         : fault == "empty path" ? QString() : path;

    auto applyFault = [&] {
        if (fault == "remove")
            QFile::remove(path);
        else if (fault.startsWith("truncate"))
            QFile::resize(path, fault.section(' ', 1).toInt());
    };
    QVERIFY(rig.start(sent));
    if (atBlock == 0)
        applyFault();
    const Reception r = receive(rig.far, [&](int block) {
        if (block == atBlock)
            applyFault();
    });
    rig.finish();

    QCOMPARE(r.tokens, expectedTokens);
    QCOMPARE(rig.log.events, expectedEvents);
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    QVERIFY(rig.tail.isEmpty());
    if (rig.log.events.last() == "S2")
        QCOMPARE(r.data.left(500), data);
    // A file that could not be opened is told apart from a failed transfer.
    QCOMPARE(int(rig.tx.fileRefusal().problem),
             int(atBlock == 0 ? FirmwareFile::CannotOpen : FirmwareFile::NoProblem));
    if (atBlock == 0)
        QVERIFY(!rig.tx.fileRefusal().detail.isEmpty());
}

void TestYmodemFaults::notRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("directory") << "directory";
    QTest::newRow("device") << "device";
    QTest::newRow("link to a named pipe") << "link";
    QTest::newRow("replaced by a named pipe after the start") << "replaced";
}

// Only a regular file is sent. Anything else is refused when the header is
// asked for, without opening it (a pipe would block this thread until a
// writer came), with the five CAN bytes and StatusFailed.
void TestYmodemFaults::notRegularFiles()
{
    QFETCH(QString, kind);

    Rig rig;
    QVERIFY(rig.ready());
    const QString regular = rig.writeFile("fw.bin", content(500));
    std::unique_ptr<NamedPipe> pipe;
    QString path = regular;
    if (kind == "pipe" || kind == "link") {
        pipe.reset(new NamedPipe(rig.dir.filePath("pipe.bin")));
        path = pipe->path();
    }
    if (kind == "link") {
        path = rig.dir.filePath("link.bin");
        QVERIFY(QFile::link(pipe->path(), path));
    } else if (kind == "directory") {
        path = rig.dir.filePath("folder.bin");
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "device") {
        path = QStringLiteral("/dev/null");
    }

    QVERIFY(rig.start(path));
    if (kind == "replaced") {
        QVERIFY(QFile::remove(regular));
        pipe.reset(new NamedPipe(regular));
    }
    QVERIFY(!pipe || pipe->isValid());
    const Reception r = receive(rig.far);
    rig.finish();

    QCOMPARE(r.tokens, QStringList({ "X" }));
    QCOMPARE(rig.log.events, QStringList({ "S5" }));
    QCOMPARE(int(rig.tx.fileRefusal().problem), int(FirmwareFile::NotRegular));
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    QVERIFY(rig.tail.isEmpty());
    if (pipe)
        QVERIFY2(!pipe->openedForReading(), "the named pipe was opened for reading");

    // The refusal belongs to that transfer only: the next file goes out whole.
    const QString next = rig.writeFile("next.bin", content(300));
    QVERIFY(rig.start(next));
    const Reception again = receive(rig.far);
    rig.finish();
    QCOMPARE(again.tokens.last(), QString("Z"));
    QCOMPARE(again.data.left(300), content(300));
    QCOMPARE(int(rig.tx.fileRefusal().problem), int(FirmwareFile::NoProblem));
}

void TestYmodemFaults::cancelByOwner()
{
    Rig rig;
    QVERIFY(rig.ready());
    const QString path = rig.writeFile("fw.bin", content(1000));
    QVERIFY(rig.start(path));

    rig.far.send("C");
    QCOMPARE(rig.far.take(133).size(), 133);
    rig.far.send("\x06" "C");
    QCOMPARE(rig.far.take(133).size(), 133);

    rig.tx.cancelTransfer();
    // The CAN bytes go out at once, well before the outcome.
    QCOMPARE(rig.far.take(5, 5000), Cancel);
    QCOMPARE(rig.log.finals, 0);
    rig.finish();
    QCOMPARE(rig.log.events, QStringList({ "S0", "P12", "S1", "S3" }));
    QCOMPARE(rig.tx.status(), YmodemFileTransmit::StatusCancelled);
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    QVERIFY(rig.tail.isEmpty());

    // The same transmitter serves the next transfer from the start.
    QVERIFY(rig.start(path));
    const Reception r = receive(rig.far);
    rig.finish();
    QCOMPARE(r.tokens.first(), QString("H"));
    QCOMPARE(r.tokens.last(), QString("Z"));
    QCOMPARE(rig.log.events.last(), QString("S2"));
    QCOMPARE(r.data.left(1000), content(1000));
}

void TestYmodemFaults::deviceVanishes()
{
    Rig rig;
    QVERIFY(rig.ready());
    const QString path = rig.writeFile("fw.bin", content(1000));
    QVERIFY(rig.start(path));
    rig.far.send("C");
    QCOMPARE(rig.far.take(133).size(), 133);
    rig.far.send("\x06" "C");
    QCOMPARE(rig.far.take(133).size(), 133);

    // With the default limits silence alone would take 30 s to end it.
    rig.far.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.finals > 0, 10000);
    QCOMPARE(rig.log.events, QStringList({ "S0", "P12", "S1", "S5" }));
    QCOMPARE(rig.tx.portLossReason(), rig.far.device() + " no longer exists");
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");

    // Nothing of the lost transfer lingers: a new device starts from the top.
    FarEnd other;
    QVERIFY(other.isValid());
    rig.tx.setPortName(other.device());
    QVERIFY(rig.start(path));
    const Reception r = receive(other);
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.finals > 1, 10000);
    QCOMPARE(r.tokens.first(), QString("H"));
    QCOMPARE(r.data.left(1000), content(1000));
    QCOMPARE(rig.log.events.last(), QString("S2"));
}

// The session's port is lent to the transfer by a call queued behind the
// follow-up; the device can go in between, and its loss is then told before
// the transmitter listens. The transfer ends at once as that loss, not
// after the receiver's silence with "no answer" (nor on the first write,
// with "the port is not open").
void TestYmodemFaults::lentPortLostBeforeTheTransfer()
{
    Rig rig;
    QVERIFY(rig.ready());
    const QString path = rig.writeFile("fw.bin", content(1000));
    PortLink lent;
    QString error;
    QVERIFY2(lent.open(rig.far.device(), 115200, &error), qPrintable(error));
    QSignalSpy wentAway(&lent, &PortLink::wentAway);
    rig.far.vanish();
    QVERIFY(wentAway.wait(10000));
    QVERIFY(!lent.isOpen());
    QCOMPARE(lent.lossReason(), rig.far.device() + " no longer exists");

    // Short limits: silence would end it as "no answer" within a second.
    rig.tx.setPeriodTicks(4);
    rig.tx.setPeriodLimit(1);
    rig.tx.setFileName(path);
    rig.tx.startTransferOn(&lent);
    rig.finish();
    QCOMPARE(rig.log.events, QStringList({ "S5" }));
    QCOMPARE(rig.tx.portLossReason(), rig.far.device() + " no longer exists");
    QCOMPARE(rig.tx.portError(), QCoreApplication::translate("MainWindow", "串口 %1 已断开").arg(rig.far.device()));

    // Opened again, the link no longer claims a loss.
    FarEnd other;
    QVERIFY(other.isValid());
    QVERIFY2(lent.open(other.device(), 115200, &error), qPrintable(error));
    QCOMPARE(lent.lossReason(), QString());
}

void TestYmodemFaults::passingReadErrors_data()
{
    QTest::addColumn<int>("failuresInRow");
    QTest::newRow("one failed read after every block") << 1;
    QTest::newRow("two in a row after every block") << 2;
    // Another program on the device (screen) takes the bytes first.
    QTest::newRow("five in a row after every block") << 5;
}

// A read that fails while the device is still there ends nothing.
void TestYmodemFaults::passingReadErrors()
{
    QFETCH(int, failuresInRow);
    ReadFailer failer;
    Rig rig;
    QVERIFY(rig.ready());
    const QByteArray data = content(1000);
    // A short period: the sender repeats an unanswered block after 5 polls.
    rig.tx.setPeriodTicks(4);
    QVERIFY(rig.start(rig.writeFile("fw.bin", data)));
    int failures = 0;
    int repeats = 0;
    const Reception r = receive(rig.far, [&](int block) {
        for (int i = 0; i < failuresInRow && failer.port(); ++i) {
            failer.failOnce();
            failures += failer.port()->error() == QSerialPort::ReadError;
        }
        // The receiver stays quiet until the sender repeats the block: it
        // has polled a whole period with the failure standing, and sent on.
        const QByteArray repeat = rig.far.take(133);
        repeats += repeat.size() == 133 && quint8(repeat.at(1)) == quint8(block);
    });
    rig.finish();
    QCOMPARE(failures, 8 * failuresInRow);
    QCOMPARE(repeats, 8);
    QCOMPARE(r.tokens, QStringList({ "H", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "E", "E", "Z" }));
    QCOMPARE(r.data.left(1000), data);
    QCOMPARE(rig.log.events.last(), QString("S2"));
    QCOMPARE(rig.tx.portLossReason(), QString());
    QVERIFY(rig.tail.isEmpty());
}

// A line hung up under the sender (the device node still there, every read
// failing): the device counts as gone, and the transfer ends at the next
// poll with the reason, not after the receiver's silence. (Wake-ups with
// nothing to read on a line that is up are no failure: see above.)
void TestYmodemFaults::readsThatKeepFailing()
{
    if (::geteuid() != 0)
        QSKIP("hanging up a terminal needs root");
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.start(rig.writeFile("fw.bin", content(1000))));
    rig.far.send("C");
    QCOMPARE(rig.far.take(133).size(), 133);
    rig.far.send("\x06" "C");
    QCOMPARE(rig.far.take(133).size(), 133);
    QElapsedTimer clock;
    clock.start();
    const int line = ::open(QFile::encodeName(rig.far.device()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    QCOMPARE(::ioctl(line, TIOCVHANGUP), 0);
    ::close(line);
    QVERIFY(QFile::exists(rig.far.device()));
    rig.finish();
    // The silence would take 5 s before even a repeat.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.log.events, QStringList({ "S0", "P12", "S1", "S5" }));
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    QVERIFY2(rig.tx.portLossReason().startsWith("reading keeps failing"), qPrintable(rig.tx.portLossReason()));
}

void TestYmodemFaults::portCannotOpen()
{
    QTemporaryDir dir;
    YmodemFileTransmit tx;
    tx.setFileName(dir.filePath("fw.bin"));
    tx.setPortName(dir.filePath("no-such-tty"));
    TransmitLog log(tx, dir.filePath("no-such-tty"));
    QVERIFY(!tx.startTransfer());
    QTest::qWait(400);
    QVERIFY(log.events.isEmpty());
    QCOMPARE(tx.status(), YmodemFileTransmit::StatusStart);
}

void TestYmodemFaults::headerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expectedName");

    const QString cyrillic = QString(120, QChar(0x0416)) + ".bin";          // Ж, 2 bytes each
    QString decomposed;                                                     // e + combining acute, 3 bytes
    for (int i = 0; i < 50; ++i)
        decomposed += QStringLiteral("e\u0301");
    QString emoji;                                                          // outside the BMP, 4 bytes
    for (int i = 0; i < 40; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    // One user-visible character longer than the room: a letter with a long
    // run of combining marks. Cut between code points, never to nothing.
    const QString acute(100, QChar(0x0301));                                // 2 bytes each
    const QString enclosing(60, QChar(0x20DD));                             // 3 bytes each
    const QString smiley = QString::fromUcs4(U"\U0001F600", 1);

    // A 1000-byte file leaves 128 - 2 - 4 = 122 bytes for the name.
    QTest::newRow("ascii") << "fw.bin" << QByteArray("fw.bin");
    QTest::newRow("non-ascii that fits") << QStringLiteral("прошивка-ü.bin")
                                         << QStringLiteral("прошивка-ü.bin").toUtf8();
    QTest::newRow("exactly at the limit") << QString(122, 'n') << QByteArray(122, 'n');
    QTest::newRow("one byte over") << QString(123, 'n') << QByteArray(122, 'n');
    QTest::newRow("long cyrillic is cut between letters") << cyrillic << QString(61, QChar(0x0416)).toUtf8();
    QTest::newRow("accents stay with their letter") << decomposed + ".bin" << decomposed.left(80).toUtf8();
    QTest::newRow("surrogate pairs are never split") << emoji + ".bin" << emoji.left(60).toUtf8();
    QTest::newRow("one letter with 100 accents") << "a" + acute + ".bin" << ("a" + acute.left(60)).toUtf8();
    QTest::newRow("one letter with 3-byte marks") << "x" + enclosing + ".bin"
                                                  << ("x" + enclosing.left(40)).toUtf8();
    QTest::newRow("one emoji with 100 accents") << smiley + acute + ".bin" << (smiley + acute.left(59)).toUtf8();
    QTest::newRow("whole letters before an overlong one") << "ok" + ("a" + acute) + ".bin"
                                                         << QByteArray("ok");
}

void TestYmodemFaults::headerName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expectedName);
    if (QTextCodec::codecForLocale()->mibEnum() != 106)
        QSKIP("the expected bytes are written for a UTF-8 locale");

    Rig rig;
    QVERIFY(rig.ready());
    const QByteArray data = content(1000);
    const QString path = rig.writeFile(name, data);
    QVERIFY2(!path.isEmpty(), "file system refused the name");
    QVERIFY(rig.start(path));
    const Reception r = receive(rig.far);
    rig.finish();

    QCOMPARE(r.header, (expectedName + '\0' + "1000" + '\0').leftJustified(128, '\0'));
    // As a receiver reads it: a name that is not empty (an empty one ends the
    // batch), valid in the encoding, within the room left by the size.
    const QByteArray sentName = r.header.left(r.header.indexOf('\0'));
    QVERIFY(!sentName.isEmpty());
    QVERIFY(sentName.size() <= 128 - 2 - 4);
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(sentName.constData(), sentName.size(), &state);
    QCOMPARE(state.invalidChars, 0);
    QCOMPARE(state.remainingChars, 0);
    QCOMPARE(r.tokens.last(), QString("Z"));
    QCOMPARE(rig.log.events.last(), QString("S2"));
    QCOMPARE(r.data.left(1000), data);
    QVERIFY(!rig.log.portOpenAtEnd);
}

QTEST_GUILESS_MAIN(TestYmodemFaults)
#include "tst_ymodemfaults.moc"
