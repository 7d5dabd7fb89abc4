// The upgrade tab: prepare the module, hand the serial device to the upgrade
// sequence's transfer, follow the transfer and give the device back.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serial/portthread.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int ResetDelayMs = 2000;
} // namespace

void MainWindow::on_transmitBrowse_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("打开文件"), QStringLiteral("."),
                                                      tr("任意文件 (*.*)"));
    // Without a file there is nothing to send: the module is left alone and the
    // path chosen before stays.
    if (path.isEmpty())
        return;
    ui->transmitPath->setText(path);
    ui->transmitButton->setEnabled(true);
    // The request now, the follow-up one second later (then transmitCmd).
    upgradeSequence->prepareModule();
}

void MainWindow::transmitCmd()
{
    // The follow-up has gone out: the module waits for the file.
    ui->transmitButton->setEnabled(true);
}

void MainWindow::on_transmitButton_clicked()
{
    if (transmitting) {
        upgradeSequence->cancelTransfer();
        return;
    }
    // Fully closed in its own thread before the transmitter opens the device.
    closeSerialPort();
    if (upgradeSequence->startTransfer(ui->transmitPath->text(), ui->portNameBox->currentText(),
                                       ui->baudrateBox->currentText().toInt())) {
        transmitting = true;
        ui->openButton->setEnabled(false);
        ui->transmitBrowse->setEnabled(false);
        ui->transmitButton->setText(tr("取消"));
        ui->transmitProgress->setValue(0);
    } else {
        showUpgradeOutcome(false);
        ui->transmitButton->setEnabled(false);
        reopenSerialPort();
    }
}

void MainWindow::transmitProgress(int progress)
{
    ui->transmitProgress->setValue(progress);
}

void MainWindow::transmitStatus(YmodemFileTransmit::Status status)
{
    switch (status) {
    case YmodemFileTransmit::StatusStart:
    case YmodemFileTransmit::StatusData:
        return;
    case YmodemFileTransmit::StatusDone:
        transmitting = false;
        ui->openButton->setEnabled(true);
        ui->transmitBrowse->setEnabled(true);
        ui->transmitButton->setText(tr("发送"));
        showUpgradeOutcome(true);
        ui->transmitButton->setEnabled(false);
        reopenSerialPort();
        stateResetTimer->start(ResetDelayMs);
        return;
    case YmodemFileTransmit::StatusCancelled:
    case YmodemFileTransmit::StatusNoAnswer:
    case YmodemFileTransmit::StatusFailed:
        // A new transfer starts with the next click, whatever the ending, so
        // the button says so.
        transmitting = false;
        ui->openButton->setEnabled(true);
        ui->transmitBrowse->setEnabled(true);
        ui->transmitButton->setText(tr("发送"));
        showUpgradeOutcome(false);
        reopenSerialPort();
        return;
    }
}

void MainWindow::stateReset()
{
    ui->transmitProgress->setValue(0);
    ui->transmitButton->setText(tr("升级程序"));
    ui->transmitButton->setEnabled(false);
    ui->transmitPath->setText(QStringLiteral(" "));
    transmitting = false;
    stateResetTimer->stop();
}

void MainWindow::showUpgradeOutcome(bool success)
{
    QMessageBox box(QMessageBox::Warning, success ? tr("成功") : tr("失败"),
                    success ? tr("文件发送成功！") : tr("文件发送失败！"), QMessageBox::NoButton, this);
    box.setDefaultButton(box.addButton(tr("关闭"), QMessageBox::AcceptRole));
    box.exec();
}

void MainWindow::reopenSerialPort()
{
    bool opened = false;
    runInThreadOf(&serialPort, [&] { opened = serialPort.open(QIODevice::ReadWrite); });
    showPortState(opened);
}
