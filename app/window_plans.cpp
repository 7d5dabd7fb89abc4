// The test plan page: while a plan runs it owns the session, so the module
// buttons, the manual send and the serial bar wait for it.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/planpage.h"

#include <QScrollArea>

void MainWindow::setUpPlans()
{
    planPage = new PlanPage(session);
    // On a small screen the page scrolls instead of raising the window's minimum.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("planScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(planPage);
    ui->tabWidget->addTab(scroll, tr("测试方案"));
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
}

void MainWindow::setStation(const StationFile &station)
{
    planPage->setStation(station);
}

void MainWindow::refuseStation(const QString &why)
{
    planPage->refuseStation(why);
}

void MainWindow::setPlanFile(const QString &path)
{
    planPage->setPlanPath(path);
}
