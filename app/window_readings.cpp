// The readings page: a view of the session's readings, statistics and
// recording.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/readingspage.h"

void MainWindow::setUpReadings()
{
    readingsPage = new ReadingsPage(session);
    ui->tabWidget->addTab(readingsPage, tr("数据曲线"));
}

void MainWindow::openReadings(const QString &path)
{
    ui->tabWidget->setCurrentWidget(readingsPage);
    readingsPage->openRecording(path);
}
