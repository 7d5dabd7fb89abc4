// corvane-cli on a module on another machine: vantor-sim's pseudo-terminal
// shared by a real ser2net on the loopback, reached through rfc2217:// and
// tcp://, compared with the same commands on the local line.
#include "cliprocess.h"
#include "freezingrelay.h"
#include "networkcase.h"
#include "ser2netprocess.h"
#include "simprocess.h"
#include "protocol/commandframes.h"
#include "../bench/pacedline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Both paths are macros that must expand to string literals, since QStringLiteral takes nothing
// else. The build has to define them.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

QStringList simArguments(const QStringList &extra = {})
{
    return sceneSimArguments(extra);
}

// The device's output speed as set now, read without taking any byte.
speed_t deviceSpeed(const QString &path)
{
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier. Nothing is read from the descriptor, so the
    // server sharing the device loses no byte.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return speed_t(0);
    termios tio {};
    // cfgetospeed gives a termios code, not a number of bauds, so callers compare with B9600 or
    // B115200. A failed open or tcgetattr gives 0, which matches neither and so fails their check.
    const speed_t speed = tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : speed_t(0);
    ::close(fd);
    return speed;
}
} // namespace

// Runs the real client against a simulated module behind a real ser2net. The simulator starts
// first in these tests because the server needs its device path, and the server's ports then make
// up the name given to the client. What the module got is read from the simulator's trace. The
// exit codes expected here are 0 for done, 2 for refused arguments, 3 for a port that could not be
// opened, 4 for a module that never answered and 6 for a link lost in use.
class TestNetworkCli : public QObject
{
    Q_OBJECT

private slots:
    void commandTable_data();
    void commandTable();
    void pacedUpgradesInARow();
    void baudRateReachesTheDevice();
    void unreachable_data();
    void unreachable();
    void serverGoneMidCommand_data();
    void serverGoneMidCommand();
    void upgradeAfterServerKilledMidFile();
    void moduleSilentFromTheStartIsNoLostLink();
    void rangingStoppedWhenServerReturns_data();
    void rangingStoppedWhenServerReturns();
    void sendWithoutListenIsDelivered_data();
    void sendWithoutListenIsDelivered();
    void waitsForServerThatComesLater();
    void badNamesRefusedClearly_data();
    void badNamesRefusedClearly();
    void rawNameOnTelnetPortRefused();
};

void TestNetworkCli::commandTable_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("arguments");
    // Answers that depend on timing are compared by what the module received only.
    QTest::addColumn<bool>("sameAnswers");

    // The first of each pair is the row's label and also the key tested in the loop below.
    // Relabelling range-continuous or designate would switch on the comparison of their timed
    // answers. Twelve commands under two schemes make 24 rows.
    const QList<QPair<QString, QStringList>> commands {
        { "standby", { "standby" } },
        { "selfcheck", { "selfcheck" } },
        { "stop", { "stop" } },
        { "shots", { "shots" } },
        { "range", { "range" } },
        { "range --last", { "range", "--last" } },
        { "range-continuous", { "range-continuous", "5", "--for", "1" } },
        { "designate", { "designate", "9", "1" } },
        { "gate", { "gate", "1000" } },
        { "code-read", { "code-read", "16" } },
        { "code-set", { "code-set", "9", "40.05" } },
        { "send", { "send", "55 0A 00 00 5F", "--listen", "0.5" } },
    };
    for (const QString &scheme : { QStringLiteral("rfc2217"), QStringLiteral("tcp") }) {
        for (const auto &command : commands) {
            const bool timed = command.first == "range-continuous" || command.first == "designate";
            QTest::newRow(qPrintable(scheme + ": " + command.first)) << scheme << command.second << !timed;
        }
    }
}

void TestNetworkCli::commandTable()
{
    QFETCH(QString, scheme);
    QFETCH(QStringList, arguments);
    QFETCH(bool, sameAnswers);

    SimProcess farSim;
    QVERIFY(farSim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(farSim.devicePath()), qPrintable(ser2net.output()));
    // The name can only be formed once the server runs, because its ports are taken from the
    // started process.
    const QString name = scheme == "rfc2217" ? ser2net.rfc2217Name() : ser2net.rawName();
    QString difference;
    QVERIFY2(sameAsLocal(Cli, Sim, arguments, name, {}, farSim, sameAnswers, &difference), qPrintable(difference));
}

