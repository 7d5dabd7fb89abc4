// The simulated module's boot loader: entered with the upgrade request and
// its follow-up, then a YMODEM receiver. Driven by lrzsz's sb (a sender
// written elsewhere) and by hand-made packets for the faults.
#include "protocol/frames.h"
#include "simprocess.h"
#include "upgrade/ymodembytes.h"
#include "upgrade/ymodemfiletransmit.h"
#include "ymodemtestkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString SimExe = QStringLiteral(VANTOR_SIM_EXE);
const QByteArray UpgradeRequest = QByteArray::fromHex("AA55047000000074");
const QByteArray FollowUp("2\n");
const QByteArray C(1, char(YmodemBytes::C));
const QByteArray ACK(1, char(YmodemBytes::ACK));
const QByteArray NAK(1, char(YmodemBytes::NAK));
const QByteArray EOT(1, char(YmodemBytes::EOT));
const QByteArray CAN5(YmodemBytes::CancelSize, char(YmodemBytes::CAN));

// SOH for 128 data bytes, STX for 1024; short data is padded with 1A.
QByteArray packet(int block, QByteArray data, int size = 128)
{
    data = data.leftJustified(size, '\x1A', true);
    QByteArray p;
    p.append(char(size == 1024 ? YmodemBytes::STX : YmodemBytes::SOH));
    p.append(char(quint8(block)));
    p.append(char(quint8(255 - quint8(block))));
    p.append(data);
    // The reference CRC, independent of the one the simulator uses.
    const quint16 crc = YmodemTestKit::referenceCrc(data);
    p.append(char(crc >> 8));
    p.append(char(crc & 0xFF));
    return p;
}

QByteArray headerPacket(const QByteArray &name, const QByteArray &sizeField)
{
    QByteArray data = name + '\0' + sizeField;
    return packet(0, data.leftJustified(128, '\0', true));
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSimBootLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sbTransfersByteIdentical_data();
    void sbTransfersByteIdentical();
    void sbTransferCancelled_data();
    void sbTransferCancelled();
    void windowSequenceWithLateSender();
    void badPacketsAreAskedForAgain_data();
    void badPacketsAreAskedForAgain();
    void refusedTransfersStoreNothing_data();
    void refusedTransfersStoreNothing();
    void namesStayInsideTheFirmwareDirectory_data();
    void namesStayInsideTheFirmwareDirectory();
    void silentSenderIsGivenUp_data();
    void silentSenderIsGivenUp();
    void sizeFieldsTaken_data();
    void sizeFieldsTaken();
    void repeatedEndOfBatchAcknowledged_data();
    void repeatedEndOfBatchAcknowledged();
    void windowSenderSurvivesLostEndOfBatchAck();

private:
    // Starts a simulator storing into a fresh directory and enters the boot
    // loader, up to its first C; null if that failed.
    std::unique_ptr<SimRig> startInBootLoader(const QStringList &extra = {}, int followUpDelayMs = 100);
    // Sends bytes and checks the reply, which must come within timeoutMs.
    bool exchange(SimRig &rig, const QByteArray &send, const QByteArray &reply, int timeoutMs = 5000);
    // The end of a file as a sender does it: EOT twice, the empty header.
    bool endFileAndBatch(SimRig &rig);
    // Runs sb on the simulator's line (which the test must not hold open)
    // and returns its exit code, -1 if it did not finish.
    int runSb(SimRig &rig, const QStringList &arguments);
    bool answersCommands(SimRig &rig);

    QTemporaryDir *workDir = nullptr;
    QString firmwareDir;
};

void TestSimBootLoader::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sb")).isEmpty())
        QFAIL("sb (lrzsz) is needed: install it with tools/deps.sh");
}

