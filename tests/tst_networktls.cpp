// corvane-cli over TLS: vantor-sim's pseudo-terminal shared by a real
// ser2net inside ssl(...), reached through rfc2217s:// and tls://, with and
// without clientauth, with certificates made by openssl for the test; and
// each mismatch of client, server and certificate ended with its reason.
#include "cliprocess.h"
#include "networkcase.h"
#include "ser2netprocess.h"
#include "simprocess.h"
#include "tlsfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
// Checks corvane-cli as a child process, judging it by its exit code, its output and what the
// simulator saw. Most tests start the simulator, put ser2net on its device, ask ser2net for a port
// name and hand that name to the client with the trust options. The tests of a stalled handshake
// and of an overlong chain put a server of their own in ser2net's place, and the test of key
// secrecy needs none. The certificates are made once for the whole run, while the folder that
// holds the client's pins is emptied before every test row.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

QString endpointOf(const QString &name)
{
    return name.mid(name.indexOf("://") + 3);
}
} // namespace

class TestNetworkTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commands_data();
    void commands();
    void upgradeByteIdentical_data();
    void upgradeByteIdentical();
    void serverKilledAndRestarted();
    void waitsForServerThatComesLater();
    void mismatches_data();
    void mismatches();
    void changedPinRefusedWithBothFingerprints();
    void endlessHandshakeEndsTheOpen();
    void longChainRefused_data();
    void longChainRefused();
    void keyNeverShown();

private:
    // The options that make a client accept the test server and, with clientAuth, be accepted by
    // it. Callers put them between the port name and the command.
    QStringList trustArguments(bool clientAuth) const;

    // Filled by initTestCase(), which QtTest runs before the data functions, so those can already
    // put its paths and fingerprints into their rows.
    TlsFiles files;
    // Its path stays the same for the whole run, as the environment variable set in initTestCase()
    // points at it; only its contents change between rows.
    QTemporaryDir config;
};

// The variable is set in this process and inherited by each client started later, so it must be in
// place before the first test runs one.
void TestNetworkTls::initTestCase()
{
    QString error;
    QVERIFY2(files.create(&error), qPrintable(error));
    // Pins go to a folder of the test's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
}

// Runs before every row, so a certificate pinned in one row can't decide the outcome of another.
// Removing the folder takes the folder itself away too, hence the mkpath() at the same path.
void TestNetworkTls::init()
{
    QDir(config.path()).removeRecursively();
    QDir().mkpath(config.path());
}

QStringList TestNetworkTls::trustArguments(bool clientAuth) const
{
    QStringList arguments { "--tls-ca", files.ca() };
    if (clientAuth)
        arguments << "--tls-cert" << files.clientCert() << "--tls-key" << files.clientKey();
    return arguments;
}

// Crosses two schemes, clientauth off and on, and five commands into 20 rows, with names such as
// "rfc2217s clientauth: range".
void TestNetworkTls::commands_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("clientAuth");
    QTest::addColumn<QStringList>("arguments");
    const QList<QPair<QString, QStringList>> commands {
        { "range", { "range" } },
        { "shots", { "shots" } },
        { "gate", { "gate", "1000" } },
        { "code-set", { "code-set", "9", "40.05" } },
        { "send", { "send", "55 0A 00 00 5F", "--listen", "0.5" } },
    };
    for (const QString &scheme : { QStringLiteral("rfc2217s"), QStringLiteral("tls") }) {
        for (const bool clientAuth : { false, true }) {
            for (const auto &command : commands)
                QTest::newRow(qPrintable(scheme + (clientAuth ? " clientauth: " : ": ") + command.first))
                    << scheme << clientAuth << command.second;
        }
    }
}

// Runs one command through the TLS server and passes if sameAsLocal() finds no difference; what it
// did find becomes the failure message. The client gets its certificate in just those rows where
// the server is given authDir(), so both ends agree on clientauth.
void TestNetworkTls::commands()
{
    QFETCH(QString, scheme);
    QFETCH(bool, clientAuth);
    QFETCH(QStringList, arguments);

    SimProcess farSim;
    QVERIFY(farSim.start(Sim, sceneSimArguments()));
    Ser2netProcess ser2net;
    // The TLS settings go in before start(), and the port names are asked for after it.
    ser2net.useTls(files.serverKey(), files.serverCert(), clientAuth ? files.authDir() : QString());
    QVERIFY2(ser2net.start(farSim.devicePath()), qPrintable(ser2net.output()));
    const QString name = scheme == "rfc2217s" ? ser2net.rfc2217sName() : ser2net.tlsName();
    QString difference;
    QVERIFY2(sameAsLocal(Cli, Sim, arguments, name, trustArguments(clientAuth), farSim, true, &difference),
             qPrintable(difference));
}