void TestNetworkCli::pacedUpgradesInARow()
{
    // Behind a line at a cable's pace, ser2net still holds bytes for the
    // device when the client's next step comes: fifteen upgrades in a row,
    // each stored whole, each transfer started by the boot loader's first C.
    QTemporaryDir dir;
    const QString stored = dir.filePath("stored");
    QVERIFY(QDir().mkpath(stored));
    QByteArray firmware;
    // 7 is odd, so each run of 256 bytes holds every value once: i = 73 gives 511, which is 0xFF
    // after the mask. The i / 256 term shifts each run by one (i = 0 gives 0, i = 256 gives 1793,
    // so 1), and a lost or repeated stretch shows in the comparison. 3000 is no multiple of 128 or
    // 1024, so the last YMODEM block is padded and the padding must not end up in the stored file.
    for (int i = 0; i < 3000; ++i)
        firmware.append(char((i * 7 + i / 256) & 0xFF)); // 0xFF too, doubled by telnet
    const QString path = dir.filePath("fw.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    // Closed before any client starts, so that the buffered bytes are on disk when another process
    // reads them.
    file.close();

    QString missing;
    const QString pacedLine = findPacedLine(&missing);
    QProcess pacer;
    SimProcess sim;
    QString device;
    // Without the pacing program the upgrades still run, directly on the simulator's own device.
    // The log then says why the slow line was left out.
    if (pacedLine.isEmpty()) {
        qInfo("the line is not paced: %s", qPrintable(missing));
        QVERIFY(sim.start(Sim, simArguments({ "--firmware-dir", stored })));
        device = sim.devicePath();
    } else {
        const QString near = dir.filePath("near"), far = dir.filePath("far");
        // The pacer stands between two device names: the simulator opens far and ser2net opens
        // near, so every byte between them crosses the paced line.
        pacer.start(pacedLine, { "--baud", "115200", near, far });
        QVERIFY(pacer.waitForStarted());
        // Both names must exist before anything opens them. canonicalFilePath below also returns
        // an empty string for a file that is not there yet.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(near) && QFileInfo::exists(far), 10000);
        QVERIFY(sim.start(Sim, simArguments({ "--device", far, "--baud", "115200", "--firmware-dir", stored })));
        device = QFileInfo(near).canonicalFilePath();
    }
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(device), qPrintable(ser2net.output()));

    constexpr int Upgrades = 15;
    for (int i = 1; i <= Upgrades; ++i) {
        const CliResult result = runCliProcess(Cli, { "--port", ser2net.rfc2217Name(), "upgrade", path }, 60000);
        QVERIFY2(result.exitCode == 0, qPrintable(QStringLiteral("upgrade %1: %2").arg(i).arg(result.err)));
        QFile received(QDir(stored).filePath("fw.bin"));
        QVERIFY2(received.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("upgrade %1").arg(i)));
        QVERIFY2(received.readAll() == firmware, qPrintable(QStringLiteral("upgrade %1").arg(i)));
        // Removed after each round, so that the next upgrade cannot pass on the file stored by the
        // one before. remove() closes the file first.
        received.remove();
    }
    // Each boot loader asked once: a C not read would be followed by its
    // next one a second later, before the header.
    const QStringList sessions = sim.trace().split("YMODEM receiver started").mid(1);
    QCOMPARE(sessions.size(), Upgrades);
    for (const QString &session : sessions) {
        // If no header block was traced, indexOf gives -1 and left(-1) returns the whole piece, so
        // the contains() test below is what catches a missing header.
        const QString beforeHeader = session.left(session.indexOf("block 0,"));
        QVERIFY2(session.contains("block 0,") && beforeHeader.count("| C: ") == 1, qPrintable(beforeHeader));
    }
    // Ended by request here, because the QProcess destructor would kill it outright. In the
    // unpaced case it was never started and this is skipped.
    if (pacer.state() == QProcess::Running) {
        pacer.terminate();
        pacer.waitForFinished(5000);
    }
}

