// Upgrade time of a 64 KiB file over a line paced like a real cable, at
// 115200 and 9600 baud: our transmitter and lrzsz's sb (YMODEM, 128-byte
// blocks) each send the same file to rb, alternating, a few runs each, side
// by side in one run. Printed per rate: the median time of ours and of sb,
// ours / sb, the line's limit (the bytes both ways at the line's rate), and
// the median gap between our blocks against the line's time for one block
// and its answer.
//
// sb itself is timed, from its start to its exit; it talks on the line
// directly, with no socat around it (socat lingers after its child exits).
// Every transfer includes rb's own waiting before it asks for the file,
// the same for both senders, so ours / sb is the figure that judges ours.
//
//   bench_upgrade [RUNS]      RUNS transfers per sender and rate (default 3)
//
// The line is the paced-line program: the one CORVANE_PACED_LINE names, or
// else the one in ../shared/tools beside the checkout the bench was built
// from. Without it the bench says so and measures nothing.
#include "benchsupport.h"
#include "pacedline.h"
#include "upgrade/ymodemfiletransmit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

const int FileSize = 64 * 1024;
const QString FileName = "fw64.bin";
// A block of 133 bytes out and its one-byte answer back, 10 bits a byte.
const int BitsPerBlock = (133 + 1) * 10;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    double medianGapMs = 0;
    qint64 toReceiver = 0;
    qint64 toSender = 0;
};

// The paced line with rb behind socat at its far end; the sender uses A.
class Line
{
public:
    Line(const QString &pacedLine, const QString &dir, int baud) : dir(dir)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + "/rx");
        pacer.start(pacedLine, { "--baud", QString::number(baud), a(), dir + "/B" });
        ready = pacer.waitForStarted() && waitForPath(a()) && waitForPath(dir + "/B");
        receiver.setWorkingDirectory(dir + "/rx");
        receiver.start("socat", { dir + "/B,raw,echo=0", "EXEC:rb -q" });
        ready = ready && receiver.waitForStarted();
        // Both senders start with rb already waiting for them.
        QThread::msleep(300);
    }
    ~Line()
    {
        for (QProcess *p : { &receiver, &pacer }) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    QString a() const { return dir + "/A"; }

    // Waits for rb, stops the line and reads what it carried.
    bool finish(Run &run, const QByteArray &sent)
    {
        const bool rbDone = receiver.waitForFinished(30000) && receiver.exitCode() == 0;
        pacer.terminate();
        pacer.waitForFinished(10000);
        const QString report = QString::fromLocal8Bit(pacer.readAllStandardError());
        const QRegularExpressionMatch m =
                QRegularExpression("carried (\\d+) bytes A->B, (\\d+) bytes B->A").match(report);
        run.toReceiver = m.captured(1).toLongLong();
        run.toSender = m.captured(2).toLongLong();
        QFile got(dir + "/rx/" + FileName);
        return rbDone && m.hasMatch() && got.open(QIODevice::ReadOnly) && got.readAll() == sent;
    }

    bool ready = false;

private:
    QString dir;
    QProcess pacer;
    QProcess receiver;
};