std::unique_ptr<SimRig> TestSimBootLoader::startInBootLoader(const QStringList &extra, int followUpDelayMs)
{
    delete workDir;
    workDir = new QTemporaryDir;
    firmwareDir = workDir->filePath(QStringLiteral("firmware"));
    auto rig = std::make_unique<SimRig>(SimExe, QStringList { QStringLiteral("--seed"), QStringLiteral("3"),
                                                              QStringLiteral("--firmware-dir"), firmwareDir,
                                                              QStringLiteral("--boot-timeout"), QStringLiteral("20") }
                                                    + extra);
    if (!rig->ready || !rig->link.send(UpgradeRequest))
        return nullptr;
    QTest::qWait(followUpDelayMs);
    if (!rig->link.send(FollowUp) || rig->link.readAtLeast(1, 5000) != C)
        return nullptr;
    return rig;
}

bool TestSimBootLoader::exchange(SimRig &rig, const QByteArray &send, const QByteArray &reply, int timeoutMs)
{
    if (!send.isEmpty() && !rig.link.send(send))
        return false;
    const QByteArray got = rig.link.readAtLeast(reply.size(), timeoutMs);
    if (got != reply)
        qWarning() << "expected" << reply.toHex(' ') << "got" << got.toHex(' ');
    return got == reply;
}

bool TestSimBootLoader::answersCommands(SimRig &rig)
{
    const QByteArray answer = rig.ask(Frames::commandFrame(0x0A, 0, 0));
    return answer.size() == 6 && quint8(answer.at(0)) == 0x55 && quint8(answer.at(5)) == Frames::xorCheck(answer, 5);
}

bool TestSimBootLoader::endFileAndBatch(SimRig &rig)
{
    return exchange(rig, EOT, NAK) && exchange(rig, EOT, ACK + C) && exchange(rig, packet(0, QByteArray(128, '\0')), ACK);
}

int TestSimBootLoader::runSb(SimRig &rig, const QStringList &arguments)
{
    // sb talks on its standard input and output, as on a terminal line.
    rig.link.close();
    QProcess sb;
    sb.setStandardInputFile(rig.sim.devicePath());
    sb.setStandardOutputFile(rig.sim.devicePath(), QIODevice::Append);
    sb.start(QStringLiteral("sb"), QStringList { QStringLiteral("--ymodem") } + arguments);
    const bool finished = sb.waitForFinished(90000);
    if (!finished)
        sb.kill();
    const int code = finished && sb.exitStatus() == QProcess::NormalExit ? sb.exitCode() : -1;
    if (code != 0)
        qInfo().noquote() << "sb:" << sb.readAllStandardError().right(500);
    // The window's side again, for what follows.
    rig.link.open(rig.sim.devicePath());
    rig.link.readUntilQuiet(300, 3000);
    return code;
}

void TestSimBootLoader::sbTransfersByteIdentical_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("sbOptions");
    QTest::addColumn<QStringList>("simOptions");

    QTest::newRow("empty file") << 0 << QStringList() << QStringList();
    QTest::newRow("one byte") << 1 << QStringList() << QStringList();
    QTest::newRow("exactly one block") << 128 << QStringList() << QStringList();
    QTest::newRow("5000 bytes in 128-byte blocks") << 5000 << QStringList() << QStringList();
    QTest::newRow("70000 bytes in 1024-byte blocks") << 70000 << QStringList { QStringLiteral("-k") } << QStringList();
    // ACK 1 is the header's, ACK n + 1 block n's. sb waits 3 s for the
    // missing ACK instead of its usual 10 s.
    const QStringList shortWait { QStringLiteral("-t"), QStringLiteral("30") };
    QTest::newRow("ACK of the header dropped")
        << 3000 << shortWait << QStringList { QStringLiteral("--drop-ack"), QStringLiteral("1") };
    QTest::newRow("ACK of block 3 dropped")
        << 3000 << shortWait << QStringList { QStringLiteral("--drop-ack"), QStringLiteral("4") };
    QTest::newRow("ACK of the end of file dropped")
        << 300 << shortWait << QStringList { QStringLiteral("--drop-ack"), QStringLiteral("5") };
}