void TestNetworkCli::baudRateReachesTheDevice()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    // The server opens the device at 115200; the client asks for 9600.
    QVERIFY2(ser2net.start(sim.devicePath(), "115200n81"), qPrintable(ser2net.output()));
    QProcess cli;
    // Three seconds of ranging keep the client connected while the test looks at the device's
    // speed.
    cli.start(Cli, { "--port", ser2net.rfc2217Name(), "--baud", "9600", "range-continuous", "1", "--for", "3" });
    QVERIFY(cli.waitForStarted());
    // Once the ranging command has arrived, the client's line settings have gone before it and the
    // speed can be read. The last byte of such a frame is the XOR of the others: 55 ^ 03 = 56, 56
    // ^ 01 = 57, 57 ^ 00 = 57.
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim.trace()).contains("55 03 01 00 57"), 10000);
    QCOMPARE(deviceSpeed(sim.devicePath()), speed_t(B9600));
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 0);
    // Through raw TCP the server's setting stays (--baud is refused there).
    QProcess raw;
    raw.start(Cli, { "--port", ser2net.rawName(), "range-continuous", "1", "--for", "3" });
    QVERIFY(raw.waitForStarted());
    // The trace still holds the first client's command, so the wait is for a second one. Waiting
    // for mere presence would succeed at once.
    QTRY_COMPARE_WITH_TIMEOUT(moduleReceived(sim.trace()).count("55 03 01 00 57"), 2, 10000);
    QCOMPARE(deviceSpeed(sim.devicePath()), speed_t(B115200));
    QVERIFY(raw.waitForFinished(20000));
}

void TestNetworkCli::unreachable_data()
{
    QTest::addColumn<QString>("name"); // %1: a port where a server closes every connection at once
    QTest::addColumn<QString>("message");
    // The port is filled in here, so the name has no %1 left and the test body leaves it alone.
    // Nothing should be listening there, and the connection is refused.
    QTest::newRow("connection refused") << QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netProcess::freePort())
                                        << "connection refused";
    // The .invalid top-level domain is reserved and never resolves, so this row needs no network.
    QTest::newRow("unknown host") << "tcp://station-9.invalid:2000" << "host not found: station-9.invalid";
    QTest::newRow("server closes at once") << "rfc2217://127.0.0.1:%1" << "in use by another client";
    QTest::newRow("server closes at once, raw") << "tcp://127.0.0.1:%1" << "in use by another client";
    QTest::newRow("malformed: no host") << "rfc2217://" << "no host and port";
    QTest::newRow("malformed: no port") << "tcp://host" << "no TCP port";
    QTest::newRow("malformed: port") << "tcp://host:99999" << "from 1 to 65535";
    QTest::newRow("malformed: bracket") << "rfc2217://[::1" << "no closing ']'";
}

void TestNetworkCli::unreachable()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Listens in every row on a port the system picks, but only the rows whose name holds %1 are
    // pointed at it.
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost));
    connect(&closer, &QTcpServer::newConnection, &closer, [&closer] {
        // One newConnection signal may stand for several waiting connections, so all of them are
        // taken and closed.
        while (QTcpSocket *socket = closer.nextPendingConnection())
            socket->close();
    });
    if (name.contains("%1"))
        name = name.arg(closer.serverPort());

    QProcess cli;
    QElapsedTimer clock;
    clock.start();
    // The 20 s timeout is well over the 6 s allowed below, so a client that sat it out instead of
    // reporting the failure would fail the test.
    cli.start(Cli, { "--port", name, "--timeout", "20", "shots" });
    QVERIFY(cli.waitForStarted());
    // The event loop runs meanwhile, so the closing server answers.
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 20000);
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(cli.exitCode(), 3);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    // Exactly one line of error text is allowed, and it repeats the port name as given, even a
    // malformed one.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("corvane-cli: cannot open " + name + ": "), qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
}

void TestNetworkCli::rangingStoppedWhenServerReturns_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("server back after 2 s") << true;
    QTest::newRow("server never back") << false;
}