void TestNetworkTls::upgradeByteIdentical_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("clientAuth");
    QTest::newRow("rfc2217s") << "rfc2217s" << false;
    QTest::newRow("rfc2217s clientauth") << "rfc2217s" << true;
    QTest::newRow("tls clientauth") << "tls" << true;
}

// Sends a file through the upgrade command and compares what the simulator stored, under the same
// file name, with what was sent. Exit code 0 is checked first, so a failed transfer is reported
// with the client's own message and not as a difference of bytes.
void TestNetworkTls::upgradeByteIdentical()
{
    QFETCH(QString, scheme);
    QFETCH(bool, clientAuth);
    QTemporaryDir dir;
    const QString stored = dir.filePath("stored");
    QVERIFY(QDir().mkpath(stored));
    // 64 KiB with every byte value, 0xFF too (doubled by telnet inside TLS).
    QByteArray firmware(64 * 1024, Qt::Uninitialized);
    // As 7 is odd, i * 7 takes all 256 values within each 256 bytes; byte 73, for one, is 511 &
    // 0xFF = 0xFF. The i / 256 part shifts each block by one (byte 0 is 0, byte 256 is 1), so no
    // two of the 256 blocks are alike and a lost, repeated or swapped block shows up in the
    // comparison.
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char((i * 7 + i / 256) & 0xFF);
    const QString path = dir.filePath("fw.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    // Closing writes out what is still buffered; the client, another process, must find the whole
    // file.
    file.close();
    SimProcess sim;
    QVERIFY(sim.start(Sim, sceneSimArguments({ "--firmware-dir", stored })));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.serverCert(), clientAuth ? files.authDir() : QString());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString name = scheme == "rfc2217s" ? ser2net.rfc2217sName() : ser2net.tlsName();
    const CliResult result = runCliProcess(Cli, QStringList { "--port", name } + trustArguments(clientAuth)
                                               + QStringList { "upgrade", path }, 120000);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QFile received(QDir(stored).filePath("fw.bin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QVERIFY(received.readAll() == firmware);
}

// Takes the server away in the middle of a running command, expects exit code 6 with the port
// named, then brings the server back and runs a new command.
void TestNetworkTls::serverKilledAndRestarted()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, sceneSimArguments()));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.serverCert());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString name = ser2net.rfc2217sName();
    QProcess cli;
    // The command is asked to run for 60 s, longer than the 10 s and 15 s waits below together, so
    // an exit within them comes from the lost server and not from the command reaching its end.
    cli.start(Cli, QStringList { "--port", name } + trustArguments(false)
                       + QStringList { "range-continuous", "5", "--for", "60" });
    QVERIFY(cli.waitForStarted());
    // Three of these in the simulator's trace show that measuring is well under way, so the stop
    // below hits an open connection and not the opening of one.
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    ser2net.stop();
    // A guard against a hang only.
    QVERIFY(cli.waitForFinished(15000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 6, qPrintable(err));
    QVERIFY2(err.startsWith("corvane-cli: the port " + name + " went away: "), qPrintable(err));

    // Back under the same name: the next command works.
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    // The name was taken before the stop, so this also relies on ser2net coming back on the same
    // port.
    const CliResult again = runCliProcess(Cli, QStringList { "--port", name } + trustArguments(false) + QStringList { "stop" });
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
}

// The server is started and stopped once just to get a name at which nothing listens. The client
// then has to wait, and must finish its command once the server is back.
void TestNetworkTls::waitsForServerThatComesLater()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, sceneSimArguments()));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.serverCert(), files.authDir());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    ser2net.stop();
    QProcess cli;
    cli.start(Cli, QStringList { "--port", ser2net.tlsName(), "--wait", "10" } + trustArguments(true) + QStringList { "range" });
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    // Each read empties the pipe and the macro evaluates its condition repeatedly, so the text is
    // gathered in err; a message that arrives in two pieces is still found, and a later failure
    // can show all of it.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("waiting up to 10 s for"), 5000);
    // Still running after 2 s means that the client keeps trying and did not give up at the first
    // refusal. The pause is short enough for the server to return within the 10 s of --wait.
    QTest::qWait(2000);
    QCOMPARE(cli.state(), QProcess::Running);
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    QVERIFY(cli.waitForFinished(15000));
    err += cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == 0, err.constData());
    QVERIFY(QString::fromLocal8Bit(cli.readAllStandardOutput()).contains("distance 300 m"));
}

