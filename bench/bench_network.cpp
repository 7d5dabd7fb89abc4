// The module on another machine against the module on the local line: a
// 64 KiB upgrade, the time a sent frame takes to be confirmed delivered, and
// single rangings, the simulated module behind a line paced like a real
// cable at 115200 baud, reached once directly and once through ser2net on
// the loopback (rfc2217://), alternating, side by side in one run. ser2net
// is measured as installed and with "chardelay: false" (its wait for more
// device bytes before passing them on switched off, as the README
// recommends).
//
// The upgrade runs as corvane-cli and the window run it: a module session
// opens the port, prepares the module (the request, the follow-up a second
// later) and runs the transfer on that same link. Timed from the follow-up
// to the outcome, so the one-second preparation does not count (the boot
// loader's first C comes right after the follow-up). Printed: the median
// upgrade time of each way, network / local (the aim is at most 1.02 with
// "chardelay: false"), and the median gap between blocks.
//
// A send is confirmed delivered when the port's close returns: locally once
// the device took the bytes, over RFC 2217 once the server has answered a
// question asked after them and their time on the line has passed (what
// corvane-cli send waits for before it ends). Printed next to each other,
// with the whole corvane-cli send (start to exit) of each way. The module
// sees three targets: a whole corvane-cli range (start to exit) takes its 55
// answer and its AA answer, two writes of the server's, locally and over
// both kinds of network port.
//
//   bench_network [RUNS]      RUNS upgrades per way (default 3)
//
// The line is paced-line, found through CORVANE_PACED_LINE or in
// ../shared/tools next to the checkout the bench was built from. ser2net
// (tools/deps.sh installs it) serves the line's near end.
#include "benchsupport.h"
#include "pacedline.h"
#include "net/tlssettings.h"
#include "serial/portlink.h"
#include "session/modulesession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const int FileSize = 64 * 1024;
const int Baud = 115200;
const int Rangings = 20;
const int Sends = 20;
// A block of 133 bytes out and its one-byte answer back, 10 bits a byte.
const double LineMsPerBlock = (133 + 1) * 10 * 1000.0 / Baud;

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    double medianGapMs = 0;
};