// With --wait, continuous ranging that lost its server waits for it, so
// that the module, which never heard the link go, is stopped.
void TestNetworkCli::rangingStoppedWhenServerReturns()
{
    QFETCH(bool, comesBack);
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString name = ser2net.rfc2217Name();
    QProcess cli;
    // The 60 s of ranging outlast the outage, so the command cannot end by itself before the loss
    // is noticed. The wait is 15 s where the server returns after about 2 s, and 3 s where it
    // never does.
    cli.start(Cli, { "--port", name, "--wait", comesBack ? "15" : "3", "range-continuous", "5", "--for", "60" });
    QVERIFY(cli.waitForStarted());
    // Three answers show that the stream is running, so the stop below cuts an active ranging and
    // not the start of one.
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    ser2net.stop();
    QByteArray err;
    // Each poll drains the pipe and appends to err, because the message may arrive in pieces and
    // the checks after the exit need the whole text.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("waiting up to"), 15000);
    QCOMPARE(cli.state(), QProcess::Running);
    if (comesBack) {
        QTest::qWait(2000);
        QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    }
    QVERIFY(cli.waitForFinished(30000));
    err += cli.readAllStandardError();
    // The exit code is 6 in both rows: getting the stop through afterwards does not turn the
    // broken ranging into a success.
    QCOMPARE(cli.exitCode(), 6);
    const QString stop = traceFrameText(CommandFrames::stop());
    if (comesBack) {
        QVERIFY2(err.contains("stop was sent once it was back, and answered"), err.constData());
        // The stop has to be the last frame the module received, which also shows that the client
        // did not resume ranging after the reconnect.
        QCOMPARE(moduleReceived(sim.trace()).last(), stop);
        QVERIFY(sim.trace().contains("continuous ranging stopped"));
    } else {
        QVERIFY2(err.contains("did not come back within 3 s; the module may still be ranging with emission"),
                 err.constData());
        QVERIFY(!moduleReceived(sim.trace()).contains(stop));
    }
}

void TestNetworkCli::sendWithoutListenIsDelivered_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("tcp") << false;
}

void TestNetworkCli::sendWithoutListenIsDelivered()
{
    // The command ends right after its write: the close must not lose it.
    QFETCH(bool, rfc2217);
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString name = rfc2217 ? ser2net.rfc2217Name() : ser2net.rawName();
    constexpr int Sends = 40;
    for (int i = 0; i < Sends; ++i) {
        const CliResult sent = runCliProcess(Cli, { "--port", name, "send", "55 0A 00 00 5F" }, 15000);
        QCOMPARE(sent.exitCode, 0);
    }
    // The client may exit while its last bytes are still on their way through the server, so the
    // count is polled. One lost command out of the 40 keeps it from ever reaching the total.
    QTRY_COMPARE_WITH_TIMEOUT(moduleReceived(sim.trace()).count("55 0A 00 00 5F"), Sends, 5000);
}

void TestNetworkCli::waitsForServerThatComesLater()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    // Started once for its port numbers, which a restart keeps.
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    ser2net.stop();
    QProcess cli;
    cli.start(Cli, { "--port", ser2net.rfc2217Name(), "--wait", "10", "range" });
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("waiting up to 10 s for"), 5000);
    // The server stays away for 3 s, well inside the 10 s wait, and the client must still be
    // running afterwards. Unlike a link lost in use, a server that was only late leads to exit
    // code 0.
    QTest::qWait(3000);
    QCOMPARE(cli.state(), QProcess::Running);
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    QVERIFY(cli.waitForFinished(15000));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(cli.readAllStandardOutput()).contains("distance 300 m"));

    // A server that never comes: the wait ends with the reason.
    ser2net.stop();
    const CliResult late = runCliProcess(Cli, { "--port", ser2net.rfc2217Name(), "--wait", "2", "range" }, 15000);
    // A wait that runs out gives the same code as a port that could not be opened at once,
    // together with the last reason.
    QCOMPARE(late.exitCode, 3);
    QVERIFY2(late.err.contains("connection refused"), qPrintable(late.err));
}

