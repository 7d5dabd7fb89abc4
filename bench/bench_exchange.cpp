// One command's exchange against vantor-sim, side by side in one run:
// (a) `corvane-cli --port P range` on a local pseudo-terminal against a
//     15-line pyserial script that sends the frame and reads the 15 answer
//     bytes (a 0x55 answer and the AA answer of a two-echo scene); target
//     at most 4 x, the answers still checked whole;
// (b) a plan of 30 single commands against the same 30 commands run one by
//     one through corvane-cli (target at most 1.0), on the local
//     pseudo-terminal and on a tcp:// link through ser2net.
// CORVANE_BENCH_ROUNDS sets the rounds of (a) (default 20).
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

const QStringList Commands = { "selfcheck", "range", "shots", "code-read 9", "gate 100", "standby" };

const char *Reference = "import serial, sys\n"
                        "port = serial.Serial(sys.argv[1], 115200, timeout=2)\n"
                        "port.write(bytes([0x55, 0x02, 0x01, 0x00, 0x56]))\n"
                        "answer = port.read(15)\n"
                        "sys.exit(0 if len(answer) == 15 else 1)\n";

// Seconds a program took from start to exit; negative when it failed.
double timed(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    const double s = clock.nsecsElapsed() / 1e9;
    return ok ? s : -1;
}

// Debian's interpreter first: another python3 on the PATH may lack pyserial.
QString pythonWithPyserial()
{
    for (const QString &python : { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3") }) {
        if (timed(python, { "-I", "-c", "import serial; serial.Serial" }) >= 0)
            return python;
    }
    return QString();
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The 30 commands one by one, then as one plan: the ratio of the two.
bool planAgainstSingles(const QString &port, const QString &planPath, const QString &records, const char *what)
{
    const QString cli = QStringLiteral(CORVANE_CLI_EXE);
    QVector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        double oneByOne = 0;
        for (int i = 0; i < 30; ++i) {
            const double s = timed(cli, QStringList { "--port", port } + Commands.at(i % Commands.size()).split(' '));
            if (s < 0)
                return false;
            oneByOne += s;
        }
        const double asPlan = timed(cli, { "--port", port, "test", planPath, "--serial", "BENCH", "--records", records });
        if (asPlan < 0)
            return false;
        ratios << asPlan / oneByOne;
        std::printf("%s round %d: 30 commands one by one %.3f s, as a plan %.3f s\n", what, round + 1, oneByOne, asPlan);
    }
    std::printf("%s: plan of 30 / 30 single commands (median of 3): %.2f (target <= 1.0)\n", what, median(ratios));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString python = pythonWithPyserial();
    const QString script = dir.filePath("reference.py");
    if (python.isEmpty() || !writeFile(script, Reference)) {
        std::fprintf(stderr, "bench_exchange: no python3 with pyserial (tools/deps.sh installs python3-serial)\n");
        return 1;
    }
    // Two echoes: every shot brings its AA answer, 15 bytes in all.
    const QString link = dir.filePath("vantor");
    QProcess sim;
    if (!startSimAt(sim, link, QStringLiteral("300,1250"), "bench_exchange"))
        return 1;

    const int rounds = qEnvironmentVariableIsSet("CORVANE_BENCH_ROUNDS")
                           ? qEnvironmentVariableIntValue("CORVANE_BENCH_ROUNDS") : 20;
    QVector<double> cliTimes, referenceTimes;
    for (int round = 0; round < rounds; ++round) {
        const double reference = timed(python, { "-I", script, link });
        const double cli = timed(QStringLiteral(CORVANE_CLI_EXE), { "--port", link, "range" });
        if (reference < 0 || cli < 0) {
            std::fprintf(stderr, "bench_exchange: a single ranging failed\n");
            return 1;
        }
        referenceTimes << reference;
        cliTimes << cli;
    }
    std::printf("single range, local pty: corvane-cli %.1f ms, pyserial script %.1f ms (medians of %d): %.2f x "
                "(target <= 4)\n",
                median(cliTimes) * 1e3, median(referenceTimes) * 1e3, rounds, median(cliTimes) / median(referenceTimes));

    QByteArray plan = "plan: 30 single commands\nsteps:\n";
    for (int i = 0; i < 30; ++i)
        plan += QStringLiteral("  - name: step %1\n    command: %2\n").arg(i + 1).arg(Commands.at(i % Commands.size())).toUtf8();
    const QString planPath = dir.filePath("single.yaml");
    if (!writeFile(planPath, plan) || !planAgainstSingles(link, planPath, dir.path(), "local pty"))
        return 1;

    if (QStandardPaths::findExecutable("ser2net").isEmpty()) {
        std::printf("bench_exchange: ser2net not found (tools/deps.sh installs it): tcp:// left out\n");
    } else {
        const quint16 tcp = freePort();
        const QString config = dir.filePath("ser2net.yaml");
        writeFile(config, QStringLiteral("connection: &raw\n  accepter: tcp,127.0.0.1,%1\n"
                                         "  connector: serialdev,%2,115200n81,local\n")
                              .arg(tcp).arg(QFileInfo(link).canonicalFilePath()).toUtf8());
        QProcess ser2net;
        ser2net.setProcessChannelMode(QProcess::MergedChannels);
        ser2net.start("ser2net", { "-n", "-u", "-c", config, "-P", dir.filePath("ser2net.pid") });
        QThread::msleep(500);
        const bool ok = planAgainstSingles(QStringLiteral("tcp://127.0.0.1:%1").arg(tcp), planPath, dir.path(), "tcp://");
        ser2net.terminate();
        ser2net.waitForFinished(5000);
        if (!ok)
            return 1;
    }
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
