// Test plans against vantor-sim: the time a plan of single commands takes
// against the same commands run one by one through corvane-cli (target at
// most 1.0: the runner adds no waits), and the CPU that corvane-cli test
// spends during a step of 5 Hz ranging (target below 2 % of one core).
// CORVANE_BENCH_RANGING_S shortens the ranging step (default 60 s).
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Each entry serves both ways of running: split at its spaces into arguments for a direct run, and
// written whole as a step's command in the plan.
const QStringList Commands = { "selfcheck", "range", "shots", "code-read 9", "gate 100", "standby" };

// CPU seconds of the children this process has waited for so far.
double childrenCpuS()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    // User and system time together: 1 s + 0 s with 500000 µs + 250000 µs gives 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// True only for a normal exit with code 0 within the timeout. A ranging step that brings the run
// to the default ten minutes therefore counts as failed. Standard output is dropped, while errors
// still reach the terminal.
bool runCli(const QStringList &arguments, int timeoutMs = 600000)
{
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(QStringLiteral(CORVANE_CLI_EXE), arguments);
    return cli.waitForFinished(timeoutMs) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
}

bool writePlan(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // The file closes as the function returns, which flushes it before corvane-cli is started to
    // read it.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString link = dir.filePath("vantor");
    QProcess sim;
    if (!startSimAt(sim, link, QStringLiteral("300"), "bench_plan"))
        return 1;

    QByteArray plan = "plan: single commands\nsteps:\n";
    for (const QString &command : Commands)
        plan += QStringLiteral("  - name: %1\n    command: %1\n").arg(command).toUtf8();
    const QString planPath = dir.filePath("single.yaml");
    if (!writePlan(planPath, plan))
        return 1;

    QVector<double> ratios;
    // Both ways run back to back in each round and are compared within it, so a slow spell of the
    // machine weighs on both sides of a ratio.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (const QString &command : Commands) {
            if (!runCli(QStringList { "--port", link } + command.split(' ')))
                return 1;
        }
        const double oneByOne = clock.nsecsElapsed() / 1e9;
        clock.restart();
        if (!runCli({ "--port", link, "test", planPath, "--serial", "BENCH", "--records", dir.path() }))
            return 1;
        const double asPlan = clock.nsecsElapsed() / 1e9;
        ratios << asPlan / oneByOne;
        std::printf("round %d: %zu commands one by one %.3f s, as a plan %.3f s\n", round + 1,
                    size_t(Commands.size()), oneByOne, asPlan);
    }
    std::printf("plan / one by one (median of 5): %.2f (target <= 1.0)\n", median(ratios));

    const int rangingS = qEnvironmentVariableIsSet("CORVANE_BENCH_RANGING_S")
                             ? qEnvironmentVariableIntValue("CORVANE_BENCH_RANGING_S") : 60;
    const QString rangingPath = dir.filePath("ranging.yaml");
    // The accepted mean, 299 to 301, brackets the 300 handed to startSimAt, so the two have to
    // change together.
    if (!writePlan(rangingPath, QStringLiteral("plan: long ranging\nsteps:\n  - name: ranging\n    command: "
                                               "range-continuous 5\n    for: %1\n    expect:\n      distance1_m: "
                                               "{mean: [299, 301], count: {at_least: 1}}\n").arg(rangingS).toUtf8()))
        return 1;
    // The simulator is still running and not yet waited for, so its CPU is in neither reading. The
    // subtraction removes the earlier corvane-cli runs.
    const double cpuBefore = childrenCpuS();
    QElapsedTimer clock;
    clock.start();
    if (!runCli({ "--port", link, "test", rangingPath, "--serial", "BENCH", "--records", dir.path() }))
        return 1;
    const double wall = clock.nsecsElapsed() / 1e9;
    const double cpu = childrenCpuS() - cpuBefore;
    // The wall time covers the whole process, start and exit included: 0.6 s of CPU in 60 s prints
    // 1.00 %.
    std::printf("corvane-cli test, %d s of 5 Hz ranging: %.3f s CPU in %.1f s, %.2f %% of one core (target < 2 %%)\n",
                rangingS, cpu, wall, 100.0 * cpu / wall);
    // Stopped only after the last CPU reading, since waiting for the simulator adds its time to
    // the children's total.
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
