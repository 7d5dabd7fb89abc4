// Received blocks: shown in the receive view, then fed byte by byte to the
// answer decoder, whose valid answers drive the displays.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/lamp.h"

void MainWindow::handleResults(QByteArray result)
{
    rxData = result;
    if (ui->checkBox_Show->isChecked())
        insertDataToPlain();
    DecodedAnswer answer;
    bool answered = false;
    for (const char byte : qAsConst(rxData)) {
        if (answerDecoder.feed(quint8(byte), &answer)) {
            applyAnswer(answer);
            takeReading(answer);
            answered = true;
        }
    }
    takeDroppedFrames();
    if (!rxData.isEmpty())
        answerWatch->received(answered);
}

void MainWindow::applyAnswer(const DecodedAnswer &answer)
{
    using namespace AnswerDisplay;
    if (answer.kind == DecodedAnswer::AnswerAA) {
        ui->lcddistance1->display(int(answer.d1));
        ui->lcddistance2->display(int(answer.d2));
        ui->lcddistance3->display(int(answer.d3));
        ui->lcdstatus_C->display(emissionDigit(answer.flags));
        ui->lcdstatus_H->display(returnDigit(answer.flags));
        return;
    }

    const quint8 status = answer.status;
    if (carriesDistance(status))
        ui->lcddistance1->display(int(answer.value));
    // A ranging answer is never the period or the count, and one answer
    // fills one display at most.
    AwaitedQueries::Query query;
    if (awaitedQueries.take(answer, answerClock.elapsed(), &query)) {
        if (query == AwaitedQueries::CodeRead)
            ui->Period_Para_spbox->setValue(periodFromValue(answer.value));
        else
            ui->LaserNum->display(int(answer.value));
    }
    setLED(ui->label_warning, raisesAlarm(status) ? LampRed : LampGreen, 16);
    ui->TempEdit->setText(temperatureText(answer.temperature));
    if (updatesStatusDigits(status)) {
        ui->lcdstatus_C->display(emissionDigit(status));
        ui->lcdstatus_H->display(returnDigit(status));
    }
}

void MainWindow::awaitAnswer(AwaitedQueries::Query query)
{
    awaitedQueries.await(query, answerClock.elapsed());
}