// The certificate column is a file name without its ".pem", and the last column is a part of the
// message, not all of it, so it can stop before text that varies.
void TestNetworkTls::mismatches_data()
{
    // Which port of the server the name points at, how it is named, the
    // server's certificate and clientauth, the client's options, the exit
    // code and what the message says (%1: the endpoint).
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("clientAuth");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    const QStringList ca { "--tls-ca", files.ca() };
    QTest::newRow("clear rfc2217 client, TLS port") << "rfc2217s" << "rfc2217" << "server" << false << QStringList()
        << 3 << "the server sent no telnet negotiation within 3 s";
    // The one row with exit code 6: a raw client has no handshake that could fail, so the port
    // opens and is lost only when the first bytes are sent, as with a server that goes away.
    QTest::newRow("clear raw client, TLS port") << "tls" << "tcp" << "server" << false << QStringList()
        << 6 << "%1 closed the connection without a word at our first bytes: it may be a TLS port (write tls://%1)";
    // A telnet server begins negotiating by itself, so the client sees clear text where the TLS
    // answer should be and can name the fault without waiting for the time limit.
    QTest::newRow("TLS client, clear telnet port") << "rfc2217" << "rfc2217s" << "server" << false << ca
        << 3 << "%1 is not a TLS port: the server spoke first, in clear text (write rfc2217://%1 or tcp://%1)";
    // A raw port says nothing by itself, so here only the time limit ends the handshake, and the
    // message can do no more than suggest the cause.
    QTest::newRow("TLS client, clear raw port") << "raw" << "tls" << "server" << false << ca
        << 3 << "%1 did not finish the TLS handshake within 3 s: it may be a clear-text port";
    QTest::newRow("wrong CA") << "rfc2217s" << "rfc2217s" << "server" << false
        << QStringList { "--tls-ca", files.otherCa() } << 3 << "the certificate of %1 is not signed by " + files.otherCa();
    QTest::newRow("no CA, none trusted") << "tls" << "tls" << "server" << false << QStringList()
        << 3 << "the certificate of %1 is not signed by the system's trusted CAs: give its CA with --tls-ca FILE, "
                "or trust it on first use with --tls-pin (SHA-256 " + files.fingerprint(files.serverCert()) + ")";
    // The text stops before the date, which depends on when the certificate was made.
    QTest::newRow("expired") << "rfc2217s" << "rfc2217s" << "expired" << false << ca
        << 3 << "the certificate of %1 expired on ";
    // The pin folder is empty here, so this would be a first use: --tls-pin stands in for the CA
    // but does not excuse an expired certificate.
    QTest::newRow("expired, pinned") << "tls" << "tls" << "expired" << false << QStringList { "--tls-pin" }
        << 3 << "the certificate of %1 expired on ";
    QTest::newRow("other host") << "rfc2217s" << "rfc2217s" << "elsewhere" << false << ca
        << 3 << "the certificate of %1 is not for the host 127.0.0.1 (it names elsewhere.example";
    // In TLS 1.3 the client can complete its handshake before the server has judged the client's
    // certificate, so a refusal shows as a connection closed just afterwards. This row sends no
    // certificate and the next sends a wrong one; the message must tell the two apart.
    QTest::newRow("client certificate missing") << "rfc2217s" << "rfc2217s" << "server" << true << ca
        << 3 << "%1 closed the connection right after the TLS handshake: it asks for a client certificate (give "
                "--tls-cert FILE and --tls-key FILE)";
    QTest::newRow("client certificate not allowed") << "tls" << "tls" << "server" << true
        << ca + QStringList { "--tls-cert", files.strangerCert(), "--tls-key", files.strangerKey() }
        << 3 << "%1 closed the connection right after the TLS handshake: it does not accept the client certificate "
                + files.strangerCert();
}

