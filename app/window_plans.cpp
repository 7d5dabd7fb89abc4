// The test plan page: while a plan runs it owns the session, so the module
// buttons, the manual send and the serial bar wait for it.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/planpage.h"

void MainWindow::setUpPlans()
{
    planPage = new PlanPage(session);
    ui->tabWidget->addTab(planPage, tr("测试方案"));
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