void TestNetworkCli::badNamesRefusedClearly_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    const QString huge = "tcp://" + QString(100000, 'a') + ":1";
    QTest::newRow("huge name") << QStringList { "--port", huge }
        << "corvane-cli: the port name is too long (100008 characters, at most 4096): " + huge.left(40) + "…";
    QTest::newRow("leading blank") << QStringList { "--port", " tcp://127.0.0.1:1" }
        << "corvane-cli: the port name ' tcp://127.0.0.1:1' begins or ends with a blank";
    QTest::newRow("scheme without slashes") << QStringList { "--port", "rfc2217:127.0.0.1:80" }
        << "corvane-cli: 'rfc2217:127.0.0.1:80' is no port name: a network port is named rfc2217://HOST:PORT";
    QTest::newRow("baud on raw tcp") << QStringList { "--port", "tcp://127.0.0.1:1", "--baud", "9600" }
        << "corvane-cli: --baud does not apply to a tcp:// port: the station's configuration sets its line (an "
           "rfc2217:// port takes the baud rate)";
}

void TestNetworkCli::badNamesRefusedClearly()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    // No server is started for these rows: the name or option has to be refused from its text
    // alone, before any connection is tried.
    const CliResult result = runCliProcess(Cli, options + QStringList { "standby" }, 15000);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.errLines(), QStringList { said + " (see corvane-cli --help)" });
}

void TestNetworkCli::rawNameOnTelnetPortRefused()
{
    // tcp:// at ser2net's telnet port: its negotiation would be taken as the
    // module's bytes, and the module's 0xFF as telnet.
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(ser2net.rfc2217Port());
    // 255 is 0xFF, the byte telnet uses as its escape, so this value is one that a raw connection
    // to a telnet port could not carry unchanged.
    const CliResult result = runCliProcess(Cli, { "--port", "tcp://" + endpoint, "gate", "255" }, 15000);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("%1 is a telnet (RFC 2217) port, not a raw TCP one: name it "
                                                "rfc2217://%1").arg(endpoint)), qPrintable(result.err));
    // The refusal must come before the command is written, so the module has received nothing at
    // all.
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
}

void TestNetworkCli::serverGoneMidCommand_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("upgrade"); // else continuous ranging
    QTest::addColumn<bool>("freezes"); // hangs without closing, instead of stopping
    QTest::addColumn<QString>("reason");
    // The reason depends on what the client can notice. A stopped server closes the connection; a
    // frozen one keeps it open, so over rfc2217 its own missing replies give it away, and over tcp
    // only the module's silence does.
    const QString closed = "the connection to";
    const QString unanswered = "the server has not answered for 7 s";
    const QString silent = "nothing came back for 7 s while the module had to answer";
    QTest::newRow("ranging, stopped, rfc2217") << "rfc2217" << false << false << closed;
    QTest::newRow("ranging, frozen, tcp") << "tcp" << false << true << silent;
    QTest::newRow("upgrade, stopped, rfc2217") << "rfc2217" << true << false << closed;
    QTest::newRow("upgrade, frozen, rfc2217") << "rfc2217" << true << true << unanswered;
    QTest::newRow("upgrade, frozen, tcp") << "tcp" << true << true << silent;
}

