// A station of eight sockets against one, side by side in one run: eight
// paced upgrades (115200 baud, 64 KiB) from one corvane-cli --station
// upgrade against the same command on a station of one socket; eight plan
// runs from one process against one; and the CPU the process takes per
// socket while eight modules range at 5 Hz. Each socket is a vantor-sim
// behind its own paced line, a cable at the baud rate. corvane-cli is timed
// itself, from its start to its exit; the CPU is its own (user and system,
// as the kernel counts a child that ended).
//
// The line is the paced-line program (bench/pacedline.h).
#include "benchsupport.h"
#include "pacedline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// Both ends of a socket get this rate: the paced line and the simulator behind it.
constexpr int Baud = 115200;
// Also the divisor of the CPU share at the end of main(), so that figure stays per socket if the
// count changes.
constexpr int Sockets = 8;
// At ten bits a byte, 65536 bytes need about 5.7 s at 115200 baud, so the line sets a floor under
// each upgrade's time.
constexpr int FileSize = 64 * 1024;

// One socket: a paced line, its module at the far end.
struct Socket
{
    // Brings the line up before the module, because the module opens the B end. A step that fails
    // leaves ready false; nothing is thrown, so the caller has to test ready before using the
    // socket.
    Socket(const QString &pacedLine, const QString &dir, int index) : dir(dir)
    {
        QDir().mkpath(dir + "/fw");
        pacer.start(pacedLine, { "--baud", QString::number(Baud), port(), dir + "/B" });
        // The && chain stops at the first failure, so a line program that never started costs no
        // wait for its paths.
        ready = pacer.waitForStarted() && waitForPath(port()) && waitForPath(dir + "/B");
        // Nobody reads the simulator's output here, so it goes to the null device instead of
        // piling up in this process.
        module.setStandardOutputFile(QProcess::nullDevice());
        module.setStandardErrorFile(QProcess::nullDevice());
        // Scenes run from 300 to 307, inside the 200 to 400 that Plan accepts. Each module has a
        // firmware folder of its own, which lets main() check the image of every socket
        // separately.
        module.start(QStringLiteral(VANTOR_SIM_EXE),
                     { "--device", dir + "/B", "--baud", QString::number(Baud), "--quiet", "--drift", "0", "--scene",
                       QString::number(300 + index), "--firmware-dir", dir + "/fw" });
        ready = ready && module.waitForStarted();
        // waitForStarted() only tells that the process runs; the pause gives it time to open its
        // end of the line.
        QThread::msleep(300);
    }
    // Runs when the sockets vector goes, after the last timing, so the CPU time of these children
    // never enters a childCpuS() difference.
    ~Socket()
    {
        // The module goes first, while its line still exists. Each program gets 5 s to end by
        // itself; after kill() the second wait collects it.
        for (QProcess *p : { &module, &pacer }) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    // The near end of the line, the one written into the station file for corvane-cli.
    QString port() const { return dir + "/A"; }

    QString dir;
    QProcess pacer;
    QProcess module;
    bool ready = false;
};

struct Timed
{
    // True only for a normal exit with code 0; the two times are filled in either way.
    bool ok = false;
    double wallS = 0;
    double cpuS = 0;
};

// A running total over the children that have ended and been waited for, so only the difference of
// two readings means anything.
double childCpuS()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    // User and system time together: 1 s and 200000 us of user time with 0 s and 300000 us of
    // system time give 1.5.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// corvane-cli with arguments, timed from its start to its exit. Every other
// child runs on, so the CPU counted when it ends is its own.
Timed timeCli(const QStringList &arguments)
{
    Timed timed;
    QProcess cli;
    // Standard output is dropped, but errors pass through to the terminal so that a failed run can
    // be explained.
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = childCpuS();
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CORVANE_CLI_EXE), arguments);
    // Ten minutes at most. waitForFinished() also returns false when the program could not be
    // started, so no separate start check is needed.
    timed.ok = cli.waitForFinished(600000) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    timed.wallS = clock.elapsed() / 1000.0;
    // Has to come after the wait, since the kernel adds a child's time to the total only once it
    // has been collected.
    timed.cpuS = childCpuS() - cpuBefore;
    return timed;
}