// Starts the server as the row says, points the client at one of its ports under the row's scheme,
// and checks the exit code, the message and the bytes that reached the simulator.
void TestNetworkTls::mismatches()
{
    QFETCH(QString, port);
    QFETCH(QString, scheme);
    QFETCH(QString, certificate);
    QFETCH(bool, clientAuth);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    SimProcess sim;
    QVERIFY(sim.start(Sim, sceneSimArguments()));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.path(certificate + ".pem"), clientAuth ? files.authDir() : QString());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QString served = port == "rfc2217s" ? ser2net.rfc2217sName()
        : port == "tls"                       ? ser2net.tlsName()
        : port == "rfc2217"                   ? ser2net.rfc2217Name()
                                              : ser2net.rawName();
    const QString endpoint = endpointOf(served);
    const QString name = scheme + "://" + endpoint;
    const CliResult result = runCliProcess(Cli, QStringList { "--port", name } + options + QStringList { "range" }, 20000);
    QVERIFY2(result.finished, qPrintable(result.err));
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    // One line, naming the fault.
    QCOMPARE(result.errLines().size(), 1);
    // arg() fills every %1 in the text, but warns when there is none, so it is called only for
    // texts that have one.
    QVERIFY2(result.err.contains(said.contains("%1") ? said.arg(endpoint) : said), qPrintable(result.err));
    // Nothing of a handshake or a negotiation reached the module, but on a
    // clear raw port, which cannot be told from a TLS one that waits for our
    // hello: there the hello is the module's.
    const QStringList received = moduleReceived(sim.trace());
    if (port == "raw") {
        // 16 03 01 is how the TLS record with the client's hello begins. As the handshake never
        // ends, the command's own frame must not follow it.
        QVERIFY2(!received.isEmpty() && received.first().startsWith("16 03 01"), qPrintable(sim.trace()));
        QVERIFY(!received.contains("55 02 01 00 56"));
    } else {
        // The list may be empty, and then there is nothing to compare; whatever did arrive must be
        // this one frame.
        for (const QString &bytes : received)
            QCOMPARE(bytes, QStringLiteral("55 02 01 00 56"));
    }
}

// Pins a certificate, swaps it on the server and expects a refusal that shows the old and the new
// fingerprint. init() has emptied the pin folder, so the first run really is a first use.
void TestNetworkTls::changedPinRefusedWithBothFingerprints()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, sceneSimArguments()));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.serverCert());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const QStringList pinned { "--port", ser2net.rfc2217sName(), "--tls-pin", "range" };
    // First use pins it; the next use finds it the same.
    for (int i = 0; i < 2; ++i) {
        const CliResult result = runCliProcess(Cli, pinned);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    }
    // The key stays and only the certificate changes, so the refusal shows that the pin covers the
    // whole certificate and not just its key.
    ser2net.useTls(files.serverKey(), files.renewedCert());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    const CliResult changed = runCliProcess(Cli, pinned);
    QCOMPARE(changed.exitCode, 3);
    const QString endpoint = endpointOf(ser2net.rfc2217sName());
    const QString pins = QDir(config.path()).filePath("corvane-cli/tls-pins.ini");
    // The line is compared whole. Passing all the values to a single arg() call fills them in one
    // pass, so a percent sign inside a path can't be taken for a placeholder.
    QCOMPARE(changed.errLines(), QStringList { QStringLiteral("corvane-cli: cannot open %1: the certificate of %2 has "
                                                              "changed: pinned SHA-256 %3, now %4 (if the server's "
                                                              "certificate was replaced, remove its line from %5)")
                                                   .arg(ser2net.rfc2217sName(), endpoint,
                                                        files.fingerprint(files.serverCert()),
                                                        files.fingerprint(files.renewedCert()), pins) });
    // The CA still vouches for the renewed one.
    const CliResult byCa = runCliProcess(Cli, { "--port", ser2net.rfc2217sName(), "--tls-ca", files.ca(), "range" });
    QVERIFY2(byCa.exitCode == 0, qPrintable(byCa.err));
}

