// The readings page: every valid answer of the window's decoder becomes one
// reading (ReadingSource), which the page plots, counts and records.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "readings/readingsource.h"
#include "ui/readingspage.h"

void MainWindow::setUpReadings()
{
    readingSource = new ReadingSource(this);
    readingsPage = new ReadingsPage;
    ui->tabWidget->addTab(readingsPage, tr("数据曲线"));
    connect(readingSource, &ReadingSource::readingMade, readingsPage, &ReadingsPage::addReading);
    connect(readingSource, &ReadingSource::frameDropped, readingsPage, &ReadingsPage::addDropped);
}

void MainWindow::takeReading(const DecodedAnswer &answer)
{
    takeDroppedFrames(); // in the order of the line: a drop can be settled late
    readingSource->take(answer, answerDecoder.lastFrame(), QDateTime::currentDateTime());
}

void MainWindow::takeDroppedFrames()
{
    for (; droppedFramesTaken < answerDecoder.droppedFrames(); ++droppedFramesTaken)
        readingSource->countDropped();
}

void MainWindow::readingsPortOpened()
{
    readingSource->restart();
    readingsPage->clear();
}