// A short write counts as a failure. The file closes on return, before another program is given
// its path.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A station file naming the first count sockets.
QString stationFile(const QString &dir, const std::vector<std::unique_ptr<Socket>> &sockets, int count)
{
    QByteArray text = "station: bench\nline: L1\nfixture: rack-8\nhistory_file: history.sqlite\nsockets:\n";
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  - {name: S%1, port: %2}\n").arg(i + 1).arg(sockets.at(size_t(i))->port()).toUtf8();
    // The count in the name keeps station1.yaml and station8.yaml apart. An empty path reports a
    // failed write.
    const QString path = QStringLiteral("%1/station%2.yaml").arg(dir).arg(count);
    return writeFile(path, text) ? path : QString();
}

// The names must match those in stationFile(). serials(8, 3) gives S1=B3-1 up to S8=B3-8, each
// after its own --serial.
QStringList serials(int count, int run)
{
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << "--serial" << QStringLiteral("S%1=B%2-%3").arg(i + 1).arg(run).arg(i + 1);
    return arguments;
}

// Three seconds at 5 Hz make about 15 readings, so at least 10 leaves room for a slow start.
const QByteArray Plan =
    "plan: bench\n"
    "steps:\n"
    "  - name: self check\n"
    "    command: selfcheck\n"
    "    expect: {alarm: 0, value: 0}\n"
    "  - name: single ranging\n"
    "    command: range\n"
    "    expect: {distance1_m: [200, 400]}\n"
    "  - name: ranging\n"
    "    command: range-continuous 5\n"
    "    for: 3\n"
    "    expect:\n"
    "      distance1_m: {mean: [200, 400], count: {at_least: 10}}\n"
    "  - name: stop\n"
    "    command: stop\n"
    "    expect: {emission: 0}\n";

// Twenty seconds at 5 Hz make about 100 readings, of which 90 must arrive.
const QByteArray Ranging =
    "plan: ranging\n"
    "steps:\n"
    "  - name: ranging\n"
    "    command: range-continuous 5\n"
    "    for: 20\n"
    "    expect:\n"
    "      distance1_m: {count: {at_least: 90}}\n";

} // namespace

