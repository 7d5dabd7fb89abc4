// The module on another machine against the module on the local line: a
// 64 KiB upgrade and single rangings, the simulated module behind a line
// paced like a real cable at 115200 baud, reached once directly and once
// through ser2net on the loopback (rfc2217://), alternating, side by side in
// one run. ser2net is measured as installed and with "chardelay: false"
// (its wait for more device bytes before passing them on switched off).
// Printed: the median upgrade time of each, network / local (the aim is at
// most 1.05), the median gap between blocks, and the median round trip of a
// single ranging (the command out, its 6-byte answer in).
//
// Our transmitter itself is timed, from the header (asked for by the boot
// loader's "C", which comes once a second) to its outcome; the module is
// prepared (upgrade request, follow-up a second later) before, the same way
// for both. The time startTransfer() takes to open the port (connection and
// RFC 2217 negotiation for the network) is printed apart.
//
//   bench_network [RUNS]      RUNS upgrades per way (default 3)
//
// The line is paced-line, found through CORVANE_PACED_LINE or in
// ../shared/tools next to the checkout the bench was built from. ser2net
// (tools/deps.sh installs it) serves the line's near end.
#include "benchsupport.h"
#include "pacedline.h"
#include "serial/portlink.h"
#include "upgrade/ymodemfiletransmit.h"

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
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const int FileSize = 64 * 1024;
const int Baud = 115200;
const int Rangings = 20;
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
    double openMs = 0;
    double medianGapMs = 0;
};

// Puts the simulated module into its boot loader: the request, and the
// follow-up one second later, as the window sends them.
bool prepareModule(const QString &name)
{
    PortLink link;
    QString error;
    if (!link.open(name, Baud, &error)) {
        std::printf("cannot open %s: %s\n", qPrintable(name), qPrintable(error));
        return false;
    }
    link.write(QByteArray::fromHex("AA55047000000074"));
    wait(1000);
    link.write(QByteArray("2\n", 2));
    QElapsedTimer clock;
    clock.start();
    while (link.bytesToWrite() > 0 && clock.elapsed() < 2000)
        wait(5);
    wait(50);
    return true;
}

Run upgrade(const QString &name, const QString &file)
{
    Run run;
    if (!prepareModule(name))
        return run;
    YmodemFileTransmit tx;
    tx.setFileName(file);
    tx.setPortName(name);
    tx.setBaudRate(Baud);
    QEventLoop loop;
    QElapsedTimer clock;
    QVector<qint64> blockTimes;
    // A block is read right before it is written: the gap between two
    // progress signals is the time from one block to the next.
    QObject::connect(&tx, &YmodemFileTransmit::transmitProgress, &loop,
                     [&](int) { blockTimes.append(clock.nsecsElapsed()); });
    YmodemFileTransmit::Status outcome = YmodemFileTransmit::StatusStart;
    qint64 headerAt = -1;
    QObject::connect(&tx, &YmodemFileTransmit::transmitStatus, &loop, [&](YmodemFileTransmit::Status s) {
        if (s == YmodemFileTransmit::StatusStart && headerAt < 0)
            headerAt = clock.nsecsElapsed();
        if (s != YmodemFileTransmit::StatusStart && s != YmodemFileTransmit::StatusData) {
            outcome = s;
            loop.quit();
        }
    }, Qt::DirectConnection);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    clock.start();
    if (!tx.startTransfer()) {
        std::printf("cannot start the transfer on %s: %s\n", qPrintable(name), qPrintable(tx.portError()));
        return run;
    }
    run.openMs = clock.nsecsElapsed() / 1e6;
    loop.exec();
    // From the header, which the boot loader asks for with its next "C"
    // (once a second), so that the phase of that "C" does not count.
    run.seconds = (clock.nsecsElapsed() - headerAt) / 1e9;
    run.ok = outcome == YmodemFileTransmit::StatusDone && headerAt >= 0;
    QVector<double> gaps;
    for (int i = 1; i < blockTimes.size(); ++i)
        gaps.append((blockTimes[i] - blockTimes[i - 1]) / 1e6);
    run.medianGapMs = median(gaps);
    return run;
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
                                "    chardelay: false\n")
                     .arg(port).arg(quickPort).arg(device).arg(Baud).toUtf8());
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

    const QString file = dir.filePath("fw64.bin");
    QFile firmware(file);
    firmware.open(QIODevice::WriteOnly);
    QByteArray bytes(FileSize, '\0');
    QRandomGenerator generator(64);
    for (char &b : bytes)
        b = char(generator.bounded(256));
    firmware.write(bytes);
    firmware.close();

    std::printf("Upgrade of a %d KiB file (YMODEM, 128-byte blocks) to vantor-sim over paced-line at %d baud:\n"
                "local on the line's near end; net through ser2net on the loopback (rfc2217://) as installed;\n"
                "quick through ser2net with \"chardelay: false\". %d run(s) per way, alternating; medians\n\n",
                FileSize / 1024, Baud, runs);
    std::printf("%4s | %8s %8s %8s | %8s %9s | %8s %8s %8s %8s\n", "run", "local s", "net s", "quick s", "net/loc",
                "quick/loc", "gap loc", "gap net", "gap qck", "line ms");
    QVector<double> locals, nets, quicks, localGaps, netGaps, quickGaps, localOpens, netOpens, quickOpens;
    for (int i = 1; i <= runs; ++i) {
        const Run l = upgrade(near, file);
        const Run n = upgrade(network, file);
        const Run q = upgrade(quick, file);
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
        localOpens << l.openMs;
        netOpens << n.openMs;
        quickOpens << q.openMs;
        std::printf("%4d | %8.2f %8.2f %8.2f | %8.3f %9.3f | %8.2f %8.2f %8.2f %8.2f\n", i, l.seconds, n.seconds,
                    q.seconds, n.seconds / l.seconds, q.seconds / l.seconds, l.medianGapMs, n.medianGapMs,
                    q.medianGapMs, LineMsPerBlock);
    }
    if (!locals.isEmpty())
        std::printf("%4s | %8.2f %8.2f %8.2f | %8.3f %9.3f | %8.2f %8.2f %8.2f %8.2f\n\n", "med", median(locals),
                    median(nets), median(quicks), median(nets) / median(locals), median(quicks) / median(locals),
                    median(localGaps), median(netGaps), median(quickGaps), LineMsPerBlock);

    std::printf("opening the port in startTransfer(), median: local %.1f ms, net %.1f ms, quick %.1f ms\n",
                median(localOpens), median(netOpens), median(quickOpens));
    const double localTrip = rangingRoundTripMs(near);
    const double netTrip = rangingRoundTripMs(network);
    const double quickTrip = rangingRoundTripMs(quick);
    std::printf("single ranging, median of %d round trips: local %.2f ms, net %.2f ms (%.3f of local), "
                "quick %.2f ms (%.3f of local)\n",
                Rangings, localTrip, netTrip, localTrip > 0 ? netTrip / localTrip : 0.0, quickTrip,
                localTrip > 0 ? quickTrip / localTrip : 0.0);
    std::printf("\nlocal s, net s, quick s: from the header to the outcome signal (100 ms after the last ACK).\n"
                "gap: median time from one block to the next; line ms: one block and its ACK at the rate.\n");

    ser2net.terminate();
    ser2net.waitForFinished(5000);
    sim.terminate();
    sim.waitForFinished(5000);
    pacer.terminate();
    pacer.waitForFinished(5000);
    return 0;
}
