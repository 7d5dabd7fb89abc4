// Start-up cost of the window, offscreen: time from starting the process to
// the window shown, to its first frame painted with the event loop idle, and
// to the process's exit after the window is closed at once; and the peak
// memory of the process. Reference: a bare QApplication with an empty
// QMainWindow, shown the same way by the same executable, so that loading
// the program and Qt costs both sides alike. Each side runs as a fresh child
// process, alternately, several times; the times are taken by this process
// when the child's report lines arrive.
#include "mainwindow.h"
#include "startup.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int Runs = 20;
constexpr int ChildLimitMs = 60000;

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux, the same figure as VmHWM
}

void report(const char *what)
{
    std::printf("%s %ld\n", what, peakKiB());
    std::fflush(stdout);
}

// Reports "shown" now, "painted" when the event loop first goes idle after
// the window's first paint, and then closes the window. Lives as long as the
// window.
class FirstFrameWatch : public QObject
{
public:
    explicit FirstFrameWatch(QWidget *window) : QObject(window), window(window)
    {
        report("shown");
        window->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!painted || done)
                return;
            done = true;
            report("painted");
            QMetaObject::invokeMethod(this->window, "close", Qt::QueuedConnection);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QWidget *window;
    bool painted = false;
    bool done = false;
};

int runChild(int argc, char **argv, bool corvane)
{
    int result;
    if (corvane) {
        result = runCorvane(argc, argv, [](MainWindow &window) { new FirstFrameWatch(&window); });
    } else {
        QApplication app(argc, argv);
        QMainWindow window;
        window.show();
        new FirstFrameWatch(&window);
        result = app.exec();
    }
    report("exit");
    return result;
}

struct Sample
{
    bool ok = false;
    double shownMs = 0, paintedMs = 0, exitMs = 0;
    double peakMiB = 0;
};

Sample runOnce(const QString &exe, const QString &workDir, bool corvane)
{
    Sample s;
    QProcess child;
    child.setWorkingDirectory(workDir); // the window writes its debug log here
    QElapsedTimer clock;
    clock.start();
    child.start(exe, {QStringLiteral("--child"), corvane ? QStringLiteral("corvane") : QStringLiteral("reference")});
    int seen = 0;
    while (seen < 3 && clock.elapsed() < ChildLimitMs) {
        if (!child.canReadLine() && !child.waitForReadyRead(ChildLimitMs))
            break;
        const double at = clock.nsecsElapsed() / 1e6;
        while (child.canReadLine()) {
            const QList<QByteArray> f = child.readLine().trimmed().split(' ');
            if (f.value(0) == "shown")
                s.shownMs = at;
            else if (f.value(0) == "painted")
                s.paintedMs = at;
            else if (f.value(0) == "exit")
                s.peakMiB = f.value(1).toDouble() / 1024.0;
            else
                continue;
            ++seen;
        }
    }
    const bool finished = child.waitForFinished(ChildLimitMs);
    s.exitMs = clock.nsecsElapsed() / 1e6;
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    s.ok = finished && seen == 3 && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!s.ok)
        std::fprintf(stderr, "%s child failed:\n%s", corvane ? "corvane" : "reference",
                     child.readAllStandardError().constData());
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary
{
    double shown, shownMax, painted, paintedMax, exit, exitMax, peak;
};

Summary summarise(const std::vector<Sample> &samples)
{
    std::vector<double> shown, painted, exit, peak;
    for (const Sample &s : samples) {
        shown.push_back(s.shownMs);
        painted.push_back(s.paintedMs);
        exit.push_back(s.exitMs);
        peak.push_back(s.peakMiB);
    }
    return {median(shown),  *std::max_element(shown.begin(), shown.end()),
            median(painted), *std::max_element(painted.begin(), painted.end()),
            median(exit),   *std::max_element(exit.begin(), exit.end()),
            median(peak)};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return runChild(argc, argv, qstrcmp(argv[2], "corvane") == 0);
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir workDir;
    if (!workDir.isValid())
        return 1;
    std::vector<Sample> ours, reference;
    for (int i = 0; i < Runs; ++i) {
        for (const bool corvane : {true, false}) {
            const Sample s = runOnce(app.applicationFilePath(), workDir.path(), corvane);
            if (!s.ok)
                return 1;
            (corvane ? ours : reference).push_back(s);
        }
    }
    const Summary o = summarise(ours);
    const Summary r = summarise(reference);
    std::printf("Start-up, offscreen, %d runs each (alternating), times from process start\n", Runs);
    std::printf("reference: bare QApplication + empty QMainWindow from the same executable\n");
    std::printf("  %-18s %17s | %17s | %17s | %9s\n", "", "shown med/max", "1st frame med/max",
                "exit med/max", "peak mem");
    std::printf("  %-18s %7.1f %6.1f ms | %7.1f %6.1f ms | %7.1f %6.1f ms | %5.1f MiB\n", "corvane window", o.shown,
                o.shownMax, o.painted, o.paintedMax, o.exit, o.exitMax, o.peak);
    std::printf("  %-18s %7.1f %6.1f ms | %7.1f %6.1f ms | %7.1f %6.1f ms | %5.1f MiB\n", "reference", r.shown,
                r.shownMax, r.painted, r.paintedMax, r.exit, r.exitMax, r.peak);
    std::printf("  %-18s %7.2f %6.2f    | %7.2f %6.2f    | %7.2f %6.2f    | %9.2f\n", "ratio", o.shown / r.shown,
                o.shownMax / r.shownMax, o.painted / r.painted, o.paintedMax / r.paintedMax, o.exit / r.exit,
                o.exitMax / r.exitMax, o.peak / r.peak);
    return 0;
}
