// Upgrade time of a 64 KiB file over a line paced like a real cable, at
// 115200 and 9600 baud: our transmitter and lrzsz's sb (YMODEM, 128-byte
// blocks) each send the same file to rb, side by side in one run. Every time
// is printed as a ratio to the line's own limit, the bytes the transfer put
// on the line divided by the bytes the line carries per second. Also the CPU
// time this process spends during our transfer, and as a third sender the
// whole corvane-cli upgrade process.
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
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

const int FileSize = 64 * 1024;
const QString FileName = "fw64.bin";

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitForPath(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(path) && clock.elapsed() < 10000)
        QThread::msleep(20);
    return QFileInfo::exists(path);
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    qint64 toReceiver = 0;
    qint64 toSender = 0;
};

// The paced line with rb behind socat at its far end; the sender uses A.
class Line
{
public:
    Line(const QString &dir, int baud) : dir(dir)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + "/rx");
        pacer.start(QStringLiteral(SOURCE_DIR) + "/../shared/tools/paced-line",
                    { "--baud", QString::number(baud), a(), dir + "/B" });
        ready = pacer.waitForStarted() && waitForPath(a()) && waitForPath(dir + "/B");
        receiver.setWorkingDirectory(dir + "/rx");
        receiver.start("socat", { dir + "/B,raw,echo=0", "EXEC:rb -q" });
        ready = ready && receiver.waitForStarted();
    }
    ~Line()
    {
        if (receiver.state() != QProcess::NotRunning) {
            receiver.kill();
            receiver.waitForFinished();
        }
        if (pacer.state() != QProcess::NotRunning) {
            pacer.kill();
            pacer.waitForFinished();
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

Run runOurs(const QString &dir, int baud, const QString &source, const QByteArray &sent)
{
    Run run;
    Line line(dir, baud);
    if (!line.ready)
        return run;

    YmodemFileTransmit tx;
    tx.setFileName(source);
    tx.setPortName(line.a());
    tx.setBaudRate(baud);
    QEventLoop loop;
    YmodemFileTransmit::Status outcome = YmodemFileTransmit::StatusStart;
    QObject::connect(&tx, &YmodemFileTransmit::transmitStatus, &loop, [&](YmodemFileTransmit::Status s) {
        if (s >= YmodemFileTransmit::StatusDone) {
            outcome = s;
            loop.quit();
        }
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    if (!tx.startTransfer())
        return run;
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds() - cpuBefore;
    run.ok = line.finish(run, sent) && outcome == YmodemFileTransmit::StatusDone;
    return run;
}

Run runSb(const QString &dir, int baud, const QString &sourceDir, const QByteArray &sent)
{
    Run run;
    Line line(dir, baud);
    if (!line.ready)
        return run;

    QProcess sender;
    sender.setWorkingDirectory(sourceDir);
    QElapsedTimer clock;
    clock.start();
    sender.start("socat", { line.a() + ",raw,echo=0", "EXEC:sb --ymodem -q " + FileName });
    const bool sbDone = sender.waitForFinished(600000) && sender.exitCode() == 0;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = line.finish(run, sent) && sbDone;
    return run;
}

// corvane-cli upgrade as a script runs it: the whole process, with its
// upgrade request, the follow-up one second later and the transfer. rb takes
// the two preparation blocks as line noise before the header.
Run runCliUpgrade(const QString &dir, int baud, const QString &source, const QByteArray &sent)
{
    Run run;
    Line line(dir, baud);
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

void printCliRow(int baud, const Run &cli, const Run &ours)
{
    const double limit = double(cli.toReceiver + cli.toSender) / (baud / 10.0);
    std::printf("%7d %10.2f | corvane-cli upgrade %9.2f s, ratio %5.2f, %.2f x the transmitter alone "
                "(process start, request and 1 s follow-up included)%s\n",
                baud, limit, cli.seconds, cli.seconds / limit, ours.ok ? cli.seconds / ours.seconds : 0.0,
                cli.ok ? "" : "  (the transfer FAILED)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    std::printf("Upgrade of a %d KiB file, YMODEM with 128-byte blocks, to rb over a paced line\n",
                FileSize / 1024);
    std::printf("%7s %10s | %9s %7s %9s | %9s %7s %9s | %8s %6s\n", "baud", "limit s",
                "ours s", "ratio", "bytes", "sb s", "ratio", "bytes", "CPU s", "CPU %");
    bool allOk = true;
    for (int baud : { 115200, 9600 }) {
        const Run ours = runOurs(tmp.filePath("ours"), baud, source, content);
        const Run sb = runSb(tmp.filePath("sb"), baud, tmp.filePath("src"), content);
        allOk = allOk && ours.ok && sb.ok;
        // Stop-and-wait: the answers cannot overlap the packets, so the
        // bytes of both directions count.
        const double limit = double(ours.toReceiver + ours.toSender) / (baud / 10.0);
        std::printf("%7d %10.2f | %9.2f %7.2f %9lld | %9.2f %7.2f %9lld | %8.3f %6.2f%s\n", baud, limit,
                    ours.seconds, ours.seconds / limit, ours.toReceiver + ours.toSender,
                    sb.seconds, sb.seconds / limit, sb.toReceiver + sb.toSender,
                    ours.cpu, 100.0 * ours.cpu / ours.seconds,
                    ours.ok && sb.ok ? "" : "  (a transfer FAILED)");
        std::fflush(stdout);
        const Run cli = runCliUpgrade(tmp.filePath("cli"), baud, source, content);
        allOk = allOk && cli.ok;
        printCliRow(baud, cli, ours);
    }
    return allOk ? 0 : 1;
}