void TestSimBootLoader::sbTransfersByteIdentical()
{
    QFETCH(int, size);
    QFETCH(QStringList, sbOptions);
    QFETCH(QStringList, simOptions);

    const auto rig = startInBootLoader(simOptions);
    QVERIFY(rig);

    QTemporaryDir sourceDir;
    const QString source = sourceDir.filePath(QStringLiteral("vantor-fw.bin"));
    const QByteArray content = seededRandomBytes(size, quint32(size) + 11);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(size));
    }

    QCOMPARE(runSb(*rig, sbOptions + QStringList { source }), 0);

    QCOMPARE(entries(firmwareDir), QStringList { QStringLiteral("vantor-fw.bin") });
    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("vantor-fw.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);

    QVERIFY(answersCommands(*rig));
}

void TestSimBootLoader::sbTransferCancelled_data()
{
    QTest::addColumn<QString>("block");
    QTest::newRow("at the header") << QStringLiteral("0");
    QTest::newRow("at block 2") << QStringLiteral("2");
}

void TestSimBootLoader::sbTransferCancelled()
{
    QFETCH(QString, block);
    const auto rig = startInBootLoader({ QStringLiteral("--cancel-at"), block });
    QVERIFY(rig);

    QTemporaryDir sourceDir;
    const QString source = sourceDir.filePath(QStringLiteral("fw.bin"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seededRandomBytes(2000, 5));
    }
    const int code = runSb(*rig, { source });
    QVERIFY(code > 0);
    QCOMPARE(entries(firmwareDir), QStringList());

    QVERIFY(answersCommands(*rig));
}

void TestSimBootLoader::windowSequenceWithLateSender()
{
    // As the window does it: the follow-up one second after the request; the
    // sender starts when the operator clicks, here 3.5 s later. Meanwhile the
    // boot loader keeps asking with C.
    const auto rig = startInBootLoader({}, 1000);
    QVERIFY(rig);
    const QByteArray waiting = rig->link.readFor(3500);
    QVERIFY2(waiting.count('C') == waiting.size() && waiting.size() >= 2 && waiting.size() <= 4, waiting.constData());

    const QByteArray content = seededRandomBytes(300, 9);
    QVERIFY(exchange(*rig, headerPacket("upgrade.img", "300"), ACK + C));
    QVERIFY(exchange(*rig, packet(1, content.mid(0, 128)), ACK));
    QVERIFY(exchange(*rig, packet(2, content.mid(128, 128)), ACK));
    QVERIFY(exchange(*rig, packet(3, content.mid(256).leftJustified(128, '\0')), ACK));
    QVERIFY(endFileAndBatch(*rig));

    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("upgrade.img")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
    QVERIFY(answersCommands(*rig));
}

void TestSimBootLoader::badPacketsAreAskedForAgain_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray good = packet(1, seededRandomBytes(128, 1));
    QByteArray crcError = good;
    crcError[40] = char(crcError.at(40) ^ 0x01);
    QByteArray complement = good;
    complement[2] = char(0x00);
    QTest::newRow("CRC error") << crcError << NAK;
    QTest::newRow("wrong complement") << complement << NAK;
    QTest::newRow("short packet, then silence") << good.left(60) << NAK;
    QTest::newRow("noise before the packet") << QByteArray("\x11\x22\x33") + good << ACK;
    QTest::newRow("block repeated") << good << ACK;
}