// Returns 1 when the set-up or any run fails, and 0 when paced-line is missing, since then nothing
// was measured.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString missing;
    const QString pacedLine = findPacedLine(&missing);
    if (pacedLine.isEmpty()) {
        std::printf("bench_station: paced-line is missing, so nothing was measured: %s.\n"
                    "Set CORVANE_PACED_LINE to the paced-line program.\n", qPrintable(missing));
        return 0;
    }
    // Unset, zero or non-numeric text reads as 0 and gives 2 runs; a negative number is raised to
    // 1.
    const int runs = qMax(1, qEnvironmentVariableIntValue("BENCH_RUNS") ? qEnvironmentVariableIntValue("BENCH_RUNS") : 2);
    // Declared before sockets so that it is destroyed after them: the programs stop before their
    // folder is removed.
    QTemporaryDir tmp;
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int i = 0; i < Sockets; ++i) {
        sockets.push_back(std::make_unique<Socket>(pacedLine, tmp.filePath(QStringLiteral("s%1").arg(i)), i));
        if (!sockets.back()->ready) {
            std::printf("bench_station: socket %d could not be set up\n", i + 1);
            return 1;
        }
    }
    // The first socket belongs to both stations. That works because timeCli() blocks, so two runs
    // never hold its port at once.
    const QString one = stationFile(tmp.path(), sockets, 1);
    const QString eight = stationFile(tmp.path(), sockets, Sockets);
    const QString image = tmp.filePath(QStringLiteral("image.bin"));
    QByteArray content(FileSize, '\0');
    // Starts 7, 138, 13 and takes all 256 byte values before it repeats, as 131 is odd.
    for (int i = 0; i < FileSize; ++i)
        content[i] = char((i * 131 + 7) & 0xff);
    const QString planFile = tmp.filePath(QStringLiteral("plan.yaml"));
    const QString rangingFile = tmp.filePath(QStringLiteral("ranging.yaml"));
    if (one.isEmpty() || eight.isEmpty() || !writeFile(image, content) || !writeFile(planFile, Plan)
        || !writeFile(rangingFile, Ranging)) {
        std::printf("bench_station: the files could not be written\n");
        return 1;
    }
    const QString records = tmp.filePath(QStringLiteral("records"));
    QDir().mkpath(records);

    std::printf("A station of %d sockets against one, each a vantor-sim behind paced-line at %d baud\n", Sockets, Baud);
    std::printf("%d run(s) each, alternating; medians; corvane-cli timed from start to exit\n\n", runs);
    bool failed = false;

    QVector<double> upOne, upEight;
    for (int i = 0; i < runs; ++i) {
        const Timed a = timeCli({ "--station", one, "upgrade", image });
        const Timed b = timeCli({ "--station", eight, "upgrade", image });
        // The exit code alone does not show what arrived, so the stored image is compared with the
        // source on every socket, length included.
        bool whole = true;
        for (int s = 0; s < Sockets; ++s) {
            QFile stored(sockets.at(size_t(s))->dir + "/fw/image.bin");
            whole = whole && stored.open(QIODevice::ReadOnly) && stored.readAll() == content;
        }
        // A failed run adds to neither list, which keeps the pairs matched, but it still makes the
        // exit code 1.
        if (!a.ok || !b.ok || !whole) {
            std::printf("upgrade run %d FAILED (one %s, eight %s, images %s)\n", i + 1, a.ok ? "ok" : "failed",
                        b.ok ? "ok" : "failed", whole ? "whole" : "not whole");
            failed = true;
            continue;
        }
        upOne << a.wallS;
        upEight << b.wallS;
        std::printf("upgrade %d KiB  run %d: one socket %6.2f s, %d sockets %6.2f s, ratio %.3f\n", FileSize / 1024,
                    i + 1, a.wallS, Sockets, b.wallS, b.wallS / a.wallS);
    }

    QVector<double> planOne, planEight;
    for (int i = 0; i < runs; ++i) {
        // Even run numbers go to the single socket and odd ones to the eight, so S1 gets B0-1,
        // B1-1, B2-1 and so on without a repeat.
        const Timed a = timeCli(QStringList { "--station", one, "test", planFile, "--records", records }
                                + serials(1, 2 * i));
        const Timed b = timeCli(QStringList { "--station", eight, "test", planFile, "--records", records }
                                + serials(Sockets, 2 * i + 1));
        if (!a.ok || !b.ok) {
            std::printf("plan run %d FAILED\n", i + 1);
            failed = true;
            continue;
        }
        planOne << a.wallS;
        planEight << b.wallS;
        std::printf("plan of 4 steps run %d: one socket %6.2f s, %d sockets %6.2f s, ratio %.3f\n", i + 1, a.wallS,
                    Sockets, b.wallS, b.wallS / a.wallS);
    }

    const Timed ranging = timeCli(QStringList { "--station", eight, "test", rangingFile, "--records", records }
                                  + serials(Sockets, 99));
    if (!ranging.ok) {
        std::printf("ranging run FAILED\n");
        failed = true;
    }

    std::printf("\n");
    // Both lists grow together, so testing one is enough to keep median() from an empty list.
    if (!upOne.isEmpty())
        std::printf("upgrade: median one %.2f s, %d sockets %.2f s: %.3f x (target <= 1.1)\n", median(upOne), Sockets,
                    median(upEight), median(upEight) / median(upOne));
    if (!planOne.isEmpty())
        std::printf("plan:    median one %.2f s, %d sockets %.2f s: %.3f x (target <= 1.1)\n", median(planOne),
                    Sockets, median(planEight), median(planEight) / median(planOne));
    // For example, 1.6 s of CPU over 20 s is 8 % of a core, or 1 % for each of eight sockets.
    if (ranging.ok)
        std::printf("ranging at 5 Hz on %d sockets for %.1f s: %.2f s CPU, %.3f %% of a core per socket (target < 1 %%)\n",
                    Sockets, ranging.wallS, ranging.cpuS, 100.0 * ranging.cpuS / ranging.wallS / Sockets);
    // The targets are only printed; missing one does not change the exit code.
    return failed ? 1 : 0;
}
