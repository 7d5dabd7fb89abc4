// How long the window's event loop is ever held up while the station window
// runs a plan on eight sockets with every module ranging at 5 Hz, against
// the same windows idle in the same run: a 10 ms timer on the GUI thread
// notes the time between its turns (the gap). Each socket is a vantor-sim
// on a pseudo-terminal of its own.
//
//   bench_stationwindow [seconds ranging, default 10]
#include "benchsupport.h"
#include "mainwindow.h"

#include "plan/stationfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Sockets = 8;

// False when the file cannot be opened or takes fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Prepares the simulators and the plan, drives the station window through its own widgets, then
// compares the idle gaps with the ranging ones.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 2, which keeps the ranging measurement
    // below at 1500 ms or more.
    const int seconds = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    QTemporaryDir tmp;
    // Set before the window exists, so that data paths Qt derives from it lie in the temporary
    // folder and not in the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("data"))));
    std::vector<std::unique_ptr<QProcess>> sims;
    StationFile station;
    station.station = QStringLiteral("bench");
    for (int i = 0; i < Sockets; ++i) {
        const QString link = tmp.filePath(QStringLiteral("tty%1").arg(i));
        auto sim = std::make_unique<QProcess>();
        sim->setStandardOutputFile(QProcess::nullDevice());
        sim->setStandardErrorFile(QProcess::nullDevice());
        sim->start(QStringLiteral(VANTOR_SIM_EXE), { "--quiet", "--drift", "0", "--scene", "300", "--link", link });
        // A started process may not have made its link yet, and the station needs the path to
        // exist before it is used as a port.
        if (!sim->waitForStarted() || !waitForPath(link)) {
            std::printf("bench_stationwindow: vantor-sim %d did not start\n", i + 1);
            return 1;
        }
        sims.push_back(std::move(sim));
        station.sockets << StationSocket { QString::number(i + 1), link, 115200, false };
    }
    const QString plan = tmp.filePath(QStringLiteral("plan.yaml"));
    // All modules run scene 300, in the middle of the accepted mean of 290 to 310. The step lasts
    // as long as the seconds asked for.
    if (!writeFile(plan, QStringLiteral("plan: ranging\nsteps:\n  - name: ranging\n    command: range-continuous 5\n"
                                        "    for: %1\n    expect:\n      distance1_m: {mean: [290, 310]}\n")
                             .arg(seconds).toUtf8())) {
        std::printf("bench_stationwindow: the plan could not be written\n");
        return 1;
    }

    MainWindow window;
    window.show();
    window.openStation(station);
    // The widgets are found by object name; renaming one in the window makes findChild() return
    // null and ends the bench with the message below.
    auto *planEdit = window.findChild<QLineEdit *>(QStringLiteral("stationPlanEdit"));
    auto *folderEdit = window.findChild<QLineEdit *>(QStringLiteral("stationFolderEdit"));
    auto *scan = window.findChild<QLineEdit *>(QStringLiteral("stationScanEdit"));
    auto *startAll = window.findChild<QAbstractButton *>(QStringLiteral("stationStartAllButton"));
    if (!planEdit || !folderEdit || !scan || !startAll) {
        std::printf("bench_stationwindow: the station window is missing\n");
        return 1;
    }
    folderEdit->setText(tmp.path());
    // setText() does not emit editingFinished, so the signal is invoked by hand, as if the user
    // had left the field.
    QMetaObject::invokeMethod(folderEdit, "editingFinished");
    planEdit->setText(plan);
    QMetaObject::invokeMethod(planEdit, "editingFinished");
    // One serial number per socket, BW-1 to BW-8, each entered as a scanner would: the text, then
    // Return.
    for (int i = 0; i < Sockets; ++i) {
        scan->setText(QStringLiteral("BW-%1").arg(i + 1));
        QMetaObject::invokeMethod(scan, "returnPressed");
    }
    // The result is dropped, so the work of opening the window does not count as idle time.
    measure(1000); // settle
    // Half the ranging time: 5000 ms by default.
    const Gaps idle = measure(seconds * 1000 / 2);
    // click() returns after the directly connected handlers have run, so their time falls before
    // the ranging measurement.
    startAll->click();
    // Ends 500 ms short of the step, at 9500 ms by default, to keep the end of the runs out of the
    // figures.
    const Gaps ranging = measure(seconds * 1000 - 500);
    // Let every run end and write its record.
    measure(3000);
    // The labels count from 0 although the sockets are named from 1. A missing label counts as not
    // passed.
    int passed = 0;
    for (int i = 0; i < Sockets; ++i) {
        auto *verdict = window.findChild<QLabel *>(QStringLiteral("stationVerdict%1").arg(i));
        passed += verdict && verdict->text() == QLatin1String("PASS");
    }
    std::printf("GUI-thread event-loop gaps (10 ms timer; an idle loop shows about 10 ms)\n");
    std::printf("%-34s %8s %8s %7s\n", "case", "p99 ms", "max ms", "turns");
    std::printf("%-34s %8.1f %8.1f %7d\n", "station window idle", idle.p99, idle.largest, idle.turns);
    std::printf("%-34s %8.1f %8.1f %7d\n", "8 sockets ranging at 5 Hz", ranging.p99, ranging.largest, ranging.turns);
    // The ratio prints as 0 when the idle measurement has no gap to divide by.
    std::printf("largest gap %.1f ms (target <= 50), %.2f x idle; %d of %d sockets passed\n", ranging.largest,
                idle.largest > 0 ? ranging.largest / idle.largest : 0, passed, Sockets);
    for (auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(3000);
    }
    // Only the verdicts decide the exit code; a gap above the target is printed but does not fail
    // the bench.
    return passed == Sockets ? 0 : 1;
}