void TestNetworkCli::serverGoneMidCommand()
{
    QFETCH(QString, scheme);
    QFETCH(bool, upgrade);
    QFETCH(bool, freezes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("fw.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Even in YMODEM's larger blocks of 1024 bytes this file takes 196 of them, so a loss at block
    // 3 falls early in the transfer.
    file.write(QByteArray(200000, 'x'));
    file.close();
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({ "--firmware-dir", dir.path() + "/none" })));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    // The relay leads to the server port that fits the scheme. Only the freezing rows connect
    // through it, because stopping ser2net would close the connection instead of leaving it
    // hanging.
    FreezingRelay relay(scheme == "rfc2217" ? ser2net.rfc2217Port() : ser2net.rawPort());
    const QString name = freezes ? relay.name(scheme)
                                 : scheme == "rfc2217" ? ser2net.rfc2217Name() : ser2net.rawName();
    QProcess cli;
    if (upgrade)
        cli.start(Cli, { "--port", name, "upgrade", path });
    else
        cli.start(Cli, { "--port", name, "range-continuous", "5", "--for", "60" });
    QVERIFY(cli.waitForStarted());
    // Mid-stream: blocks stored, or the module answering five times a second.
    if (upgrade)
        QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains("block 3,"), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    if (freezes)
        relay.freeze();
    else
        ser2net.stop();
    // A guard against a hang only: the loss is found within 10 s, far
    // sooner than the transfer's 30 s silence limit or the ranging's end.
    QVERIFY(cli.waitForFinished(15000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 6, qPrintable(err));
    const QString said = "corvane-cli: the port " + name + (upgrade ? " went away during the transfer: " : " went away: ");
    QVERIFY2(err.startsWith(said), qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
    // Left ranging, and said so with the command that stops it.
    if (!upgrade)
        QVERIFY2(err.contains("the module may still be ranging with emission: send stop once the port is back "
                              "(corvane-cli --port " + name + " stop)"),
                 qPrintable(err));
}

// ser2net killed mid-file leaves the boot loader waiting for the rest of
// the file: the next upgrade through the restarted server cancels it first,
// and the new file arrives whole, without waiting for any time limit.
void TestNetworkCli::upgradeAfterServerKilledMidFile()
{
    QTemporaryDir data;
    // Both client runs inherit this variable, so whatever the first one stores under it is there
    // for the second, and the user's own data directory stays out of the test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QTemporaryDir dir;
    QFile first(dir.filePath("fw-first.bin"));
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write(QByteArray(100000, 'x'));
    first.close();
    const QString second = dir.filePath("fw-second.bin");
    QFile secondFile(second);
    QVERIFY(secondFile.open(QIODevice::WriteOnly));
    // The pattern differs from the first file's run of x, so leftovers of the cancelled transfer
    // would show in the comparison.
    QByteArray firmware(20000, Qt::Uninitialized);
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char((i * 7 + i / 256) & 0xff);
    secondFile.write(firmware);
    secondFile.close();
    QDir().mkpath(dir.filePath("store"));
    SimProcess sim;
    // The boot loader's limit of 120 s is far above the 20 s allowed for the second upgrade, so
    // the upgrade cannot succeed just because the old transfer timed out.
    QVERIFY(sim.start(Sim, simArguments({ "--firmware-dir", dir.filePath("store"), "--boot-timeout", "120" })));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString name = ser2net.rfc2217Name();

    QProcess cli;
    cli.start(Cli, { "--port", name, "upgrade", first.fileName() });
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains("block 3,"), 20000);
    ser2net.stop();
    QVERIFY(cli.waitForFinished(15000));
    QCOMPARE(cli.exitCode(), 6);

    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    QElapsedTimer clock;
    clock.start();
    const CliResult result = runCliProcess(Cli, { "--port", name, "upgrade", second }, 60000);
    // Cleared before the checks below, since a failing check returns at once and would leave the
    // variable set for later tests.
    qunsetenv("XDG_DATA_HOME");
    QVERIFY2(result.exitCode == 0, qPrintable(result.err + sim.trace().right(3000)));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QFile stored(dir.filePath("store/fw-second.bin"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == firmware);
    // The trace has to show the cancel itself, so a second upgrade that got through in some other
    // way does not pass.
    QVERIFY2(sim.trace().contains("CAN CAN: the sender cancels"), qPrintable(sim.trace().right(3000)));
}

void TestNetworkCli::moduleSilentFromTheStartIsNoLostLink()
{
    // Over tcp:// a hung server and a silent module look alike: only a
    // module that has answered and then falls silent counts as a lost link.
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({ "--mute" })));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    // Nine seconds are more than the 7 s of silence that count as a lost link elsewhere in these
    // tests. A client that counted from the start would report the port gone, with code 6 instead
    // of 4.
    const CliResult result = runCliProcess(Cli, { "--port", ser2net.rawName(), "range-continuous", "1", "--for", "9" }, 30000);
    QVERIFY2(result.exitCode == 4, qPrintable(result.err));
    QVERIFY2(!result.err.contains("went away"), qPrintable(result.err));
}

// Creates the application object before running the slots. The QTcpServer signals and the polling
// waits above need its event loop.
QTEST_MAIN(TestNetworkCli)
#include "tst_networkcli.moc"
