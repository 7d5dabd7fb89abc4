// The traffic panel of the main window: receive and send views (each showing
// its last lines), manual send, clearing and saving the receive log.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/logsaver.h"
#include "console/plainmessagebox.h"
#include "console/receivelog.h"
#include "console/receiveview.h"
#include "console/viewappend.h"
#include "console/sendview.h"
#include "protocol/hextext.h"

#include <QFileDialog>
#include <QSpinBox>
#include <QTextDocument>
#include <QTextEdit>

void MainWindow::sendBlock(const QByteArray &block)
{
    // The session sends it when the port is open; the send view shows it
    // once it went (blockSent).
    emit serialDataSend(block);
}

void MainWindow::setUpTrafficViews()
{
    receiveLog = std::make_unique<ReceiveLog>();
    // Both views keep their last lines only, so that days of traffic take no
    // more memory than hours; the log file beside the receive view keeps all
    // it was given. One number for both: the box sits in the receive view's
    // header, and the send view's header already holds the receive view's
    // check boxes.
    viewLinesBox = new QSpinBox(ui->widget_RecandSend);
    viewLinesBox->setObjectName(QStringLiteral("viewLinesBox"));
    viewLinesBox->setRange(100, 1000000);
    viewLinesBox->setSingleStep(1000);
    viewLinesBox->setValue(DefaultViewLines);
    viewLinesBox->setPrefix(tr("显示行数 "));
    viewLinesBox->setToolTip(
        tr("接收区和发送区只显示最后这么多行；保存日志仍写入自上次清空以来收到的全部内容（发送区不保存）"));
    ui->horizontalLayout_20->insertWidget(ui->horizontalLayout_20->indexOf(ui->Btn_clear_Rec), viewLinesBox);
    // In reading order: after save logs, before clear all.
    QWidget::setTabOrder(ui->saveDataButton, viewLinesBox);
    QWidget::setTabOrder(viewLinesBox, ui->Btn_clear_Rec);
    for (QTextEdit *view : { ui->recvtextEdit, ui->SendAlltextEdit }) {
        QTextDocument *document = view->document();
        document->setMaximumBlockCount(viewLinesBox->value());
        connect(viewLinesBox, QOverload<int>::of(&QSpinBox::valueChanged), document,
                &QTextDocument::setMaximumBlockCount);
    }
}

void MainWindow::appendToReceiveView(const QString &paragraph)
{
    appendPlainParagraph(ui->recvtextEdit, paragraph);
    receiveLog->append(paragraph);
}

void MainWindow::insertDataToPlain()
{
    recvTime = QDateTime::currentDateTime();
    insertReceivedBlock(ui->recvtextEdit, rxData, ui->checkBox_hex->isChecked(),
                        ui->timeZoneCheckBox->isChecked(), recvTime, receiveLog.get());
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
    receiveLog->clear();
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
    // The whole log, not only the lines the view still shows; should its
    // file have failed, what the view holds is still saved.
    if (!receiveLog->isWhole())
        return saveLogAndReport(aFileName, receiveLogText(ui->recvtextEdit));
    QString reason;
    const bool saved = receiveLog->saveTo(aFileName, &reason);
    return reportLogSave(aFileName, saved, reason);
}
