// Received blocks are shown in the receive view; the session's readings,
// decoded once, drive the displays.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/lamp.h"

void MainWindow::handleResults(QByteArray result)
{
    rxData = result;
    if (ui->checkBox_Show->isChecked())
        insertDataToPlain();
}

void MainWindow::applyAnswer(const Reading &reading)
{
    using namespace AnswerDisplay;
    if (reading.kind == Reading::Kind::Ranging3) {
        // Distances as the frame carries them, 0 for an empty slot.
        ui->lcddistance1->display(int(reading.distanceM[0].value_or(0)));
        ui->lcddistance2->display(int(reading.distanceM[1].value_or(0)));
        ui->lcddistance3->display(int(reading.distanceM[2].value_or(0)));
        ui->lcdstatus_C->display(emissionDigit(reading.status));
        ui->lcdstatus_H->display(returnDigit(reading.status));
        return;
    }

    const quint8 status = reading.status;
    const int value = reading.value.value_or(0);
    if (carriesDistance(status))
        ui->lcddistance1->display(value);
    setLED(ui->label_warning, raisesAlarm(status) ? LampRed : LampGreen, 16);
    ui->TempEdit->setText(QString::number(reading.temperatureC.value_or(0)));
    if (updatesStatusDigits(status)) {
        ui->lcdstatus_C->display(emissionDigit(status));
        ui->lcdstatus_H->display(returnDigit(status));
    }
}

void MainWindow::applyQueryAnswer(AwaitedQueries::Query query, const Reading &reading)
{
    // A ranging answer is never the period or the count, and one answer
    // fills one display at most.
    const quint16 value = reading.value.value_or(0);
    if (query == AwaitedQueries::CodeRead)
        ui->Period_Para_spbox->setValue(AnswerDisplay::periodFromValue(value));
    else
        ui->LaserNum->display(int(value));
}

void MainWindow::awaitAnswer(AwaitedQueries::Query query)
{
    session->await(query);
}
