// The readings page: every reading the session makes is plotted, counted and
// recorded there.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "readings/readingsource.h"
#include "ui/readingspage.h"

void MainWindow::setUpReadings()
{
    readingsPage = new ReadingsPage;
    ui->tabWidget->addTab(readingsPage, tr("数据曲线"));
    connect(session->readings(), &ReadingSource::readingMade, readingsPage, &ReadingsPage::addReading);
    connect(session->readings(), &ReadingSource::frameDropped, readingsPage, &ReadingsPage::addDropped);
}
