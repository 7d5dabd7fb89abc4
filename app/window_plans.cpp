// The test plan page: while a plan runs it owns the session, so the module
// buttons, the manual send and the serial bar wait for it.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/planpage.h"

#include <QScrollArea>

void MainWindow::setUpPlans()
{
    // On a small screen the page scrolls instead of raising the window's minimum.
    planScroll = new QScrollArea;
    planScroll->setObjectName(QStringLiteral("planScrollArea"));
    planScroll->setWidgetResizable(true);
    planScroll->setFrameShape(QFrame::NoFrame);
    ui->tabWidget->addTab(planScroll, tr("测试方案"));
    // The page itself is made when its tab is first shown: its tables are not
    // kept in the memory of a window that never runs a plan.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (ui->tabWidget->currentWidget() == planScroll)
            madePlanPage();
    });
}

PlanPage *MainWindow::madePlanPage()
{
    if (planPage)
        return planPage;
    planPage = new PlanPage(session);
    planScroll->setWidget(planPage);
    if (planStationProblem.isEmpty())
        planPage->setStation(planStation);
    else
        planPage->refuseStation(planStationProblem);
    if (!planPath.isEmpty())
        planPage->setPlanPath(planPath);
    connect(planPage, &PlanPage::runningChanged, this, [this](bool running) {
        ui->moduleScrollContents->setEnabled(!running);
        ui->sendButton->setEnabled(!running);
        ui->transmitBrowse->setEnabled(!running);
        if (running) {
            for (QWidget *w : { static_cast<QWidget *>(ui->portNameBox), static_cast<QWidget *>(ui->baudrateBox),
                                static_cast<QWidget *>(ui->searchButton), static_cast<QWidget *>(ui->openButton) })
                w->setEnabled(false);
        } else {
            showPortState(session->state());
        }
    });
    connectPlanPageToHistory();
    return planPage;
}

void MainWindow::setStation(const StationFile &station)
{
    planStation = station;
    planStationProblem.clear();
    if (planPage)
        planPage->setStation(station);
}

void MainWindow::refuseStation(const QString &why)
{
    planStation = StationFile();
    planStationProblem = why;
    if (planPage)
        planPage->refuseStation(why);
}

void MainWindow::setPlanFile(const QString &path)
{
    planPath = path;
    if (planPage)
        planPage->setPlanPath(path);
}
