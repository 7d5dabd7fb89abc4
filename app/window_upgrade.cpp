// The upgrade tab: prepare the module, hand the serial device to the upgrade
// sequence's transfer, follow the transfer and give the device back.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/plainmessagebox.h"
#include "upgrade/firmwarefile.h"
#include "upgrade/upgradesequence.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int ResetDelayMs = 2000;

// Why path cannot be sent, for a message box in plain text.
QString refusalText(const QString &path, const FirmwareFile::Refusal &refusal)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (refusal.problem == FirmwareFile::NotRegular)
        return MainWindow::tr("%1 不是普通文件（而是目录、命名管道或设备等），不能作为固件发送。").arg(shown);
    return MainWindow::tr("无法打开文件 %1：\n%2").arg(shown, refusal.detail);
}
} // namespace

void MainWindow::on_transmitBrowse_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("打开文件"), QStringLiteral("."),
                                                      tr("任意文件 (*.*)"));
    // Without a file there is nothing to send: the module is left alone and the
    // path chosen before stays.
    if (path.isEmpty())
        return;
    // Only a regular file can be sent: anything else is refused here, before
    // the module is asked to start its boot loader. The check never blocks,
    // whatever the path names.
    FirmwareFile::Refusal refusal;
    if (!FirmwareFile::usable(path, &refusal)) {
        showPlainMessageBox(this, QMessageBox::Warning, tr("提示"), refusalText(path, refusal));
        return;
    }
    ui->transmitPath->setText(path);
    // The tab reset due after an earlier success must not clear this choice.
    stateResetTimer->stop();
    // The request now, the follow-up one second later (then transmitCmd). A
    // transfer started before the follow-up has gone out would take the
    // device from under it, and one whose module was never asked would wait
    // for a boot loader that is not there: the button waits for both blocks.
    ui->transmitButton->setEnabled(false);
    preparation = Preparation::None;
    if (session->state() != ModuleSession::State::Open) {
        ui->transmitButton->setToolTip(tr("串口未打开，模块没有收到升级请求：请先打开串口，再选择文件"));
        showPlainMessageBox(this, QMessageBox::Warning, tr("提示"), ui->transmitButton->toolTip());
        return;
    }
    ui->transmitButton->setToolTip(QString());
    preparation = Preparation::Request;
    session->prepareUpgrade();
}

void MainWindow::setUpUpgrade()
{
    // Each preparing block counts once it was handed to the open port.
    connect(session, &ModuleSession::blockSent, this, [this](const QByteArray &block) {
        if (preparation == Preparation::Request && block == UpgradeSequence::request())
            preparation = Preparation::FollowUp;
        else if (preparation == Preparation::FollowUp && block == UpgradeSequence::followUp())
            preparation = Preparation::Sent;
    });
    connect(session, &ModuleSession::sendFailed, this, [this](const QString &reason) {
        if (preparation != Preparation::Request && preparation != Preparation::FollowUp)
            return;
        preparation = Preparation::None;
        ui->transmitButton->setEnabled(false);
        ui->transmitButton->setToolTip(tr("升级准备未能发出：%1").arg(reason));
        showPlainMessageBox(this, QMessageBox::Warning, tr("提示"), ui->transmitButton->toolTip());
    });
}

void MainWindow::transmitCmd()
{
    // The follow-up was to go out now: the module waits for the file once
    // both blocks went.
    if (preparation == Preparation::Sent)
        ui->transmitButton->setEnabled(true);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closed half-way, the transfer leaves the module in its boot loader.
    if (transmitting) {
        QMessageBox box(QMessageBox::Warning, tr("提示"),
                        tr("正在升级：现在关闭，模块将停在引导程序中，文件只发送了一部分。仍要关闭吗？"),
                        QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        QPushButton *keep = box.addButton(tr("继续升级"), QMessageBox::RejectRole);
        box.addButton(tr("仍然关闭"), QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() == keep || !box.clickedButton()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::on_transmitButton_clicked()
{
    if (transmitting) {
        session->cancelTransfer();
        return;
    }
    // On the device the session holds open (the one really open, wherever
    // it came back), never let go; with the port closed, on the device the
    // serial bar names, opened for the transfer and closed after it.
    if (!session->startTransfer(ui->transmitPath->text(), ui->portNameBox->currentText().trimmed(),
                                ui->baudrateBox->currentText().toInt()))
        return;
    transmitting = true;
    ui->transmitBrowse->setEnabled(false);
    ui->transmitButton->setText(tr("取消"));
    ui->transmitProgress->setValue(0);
}

void MainWindow::transmitProgress(int progress)
{
    ui->transmitProgress->setValue(progress);
}

void MainWindow::transmitStatus(YmodemFileTransmit::Status status)
{
    // The session reports the ending once the port is the operator's again:
    // the serial bar already shows it as it is.
    switch (status) {
    case YmodemFileTransmit::StatusStart:
    case YmodemFileTransmit::StatusData:
        return;
    case YmodemFileTransmit::StatusDone:
        transmitting = false;
        ui->transmitBrowse->setEnabled(true);
        ui->transmitButton->setText(tr("发送"));
        ui->transmitButton->setEnabled(false);
        showUpgradeOutcome(true);
        stateResetTimer->start(ResetDelayMs);
        return;
    case YmodemFileTransmit::StatusCancelled:
    case YmodemFileTransmit::StatusNoAnswer:
    case YmodemFileTransmit::StatusFailed: {
        // A new transfer starts with the next click, whatever the ending, so
        // the button says so.
        transmitting = false;
        ui->transmitBrowse->setEnabled(true);
        ui->transmitButton->setText(tr("发送"));
        // A transfer whose port would not open never reached the module's
        // boot loader, which is to be prepared again.
        if (!session->transferRan())
            ui->transmitButton->setEnabled(false);
        // The path may have been typed or replaced since it was chosen: a file
        // the transmitter refused is named with the reason.
        // A device that went away is said so; it is never resumed by itself.
        const FirmwareFile::Refusal refusal = session->transferFileRefusal();
        showUpgradeOutcome(false, status == YmodemFileTransmit::StatusNoAnswer
                                      ? tr("模块没有请求文件：它可能还停在上次没有完成的升级的引导程序里。请给模块断电再上电（或等引导程序超时回到正常模式），然后再试")
                                  : status != YmodemFileTransmit::StatusFailed ? QString()
                                  : refusal.problem != FirmwareFile::NoProblem
                                      ? refusalText(session->transferFileName(), refusal)
                                      : session->transferPortError());
        return;
    }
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

void MainWindow::showUpgradeOutcome(bool success, const QString &reason)
{
    QString text = success ? tr("文件发送成功！") : tr("文件发送失败！");
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    QMessageBox box(QMessageBox::Warning, success ? tr("成功") : tr("失败"), QString(),
                    QMessageBox::NoButton, this);
    // Plain text: the reason quotes a file name.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setDefaultButton(box.addButton(tr("关闭"), QMessageBox::AcceptRole));
    box.exec();
}