void TestSimBootLoader::badPacketsAreAskedForAgain()
{
    QFETCH(QByteArray, bad);
    QFETCH(QByteArray, reply);

    const auto rig = startInBootLoader();
    QVERIFY(rig);

    const QByteArray content = seededRandomBytes(128, 1);
    QVERIFY(exchange(*rig, headerPacket("fw.bin", "128"), ACK + C));
    QVERIFY(exchange(*rig, bad, reply));
    // Then the good block: new (after a NAK) or a repeat (after an ACK).
    QVERIFY(exchange(*rig, packet(1, content), ACK));
    QVERIFY(endFileAndBatch(*rig));

    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("fw.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
}

void TestSimBootLoader::refusedTransfersStoreNothing_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QList<QByteArray>>("steps"); // sent after the header, each answered as listed
    QTest::addColumn<QList<QByteArray>>("replies");

    const QByteArray block = seededRandomBytes(128, 2);
    QTest::newRow("block out of sequence")
        << headerPacket("fw.bin", "300") << QList<QByteArray> { packet(2, block) } << QList<QByteArray> { CAN5 };
    QTest::newRow("file shorter than announced")
        << headerPacket("fw.bin", "300") << QList<QByteArray> { packet(1, block), packet(2, block), EOT, EOT }
        << QList<QByteArray> { ACK, ACK, NAK, CAN5 };
    QTest::newRow("more blocks than announced")
        << headerPacket("fw.bin", "100") << QList<QByteArray> { packet(1, block), packet(2, block) }
        << QList<QByteArray> { ACK, CAN5 };
    QTest::newRow("announced size too large")
        << headerPacket("fw.bin", "999999999999") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("name '..'") << headerPacket("..", "10") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("name 'dir/..'") << headerPacket("dir/..", "10") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("name ending in '/'") << headerPacket("dir/", "10") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("control character in the name")
        << headerPacket("fw\x01.bin", "10") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("name not in the local encoding")
        << headerPacket("fw\xff\xfe.bin", "10") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("header without end of name")
        << packet(0, QByteArray(128, 'x')) << QList<QByteArray>() << QList<QByteArray>();
    // The size field: digits, optionally followed by a blank and more fields.
    QTest::newRow("negative size") << headerPacket("fw.bin", "-5") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("size with a plus sign") << headerPacket("fw.bin", "+300") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("blank before the size") << headerPacket("fw.bin", " 300") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("letters after the size") << headerPacket("fw.bin", "300abc") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("hexadecimal size") << headerPacket("fw.bin", "0x12C") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("size beyond 64 bits")
        << headerPacket("fw.bin", "184467440737095516160") << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("size of 17 digits beyond the limit")
        << headerPacket("fw.bin", "00000000067108865") << QList<QByteArray>() << QList<QByteArray>();
}

void TestSimBootLoader::refusedTransfersStoreNothing()
{
    QFETCH(QByteArray, header);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<QByteArray>, replies);

    const auto rig = startInBootLoader();
    QVERIFY(rig);

    // A refused header is cancelled at once; an accepted one gets ACK C and
    // the refusal comes with a later step.
    if (steps.isEmpty()) {
        QVERIFY(exchange(*rig, header, CAN5));
    } else {
        QVERIFY(exchange(*rig, header, ACK + C));
        for (int i = 0; i < steps.size(); ++i)
            QVERIFY2(exchange(*rig, steps.at(i), replies.at(i)), QByteArray::number(i).constData());
    }
    QCOMPARE(rig->link.readFor(300).toHex(' '), QByteArray());
    QCOMPARE(entries(firmwareDir), QStringList());
    QVERIFY(entries(workDir->path()) == QStringList { QStringLiteral("firmware") });
    QVERIFY(answersCommands(*rig));
}

void TestSimBootLoader::namesStayInsideTheFirmwareDirectory_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("plantLink");

    QTest::newRow("parent directory") << QByteArray("../escape.bin") << QStringLiteral("escape.bin") << false;
    QTest::newRow("absolute path") << QByteArray("/tmp/elsewhere/abs.bin") << QStringLiteral("abs.bin") << false;
    QTest::newRow("backslash path") << QByteArray("C:\\fw\\win.bin") << QStringLiteral("win.bin") << false;
    QTest::newRow("non-ASCII name") << QByteArray("pr\xc3\xb8ve.bin") << QStringLiteral("pr\u00f8ve.bin") << false;
    QTest::newRow("a link of that name points outside") << QByteArray("fw.bin") << QStringLiteral("fw.bin") << true;
}

void TestSimBootLoader::namesStayInsideTheFirmwareDirectory()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, stored);
    QFETCH(bool, plantLink);

    const auto rig = startInBootLoader();
    QVERIFY(rig);

    const QString outside = workDir->filePath(QStringLiteral("outside.bin"));
    if (plantLink) {
        QFile target(outside);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("untouched");
        target.close();
        QVERIFY(QFile::link(outside, QDir(firmwareDir).filePath(stored)));
    }

    const QByteArray content = seededRandomBytes(200, 4);
    QVERIFY(exchange(*rig, headerPacket(name, "200"), ACK + C));
    QVERIFY(exchange(*rig, packet(1, content.left(128)), ACK));
    QVERIFY(exchange(*rig, packet(2, content.mid(128)), ACK));
    QVERIFY(endFileAndBatch(*rig));

    QCOMPARE(entries(firmwareDir), QStringList { stored });
    const QFileInfo info(QDir(firmwareDir).filePath(stored));
    QVERIFY(info.isFile() && !info.isSymLink());
    QFile file(info.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QStringList expectedAround { QStringLiteral("firmware") };
    if (plantLink) {
        expectedAround << QStringLiteral("outside.bin");
        QFile target(outside);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("untouched"));
    }
    QCOMPARE(entries(workDir->path()), expectedAround);
}

