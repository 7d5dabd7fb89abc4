// The station window: every socket of the station file with its own
// session, beside the main window's own port, which it never uses. It
// opens at start when the station file lists sockets.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "history/historysink.h"
#include "plan/runinfo.h"
#include "plan/runrecord.h"
#include "plan/stationfile.h"
#include "station/stationcontroller.h"
#include "ui/stationpage.h"

#include <QScrollArea>
#include <QVBoxLayout>

void MainWindow::setUpStation()
{
    StationFile station;
    QString error;
    if (StationFile::readDefault(station, error) && !station.sockets.isEmpty())
        openStation(station);
}

void MainWindow::openStation(const StationFile &station)
{
    if (!stationController) {
        stationController = new StationController(this);
        stationController->setOperator(RunFacts::loginName());
        // Every socket's run is kept in the unit history, after its record.
        stationController->setSinkMaker([this](PlanRun &run, const RunRecord &record) {
            if (history) {
                const RunRecord *kept = &record;
                run.addSink(std::make_unique<HistorySink>(*history, [kept]() { return kept->path(); }));
            }
        });
        // A window of its own, the screen's whole width for eight rows; it
        // closes with the main window.
        stationWindow = new QWidget(this, Qt::Window);
        stationWindow->setObjectName(QStringLiteral("stationWindow"));
        stationWindow->setWindowTitle(tr("工位"));
        stationPage = new StationPage(*stationController);
        // On a small screen the page scrolls instead of raising the window's minimum.
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("stationScrollArea"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(stationPage);
        auto *layout = new QVBoxLayout(stationWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scroll);
    }
    if (stationController->setStation(station))
        stationPage->rebuild();
    stationWindow->showMaximized();
}