// One upgrade as corvane-cli runs it: open, prepare, transfer on the same
// link, close.
Run upgrade(const QString &name, const QString &file)
{
    Run run;
    ModuleSession session;
    session.setWaitsForReturn(false);
    QEventLoop loop;
    QElapsedTimer clock;
    QVector<qint64> blockTimes;
    QString failure;
    const auto fail = [&](const QString &reason) {
        failure = reason;
        loop.quit();
    };
    QObject::connect(&session, &ModuleSession::opened, &loop, [&] { session.prepareUpgrade(); });
    QObject::connect(&session, &ModuleSession::openFailed, &loop, fail);
    QObject::connect(&session, &ModuleSession::lost, &loop, fail);
    QObject::connect(&session, &ModuleSession::followUpSent, &loop, [&] {
        clock.start();
        if (!session.startTransfer(file, name, Baud))
            fail(QStringLiteral("the transfer did not start"));
    });
    // Progress comes as each block is read for sending: the gap between two
    // is the time from one block to the next.
    QObject::connect(&session, &ModuleSession::transferProgress, &loop,
                     [&](int) { blockTimes.append(clock.nsecsElapsed()); });
    QObject::connect(&session, &ModuleSession::transferStatus, &loop, [&](YmodemFileTransmit::Status status) {
        if (status == YmodemFileTransmit::StatusStart || status == YmodemFileTransmit::StatusData)
            return;
        run.seconds = clock.nsecsElapsed() / 1e9;
        run.ok = status == YmodemFileTransmit::StatusDone;
        if (!run.ok)
            failure = session.transferPortError();
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    session.open(name, Baud);
    loop.exec();
    if (!run.ok)
        std::printf("upgrade over %s failed: %s\n", qPrintable(name), qPrintable(failure));
    QVector<double> gaps;
    for (int i = 1; i < blockTimes.size(); ++i)
        gaps.append((blockTimes[i] - blockTimes[i - 1]) / 1e6);
    run.medianGapMs = median(gaps);
    session.close();
    return run;
}

// Median time from writing a frame to the close that confirms it delivered.
double sendConfirmedMs(const QString &name)
{
    const QByteArray frame = QByteArray::fromHex("550A00005F"); // shot count
    QVector<double> times;
    for (int i = 0; i < Sends; ++i) {
        PortLink link;
        QString error;
        if (!link.open(name, Baud, &error)) {
            std::printf("cannot open %s: %s\n", qPrintable(name), qPrintable(error));
            return -1;
        }
        QElapsedTimer clock;
        clock.start();
        link.write(frame);
        link.close();
        times << clock.nsecsElapsed() / 1e6;
        // The answer is left to the line; the next open starts quiet.
        wait(100);
    }
    return median(times);
}

// Median wall time of a whole corvane-cli run with these arguments after
// --port NAME, start to exit.
double cliMs(const QString &name, const QStringList &arguments)
{
    QVector<double> times;
    for (int i = 0; i < Sends; ++i) {
        QProcess cli;
        QElapsedTimer clock;
        clock.start();
        cli.start(CORVANE_CLI_EXE, QStringList{ "--port", name } + arguments);
        if (!cli.waitForFinished(15000) || cli.exitCode() != 0) {
            std::printf("corvane-cli %s on %s failed: %s\n", qPrintable(arguments.join(' ')), qPrintable(name),
                        cli.readAllStandardError().trimmed().constData());
            return -1;
        }
        times << clock.nsecsElapsed() / 1e6;
        wait(100);
    }
    return median(times);
}

double ratio(double value, double reference)
{
    return reference > 0 && value > 0 ? value / reference : 0.0;
}

// Median time from writing a single ranging to having its 6-byte answer.
double rangingRoundTripMs(const QString &name)
{
    PortLink link;
    QString error;
    if (!link.open(name, Baud, &error)) {
        std::printf("cannot open %s: %s\n", qPrintable(name), qPrintable(error));
        return -1;
    }
    QVector<double> times;
    const QByteArray frame = QByteArray::fromHex("5502010056");
    for (int i = 0; i < Rangings; ++i) {
        QByteArray got;
        QEventLoop loop;
        QObject::connect(&link, &QIODevice::readyRead, &loop, [&] {
            got += link.readAll();
            if (got.size() >= 6)
                loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        link.write(frame);
        loop.exec();
        if (got.size() < 6)
            return -1;
        times << clock.nsecsElapsed() / 1e6;
        // Whatever else the answer brings (an AA answer) is taken before the next.
        wait(50);
        link.readAll();
    }
    return median(times);
}

// Median time of a byte to a loopback echo and back: the network's share of
// a round trip.
double loopbackRoundTripMs()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000))
        return -1;
    QTcpSocket *echo = server.nextPendingConnection();
    echo->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(echo, &QTcpSocket::readyRead, echo, [echo] { echo->write(echo->readAll()); });
    QVector<double> times;
    for (int i = 0; i < Rangings; ++i) {
        QEventLoop loop;
        const auto back = QObject::connect(&client, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        client.write("x");
        loop.exec();
        QObject::disconnect(back);
        if (client.readAll().isEmpty())
            return -1;
        times << clock.nsecsElapsed() / 1e6;
    }
    return median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 3;

    QString missing;
    const QString pacedLine = findPacedLine(&missing);
    if (pacedLine.isEmpty()) {
        std::printf("bench_network: paced-line not found, so nothing was measured: %s\n", qPrintable(missing));
        return 1;
    }
    if (QStandardPaths::findExecutable("ser2net").isEmpty()) {
        std::printf("bench_network: ser2net not found (tools/deps.sh installs it)\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString near = dir.filePath("A"), far = dir.filePath("B");
    QDir().mkpath(dir.filePath("rx"));
    QProcess pacer;
    pacer.start(pacedLine, { "--baud", QString::number(Baud), near, far });
    if (!pacer.waitForStarted() || !waitForPath(near) || !waitForPath(far)) {
        std::printf("bench_network: paced-line did not start\n");
        return 1;
    }
    QProcess sim;
    sim.start(VANTOR_SIM_EXE, { "--device", far, "--baud", QString::number(Baud), "--quiet", "--drift", "0",
                                 "--scene", "1250,1400,1600",
                                 "--firmware-dir", dir.filePath("rx") });
    if (!sim.waitForStarted() || !sim.waitForReadyRead(10000)) {
        std::printf("bench_network: vantor-sim did not start\n");
        return 1;
    }
    // Two accepters on the same device, one client at a time: ser2net as
    // installed (it waits about two characters, at least 1 ms, before it
    // passes the device's bytes on) and with that wait off, as the README
    // recommends for the module.
    const quint16 port = freePort();
    quint16 quickPort = freePort();
    while (quickPort == port)
        quickPort = freePort();
    quint16 rawPort = freePort();
    while (rawPort == port || rawPort == quickPort)
        rawPort = freePort();
    quint16 securePort = freePort();
    while (securePort == port || securePort == quickPort || securePort == rawPort)
        securePort = freePort();
    // A self-signed certificate for the TLS accepter, its own CA.
    QProcess openssl;
    openssl.start("openssl", { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", dir.filePath("server.key"), "-out", dir.filePath("server.pem"), "-days", "2",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        std::printf("bench_network: openssl could not make a certificate (tools/deps.sh installs it)\n");
        return 1;
    }
    TlsSettings tls;
    tls.caFile = dir.filePath("server.pem");
    TlsSettings::setCurrent(tls);
    const QString device = QFileInfo(near).canonicalFilePath();
    QFile config(dir.filePath("ser2net.yaml"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("connection: &module\n"
                                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                "  connector: serialdev,%3,%4n81,local\n"
                                "connection: &quick\n"
                                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                "  connector: serialdev,%3,%4n81,local\n"
                                "  options:\n"
                                "    chardelay: false\n"
                                "connection: &raw\n"
                                "  accepter: tcp,127.0.0.1,%5\n"
                                "  connector: serialdev,%3,%4n81,local\n"
                                "  options:\n"
                                "    chardelay: false\n"
                                "connection: &secure\n"
                                "  accepter: telnet(rfc2217),ssl(key=%6,cert=%7),tcp,127.0.0.1,%8\n"
                                "  connector: serialdev,%3,%4n81,local\n"
                                "  options:\n"
                                "    chardelay: false\n")
                     .arg(port).arg(quickPort).arg(device).arg(Baud).arg(rawPort)
                     .arg(dir.filePath("server.key"), dir.filePath("server.pem")).arg(securePort).toUtf8());
    config.close();
    QProcess ser2net;
    ser2net.setProcessChannelMode(QProcess::MergedChannels);
    ser2net.start("ser2net", { "-n", "-u", "-c", config.fileName(), "-P", dir.filePath("ser2net.pid") });
    if (!ser2net.waitForStarted()) {
        std::printf("bench_network: ser2net did not start\n");
        return 1;
    }
    wait(500);
    const QString network = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    const QString quick = QStringLiteral("rfc2217://127.0.0.1:%1").arg(quickPort);
    const QString raw = QStringLiteral("tcp://127.0.0.1:%1").arg(rawPort);
    const QString secure = QStringLiteral("rfc2217s://127.0.0.1:%1").arg(securePort);

    const QString file = dir.filePath("fw64.bin");
    QFile firmware(file);
    firmware.open(QIODevice::WriteOnly);
    QByteArray bytes(FileSize, '\0');
    QRandomGenerator generator(64);
    for (char &b : bytes)
        b = char(generator.bounded(256));
    firmware.write(bytes);
    firmware.close();

    std::printf("Upgrade of a %d KiB file (YMODEM, 128-byte blocks) to vantor-sim over paced-line at %d baud,\n"
                "prepared and sent on one link as corvane-cli does: local on the line's near end; net through\n"
                "ser2net on the loopback (rfc2217://) as installed; quick through ser2net with \"chardelay: false\".\n"
                "%d run(s) per way, alternating; medians\n\n",
                FileSize / 1024, Baud, runs);
    std::printf("%4s | %8s %8s %8s | %8s %9s | %8s %8s %8s %8s\n", "run", "local s", "net s", "quick s", "net/loc",
                "quick/loc", "gap loc", "gap net", "gap qck", "line ms");
    QVector<double> locals, nets, quicks, localGaps, netGaps, quickGaps, secures, secureQuicks;
    for (int i = 1; i <= runs; ++i) {
        const Run l = upgrade(near, file);
        const Run n = upgrade(network, file);
        const Run q = upgrade(quick, file);
        const Run t = upgrade(secure, file);
        if (t.ok && q.ok) {
            secures << t.seconds;
            secureQuicks << q.seconds;
        }
        if (!l.ok || !n.ok || !q.ok) {
            std::printf("%4d | FAILED (local %s, net %s, quick %s)\n", i, l.ok ? "ok" : "failed",
                        n.ok ? "ok" : "failed", q.ok ? "ok" : "failed");
            continue;
        }
        locals << l.seconds;
        nets << n.seconds;
        quicks << q.seconds;
        localGaps << l.medianGapMs;
        netGaps << n.medianGapMs;
        quickGaps << q.medianGapMs;
        std::printf("%4d | %8.2f %8.2f %8.2f | %8.3f %9.3f | %8.2f %8.2f %8.2f %8.2f\n", i, l.seconds, n.seconds,
                    q.seconds, n.seconds / l.seconds, q.seconds / l.seconds, l.medianGapMs, n.medianGapMs,
                    q.medianGapMs, LineMsPerBlock);
    }
    if (!locals.isEmpty())
        std::printf("%4s | %8.2f %8.2f %8.2f | %8.3f %9.3f | %8.2f %8.2f %8.2f %8.2f\n\n", "med", median(locals),
                    median(nets), median(quicks), median(nets) / median(locals), median(quicks) / median(locals),
                    median(localGaps), median(netGaps), median(quickGaps), LineMsPerBlock);

    if (!secures.isEmpty())
        std::printf("the same upgrade over rfc2217s:// (TLS, ser2net with \"chardelay: false\"): median %.2f s, "
                    "%.3f of quick rfc2217:// (%d of %d runs; aim at most 1.05)\n\n",
                    median(secures), median(secures) / median(secureQuicks), int(secures.size()), runs);
    else
        std::printf("the upgrade over rfc2217s:// failed in every run\n\n");

    const double localSend = sendConfirmedMs(near);
    const double quickSend = sendConfirmedMs(quick);
    const double rawSend = sendConfirmedMs(raw);
    std::printf("a 5-byte frame written until confirmed delivered (the close returned), median of %d: local %.2f ms, "
                "quick %.2f ms (%.1f of local), raw tcp %.2f ms (%.1f of local)\n",
                Sends, localSend, quickSend, ratio(quickSend, localSend), rawSend, ratio(rawSend, localSend));
    const QStringList send{ "send", "55 0A 00 00 5F" };
    const double localCli = cliMs(near, send);
    const double quickCli = cliMs(quick, send);
    const double rawCli = cliMs(raw, send);
    std::printf("corvane-cli send, start to exit, median of %d: local %.1f ms, quick %.1f ms (%.2f of local), "
                "raw tcp %.1f ms (%.2f of local)\n",
                Sends, localCli, quickCli, ratio(quickCli, localCli), rawCli, ratio(rawCli, localCli));

    const double localTrip = rangingRoundTripMs(near);
    const double netTrip = rangingRoundTripMs(network);
    const double quickTrip = rangingRoundTripMs(quick);
    std::printf("single ranging, median of %d round trips: local %.2f ms, net %.2f ms (%.3f of local), "
                "quick %.2f ms (%.3f of local)\n",
                Rangings, localTrip, netTrip, ratio(netTrip, localTrip), quickTrip, ratio(quickTrip, localTrip));
    // The scene's three echoes bring a 55 answer and an AA answer: two
    // writes by the server, the second of which a delayed acknowledgement
    // of the first used to hold back.
    const QStringList range{ "range" };
    const double localRange = cliMs(near, range);
    const double quickRange = cliMs(quick, range);
    const double rawRange = cliMs(raw, range);
    const double roundTrip = loopbackRoundTripMs();
    std::printf("corvane-cli range (three targets), start to exit, median of %d: local %.1f ms, quick %.1f ms "
                "(%.3f of local), raw tcp %.1f ms (%.3f of local); loopback round trip %.3f ms (aim: at most "
                "1.1 x local + the round trip)\n",
                Sends, localRange, quickRange, ratio(quickRange, localRange), rawRange, ratio(rawRange, localRange),
                roundTrip);
    std::printf("\nlocal s, net s, quick s: from the follow-up to the outcome (100 ms after the last ACK).\n"
                "gap: median time from one block to the next; line ms: one block and its ACK at the rate.\n"
                "raw tcp: ser2net's raw port with \"chardelay: false\" (no question to confirm with: the\n"
                "bytes' time on the line is waited for).\n");

    ser2net.terminate();
    ser2net.waitForFinished(5000);
    sim.terminate();
    sim.waitForFinished(5000);
    pacer.terminate();
    pacer.waitForFinished(5000);
    return 0;
}