void TestSimBootLoader::silentSenderIsGivenUp_data()
{
    QTest::addColumn<bool>("afterHeader");
    QTest::addColumn<QByteArray>("keepAlive"); // sent over and over while it should give up

    QByteArray badCrc = packet(2, seededRandomBytes(128, 6));
    badCrc[70] = char(badCrc.at(70) ^ 0x20);
    QByteArray badHeader = headerPacket("fw.bin", "500");
    badHeader[132] = char(badHeader.at(132) ^ 0x01);
    QTest::newRow("sender never starts") << false << QByteArray();
    QTest::newRow("sender stops after the header") << true << QByteArray();
    QTest::newRow("only headers with a bad CRC come") << false << badHeader;
    QTest::newRow("only lone EOTs come") << false << EOT;
    QTest::newRow("after block 1, packets with a bad CRC") << true << badCrc;
    QTest::newRow("after block 1, block 1 again and again") << true << packet(1, seededRandomBytes(128, 3));
    QTest::newRow("after block 1, noise") << true << QByteArray("\x11\x22\x33\x44");
}

void TestSimBootLoader::silentSenderIsGivenUp()
{
    QFETCH(bool, afterHeader);
    QFETCH(QByteArray, keepAlive);
    const auto rig = startInBootLoader({ QStringLiteral("--boot-timeout"), QStringLiteral("2") });
    QVERIFY(rig);

    if (afterHeader) {
        QVERIFY(exchange(*rig, headerPacket("fw.bin", "500"), ACK + C));
        QVERIFY(exchange(*rig, packet(1, seededRandomBytes(128, 3)), ACK));
    }
    // Whatever keeps coming, the give-up time bounds the session: after a
    // header it ends with a cancel, before one it just stops asking. The
    // session's end is seen in the trace; 4.5 s is only the cap.
    QByteArray heard;
    QElapsedTimer clock;
    clock.start();
    auto ended = [&] { return rig->sim.trace().contains(QStringLiteral("back to normal mode")); };
    while (clock.elapsed() < 4500 && !heard.contains(CAN5) && !ended()) {
        if (!keepAlive.isEmpty())
            QVERIFY(rig->link.send(keepAlive));
        heard += rig->link.readFor(250);
    }
    if (afterHeader) {
        QVERIFY2(heard.contains(CAN5), heard.toHex(' ').constData());
    } else {
        // Nothing to cancel: at most a C while the line is quiet, and a NAK
        // for each bad packet.
        QVERIFY2(heard.count('C') <= 3 && heard.count('C') + heard.count(NAK) == heard.size(),
                 heard.toHex(' ').constData());
    }
    rig->link.readUntilQuiet(300, 3000);
    QCOMPARE(entries(firmwareDir), QStringList());
    QVERIFY(answersCommands(*rig));
    QVERIFY(rig->sim.trace().contains(QStringLiteral("back to normal mode")));
}

void TestSimBootLoader::sizeFieldsTaken_data()
{
    QTest::addColumn<QByteArray>("sizeField");
    QTest::addColumn<int>("size");

    QTest::newRow("plain") << QByteArray("300") << 300;
    QTest::newRow("leading zeros, more than 16 digits") << QByteArray("0000000000000000099") << 99;
    QTest::newRow("followed by time, mode and serial") << QByteArray("300 14251712137 100644 0") << 300;
    QTest::newRow("followed by a blank") << QByteArray("129 ") << 129;
}

