// The traffic panel of the main window: receive and send views, manual send,
// clearing and saving the receive log.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/logsaver.h"
#include "console/plainmessagebox.h"
#include "console/receiveview.h"
#include "console/sendview.h"
#include "protocol/hextext.h"

#include <QFileDialog>

void MainWindow::sendBlock(const QByteArray &block)
{
    // The session sends it when the port is open; the send view shows it
    // once it went (blockSent).
    emit serialDataSend(block);
}

void MainWindow::insertDataToPlain()
{
    recvTime = QDateTime::currentDateTime();
    insertReceivedBlock(ui->recvtextEdit, rxData, ui->checkBox_hex->isChecked(),
                        ui->timeZoneCheckBox->isChecked(), recvTime);
}

void MainWindow::on_sendButton_clicked()
{
    QByteArray bytes;
    QString error;
    // Only what the operator typed goes out: text that is not clean hex is
    // refused whole, and the edit box keeps it for correction.
    if (!parseHexInput(ui->sendtextEdit->toPlainText(), bytes, &error)) {
        showPlainMessageBox(this, QMessageBox::Warning, tr("提示"), error);
        return;
    }
    sendBlock(bytes);
}

void MainWindow::on_Btn_clear_Rec_clicked()
{
    ui->recvtextEdit->clear();
}

void MainWindow::on_Btn_clear_Send_clicked()
{
    ui->SendAlltextEdit->clear();
    ui->lcddistance1->display(88888);
    ui->lcddistance2->display(88888);
    ui->lcddistance3->display(88888);
    ui->lcdstatus_C->display(0);
    ui->lcdstatus_H->display(0);
    ui->lcdstatus_more->display(0);
}

void MainWindow::on_saveDataButton_clicked()
{
    const QString proposed = defaultLogFileName(QDateTime::currentDateTime());
    const QString fileName = QFileDialog::getSaveFileName(this, tr("文本文档"), proposed,
                                                          tr("文本文档(*.txt)"));
    if (!fileName.isEmpty())
        saveTextByIODevice(fileName);
}

bool MainWindow::saveTextByIODevice(QString aFileName)
{
    return saveLogAndReport(aFileName, receiveLogText(ui->recvtextEdit));
}