Run runOurs(const QString &pacedLine, const QString &dir, int baud, const QString &source, const QByteArray &sent)
{
    Run run;
    Line line(pacedLine, dir, baud);
    if (!line.ready)
        return run;

    YmodemFileTransmit tx;
    tx.setFileName(source);
    tx.setPortName(line.a());
    tx.setBaudRate(baud);
    QEventLoop loop;
    QElapsedTimer clock;
    YmodemFileTransmit::Status outcome = YmodemFileTransmit::StatusStart;
    // A block is read right before it is written: the gap between two
    // progress signals is the time from one block to the next.
    QVector<qint64> blockTimes;
    blockTimes.reserve(FileSize / 128 + 1);
    QObject::connect(&tx, &YmodemFileTransmit::transmitProgress, &loop,
                     [&](int) { blockTimes.append(clock.nsecsElapsed()); });
    QObject::connect(&tx, &YmodemFileTransmit::transmitStatus, &loop, [&](YmodemFileTransmit::Status s) {
        if (s >= YmodemFileTransmit::StatusDone) {
            outcome = s;
            loop.quit();
        }
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);

    const double cpuBefore = cpuSeconds();
    clock.start();
    if (!tx.startTransfer())
        return run;
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds() - cpuBefore;
    QVector<double> gaps;
    for (int i = 1; i < blockTimes.size(); ++i)
        gaps.append((blockTimes[i] - blockTimes[i - 1]) / 1e6);
    run.medianGapMs = median(gaps);
    run.ok = line.finish(run, sent) && outcome == YmodemFileTransmit::StatusDone;
    return run;
}

Run runSb(const QString &pacedLine, const QString &dir, int baud, const QString &sourceDir, const QByteArray &sent)
{
    Run run;
    Line line(pacedLine, dir, baud);
    if (!line.ready)
        return run;

    // sb on the line itself, as on a terminal: its own process is timed.
    QProcess sender;
    sender.setWorkingDirectory(sourceDir);
    sender.setStandardInputFile(line.a());
    sender.setStandardOutputFile(line.a(), QIODevice::Append);
    QElapsedTimer clock;
    clock.start();
    sender.start("sb", { "--ymodem", "-q", FileName });
    const bool sbDone = sender.waitForFinished(600000) && sender.exitStatus() == QProcess::NormalExit
            && sender.exitCode() == 0;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = line.finish(run, sent) && sbDone;
    return run;
}

// corvane-cli upgrade as a script runs it: the whole process, with its
// upgrade request, the follow-up one second later and the transfer. rb takes
// the two preparation blocks as line noise before the header.
Run runCliUpgrade(const QString &pacedLine, const QString &dir, int baud, const QString &source,
                  const QByteArray &sent)
{
    Run run;
    Line line(pacedLine, dir, baud);
    if (!line.ready)
        return run;

    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CORVANE_CLI_EXE),
              { "--port", line.a(), "--baud", QString::number(baud), "upgrade", source });
    const bool cliDone = cli.waitForFinished(600000) && cli.exitStatus() == QProcess::NormalExit
            && cli.exitCode() == 0;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = line.finish(run, sent) && cliDone;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 3;

    QString missing;
    const QString pacedLine = findPacedLine(&missing);
    if (pacedLine.isEmpty()) {
        std::printf("bench_upgrade: paced-line is missing, so nothing was measured: %s.\n"
                    "Set CORVANE_PACED_LINE to the paced-line program.\n", qPrintable(missing));
        return 2;
    }
    for (const char *tool : { "rb", "sb", "socat" }) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("bench_upgrade: %s not found (lrzsz and socat are needed; tools/deps.sh installs them)\n", tool);
            return 2;
        }
    }

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    QDir(tmp.path()).mkdir("src");
    QByteArray content(FileSize, Qt::Uninitialized);
    for (int i = 0; i < FileSize; ++i)
        content[i] = char(QRandomGenerator::global()->bounded(256));
    const QString source = tmp.filePath("src/" + FileName);
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != FileSize)
        return 1;
    f.close();

    std::printf("Upgrade of a %d KiB file, YMODEM with 128-byte blocks, to rb over %s\n",
                FileSize / 1024, qPrintable(pacedLine));
    std::printf("%d run(s) per sender and rate, alternating; medians of the runs\n\n", runs);
    std::printf("%7s %4s | %8s %8s %8s | %8s %8s | %8s %8s %8s | %6s\n", "baud", "run", "ours s", "sb s",
                "ours/sb", "limit s", "ours/lim", "gap ms", "line ms", "gap/line", "CPU %");
    bool allOk = true;
    for (int baud : { 115200, 9600 }) {
        QVector<double> ours, sbs, limits, gaps, cpus, clis;
        const double lineMsPerBlock = 1000.0 * BitsPerBlock / baud;
        for (int i = 1; i <= runs; ++i) {
            const Run o = runOurs(pacedLine, tmp.filePath("ours"), baud, source, content);
            const Run s = runSb(pacedLine, tmp.filePath("sb"), baud, tmp.filePath("src"), content);
            const Run c = runCliUpgrade(pacedLine, tmp.filePath("cli"), baud, source, content);
            allOk = allOk && o.ok && s.ok && c.ok;
            clis << c.seconds;
            if (!c.ok)
                std::printf("%7d %4d | corvane-cli upgrade FAILED\n", baud, i);
            const double limit = double(o.toReceiver + o.toSender) / (baud / 10.0);
            std::printf("%7d %4d | %8.2f %8.2f %8.3f | %8.2f %8.3f | %8.2f %8.2f %8.3f | %6.2f%s\n", baud, i,
                        o.seconds, s.seconds, o.seconds / s.seconds, limit, o.seconds / limit,
                        o.medianGapMs, lineMsPerBlock, o.medianGapMs / lineMsPerBlock,
                        100.0 * o.cpu / o.seconds,
                        o.ok && s.ok ? "" : o.ok ? "  (sb's transfer FAILED)" : "  (our transfer FAILED)");
            std::fflush(stdout);
            ours << o.seconds;
            sbs << s.seconds;
            limits << limit;
            gaps << o.medianGapMs;
            cpus << 100.0 * o.cpu / o.seconds;
        }
        std::printf("%7d %4s | %8.2f %8.2f %8.3f | %8.2f %8.3f | %8.2f %8.2f %8.3f | %6.2f\n", baud, "med",
                    median(ours), median(sbs), median(ours) / median(sbs), median(limits),
                    median(ours) / median(limits), median(gaps), lineMsPerBlock,
                    median(gaps) / lineMsPerBlock, median(cpus));
        std::printf("%7d %4s | corvane-cli upgrade %.2f s: %.3f of sb, %.3f of ours\n\n", baud, "med",
                    median(clis), median(clis) / median(sbs), median(clis) / median(ours));
        std::fflush(stdout);
    }
    std::printf("ours: from startTransfer() to the outcome signal, which comes 100 ms after the last ACK.\n"
                "sb: from the start of its process to its exit. limit: the bytes both ways at the line's rate.\n"
                "gap: median time from one of our blocks to the next; line: one block and its ACK at the rate.\n"
                "corvane-cli upgrade: the whole process, its start, the request and the 1 s follow-up included.\n");
    return allOk ? 0 : 1;
}