// Shows that the time limit covers the handshake as a whole: a byte arrives about every 100 ms, so
// a limit that began anew with each read would never run out.
void TestNetworkTls::endlessHandshakeEndsTheOpen()
{
    // A hostile server answers the hello with the start of a record and then
    // a byte at a time, never finishing it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QProcess cli;
    cli.start(Cli, { "--port", QStringLiteral("tls://127.0.0.1:%1").arg(server.serverPort()), "--tls-ca", files.ca(),
                     "range" });
    QVERIFY(cli.waitForStarted());
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket *peer = server.nextPendingConnection();
    QVERIFY(peer->waitForReadyRead(5000));
    QCOMPARE(quint8(peer->readAll().at(0)), quint8(0x16));
    // A handshake record header that announces 0x4000 = 16384 bytes; at ten bytes a second only
    // some 30 of them arrive in 3 s. The length 5 is given because the header ends in a zero byte,
    // at which a plain C string would stop.
    peer->write(QByteArray("\x16\x03\x03\x40\x00", 5));
    while (cli.state() == QProcess::Running && peer->state() == QAbstractSocket::ConnectedState) {
        peer->write("x");
        // No event loop runs in this loop, so flush() has to push the byte out, and the short wait
        // below both sets the pace and notices the client's exit.
        peer->flush();
        cli.waitForFinished(100);
    }
    // A guard against a hang only.
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(15000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 3);
    QVERIFY2(err.contains(QStringLiteral("127.0.0.1:%1 did not finish the TLS handshake within 3 s").arg(server.serverPort())),
             qPrintable(err));
}

// Neither way of trusting a server may get round the limit on the chain, so both are tried.
void TestNetworkTls::longChainRefused_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("by its CA") << QStringList { "--tls-ca", files.chainRoot() };
    QTest::newRow("pinned") << QStringList { "--tls-pin" };
}

void TestNetworkTls::longChainRefused()
{
    // A hostile server sends a chain of 100 certificates.
    QFETCH(QStringList, options);
    QString error;
    // The first row makes the chain and the second reuses it. The data function has already asked
    // for chainRoot() by then, so that path has to be known before the file exists.
    if (!QFile::exists(files.chainFile()))
        QVERIFY2(files.createChain(100, &error), qPrintable(error));
    const quint16 port = Ser2netProcess::freePort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start("openssl", { "s_server", "-accept", QString::number(port), "-cert", files.chainLeaf(), "-key",
                              files.chainLeafKey(), "-cert_chain", files.chainFile() });
    QVERIFY(server.waitForStarted());
    QByteArray said;
    // openssl prints ACCEPT once it listens; a client started sooner could be refused the
    // connection. The channels are merged, so it doesn't matter on which of them the word comes.
    QTRY_VERIFY_WITH_TIMEOUT((said += server.readAll()).contains("ACCEPT"), 10000);
    const CliResult result = runCliProcess(Cli, QStringList { "--port", QStringLiteral("tls://127.0.0.1:%1").arg(port) }
                                                    + options + QStringList { "range" }, 20000);
    // Ended before the checks, as a failing QCOMPARE returns from the function at once.
    server.kill();
    server.waitForFinished(5000);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.errLines(), QStringList { QStringLiteral("corvane-cli: cannot open tls://127.0.0.1:%1: the certificate "
                                                             "chain of 127.0.0.1:%1 is longer than 10").arg(port) });
}

// Tries two failures: a key file given as the certificate, refused with exit code 2 as a wrong
// argument, and a proper pair used on a port that can't be opened, exit code 3. Neither message
// may hold a line of the key.
void TestNetworkTls::keyNeverShown()
{
    // A failed open names the files, never what is in them.
    QFile key(files.clientKey());
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QList<QByteArray> keyLines = key.readAll().split('\n');
    // Guards the mid() below: with two lines its length would be -1, which means all the rest.
    QVERIFY(keyLines.size() > 2);
    const CliResult result = runCliProcess(Cli, { "--port", "rfc2217s://127.0.0.1:1", "--tls-cert", files.clientKey(),
                                                  "--tls-key", files.clientKey(), "range" });
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.errLines(), QStringList { "corvane-cli: " + files.clientKey() + " holds no PEM certificate (see corvane-cli --help)" });
    const CliResult refused = runCliProcess(Cli, { "--port", "rfc2217s://127.0.0.1:1", "--tls-cert", files.clientCert(),
                                                   "--tls-key", files.clientKey(), "range" });
    QCOMPARE(refused.exitCode, 3);
    // Leaves out the BEGIN line, the END line and the empty piece after the last newline: of 5
    // pieces, mid(1, 2) keeps the two in the middle. The empty piece must go, since every string
    // contains an empty one and the check would fail.
    for (const QByteArray &line : keyLines.mid(1, keyLines.size() - 3)) {
        QVERIFY(!refused.err.contains(QString::fromLatin1(line)));
        QVERIFY(!result.err.contains(QString::fromLatin1(line)));
    }
}

// Runs the tests under a QCoreApplication, which gives the processes, sockets and timed waits
// their event loop without needing a display.
QTEST_GUILESS_MAIN(TestNetworkTls)
#include "tst_networktls.moc"