void TestSimBootLoader::sizeFieldsTaken()
{
    QFETCH(QByteArray, sizeField);
    QFETCH(int, size);

    const auto rig = startInBootLoader();
    QVERIFY(rig);
    const QByteArray content = seededRandomBytes(size, 12);
    QVERIFY(exchange(*rig, headerPacket("fw.bin", sizeField), ACK + C));
    for (int block = 0; block * 128 < size; ++block)
        QVERIFY(exchange(*rig, packet(block + 1, content.mid(block * 128, 128)), ACK));
    QVERIFY(endFileAndBatch(*rig));

    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("fw.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
}

void TestSimBootLoader::repeatedEndOfBatchAcknowledged_data()
{
    QTest::addColumn<int>("repeats"); // end-of-batch headers sent after the first

    QTest::newRow("sent once more") << 1;
    QTest::newRow("sent three times more") << 3;
}

void TestSimBootLoader::repeatedEndOfBatchAcknowledged()
{
    QFETCH(int, repeats);

    // A 100-byte file: ACK 1 is the header's, 2 block 1's, 3 the EOT's, 4 the
    // end of batch's, which is lost.
    const auto rig = startInBootLoader({ QStringLiteral("--drop-ack"), QStringLiteral("4") });
    QVERIFY(rig);
    const QByteArray content = seededRandomBytes(100, 21);
    const QByteArray batchEnd = packet(0, QByteArray(128, '\0'));
    QVERIFY(exchange(*rig, headerPacket("fw.bin", "100"), ACK + C));
    QVERIFY(exchange(*rig, packet(1, content), ACK));
    QVERIFY(exchange(*rig, EOT, NAK));
    QVERIFY(exchange(*rig, EOT, ACK + C));

    // The first end-of-batch header goes unanswered (its ACK is dropped);
    // every repeat gets an ACK of its own.
    QByteArray heard;
    for (int i = 0; i <= repeats; ++i) {
        QVERIFY(rig->link.send(batchEnd));
        heard += rig->link.readFor(600);
    }
    QCOMPARE(heard.toHex(' '), QByteArray(repeats, ACK.at(0)).toHex(' '));

    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("fw.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
    // In normal mode all the while: commands are answered.
    QVERIFY(answersCommands(*rig));
    QVERIFY(rig->sim.trace().contains(QStringLiteral("back to normal mode")));
}

void TestSimBootLoader::windowSenderSurvivesLostEndOfBatchAck()
{
    // The window's sender hears no ACK for its end-of-batch header and sends
    // it again after its silence period; the module, back in normal mode by
    // then, acknowledges it, and the upgrade that stored the file succeeds.
    // A 300-byte file: ACK 1 is the header's, 2-4 the blocks', 5 the EOT's,
    // 6 the end of batch's.
    const auto rig = startInBootLoader({ QStringLiteral("--drop-ack"), QStringLiteral("6") });
    QVERIFY(rig);
    rig->link.close();

    QTemporaryDir sourceDir;
    const QString source = sourceDir.filePath(QStringLiteral("vantor-fw.bin"));
    const QByteArray content = seededRandomBytes(300, 31);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    YmodemFileTransmit sender;
    // A resend period of 1 s instead of 5 s: the lost ACK is made up for
    // sooner; the silence limit (6 s) is still far beyond the module's pace.
    sender.setPeriodTicks(99);
    QList<int> outcomes;
    QObject::connect(&sender, &YmodemFileTransmit::transmitStatus, [&outcomes](YmodemFileTransmit::Status status) {
        if (status >= YmodemFileTransmit::StatusDone)
            outcomes << int(status);
    });
    sender.setFileName(source);
    sender.setPortName(rig->sim.devicePath());
    sender.setBaudRate(115200);
    QVERIFY(sender.startTransfer());
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 30000);
    QCOMPARE(outcomes, QList<int> { int(YmodemFileTransmit::StatusDone) });

    QFile stored(QDir(firmwareDir).filePath(QStringLiteral("vantor-fw.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
    QVERIFY(rig->sim.trace().contains(QStringLiteral("end-of-batch header repeated")));
}

QTEST_GUILESS_MAIN(TestSimBootLoader)
#include "tst_simbootloader.moc"
