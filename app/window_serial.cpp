// The serial bar of the main window: port search, the open/close toggle, and
// a device that went away and comes back. The session holds the port; the
// bar shows its state.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/plainmessagebox.h"
#include "console/receiveview.h"
#include "console/viewappend.h"
#include "readings/readingsource.h"
#include "ui/lamp.h"
#include "ui/readingspage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QTextEdit>

namespace {
QString clockNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}
} // namespace

void MainWindow::on_searchButton_clicked()
{
    ui->portNameBox->clear();
    ui->portNameBox->addItems(portSearch.search());
}

void MainWindow::setNamedPorts(const QStringList &names)
{
    portSearch.setNamedPorts(names);
    on_searchButton_clicked();
}

QStringList MainWindow::baudRates() const
{
    QStringList rates;
    for (int i = 0; i < ui->baudrateBox->count(); ++i)
        rates << ui->baudrateBox->itemText(i);
    return rates;
}

bool MainWindow::selectBaudRate(const QString &rate)
{
    const int index = ui->baudrateBox->findText(rate);
    if (index < 0)
        return false;
    ui->baudrateBox->setCurrentIndex(index);
    return true;
}

void MainWindow::on_openButton_clicked()
{
    switch (session->state()) {
    case ModuleSession::State::Closed:
        session->open(ui->portNameBox->currentText().trimmed(), ui->baudrateBox->currentText().toInt());
        return;
    case ModuleSession::State::WaitingForDevice:
        stopWaiting();
        return;
    case ModuleSession::State::Connecting:
    case ModuleSession::State::Open:
        session->close();
        return;
    case ModuleSession::State::Transferring:
        return;
    }
}

void MainWindow::portOpened(const QString &device, bool returned)
{
    // The box names the device really open, which after a return by
    // identity may be another node than the one first opened.
    if (ui->portNameBox->currentText() != device) {
        if (ui->portNameBox->findText(device) < 0)
            ui->portNameBox->addItem(device);
        ui->portNameBox->setCurrentText(device);
    }
    if (returned) {
        lineHintLabel->hide();
        noteInReceiveView(tr("[%1] 串口 %2 已重新打开").arg(clockNow(), device));
        return;
    }
    readingsPage->clear();
    ui->lcddistance1->display(88888);
    ui->lcddistance2->display(88888);
    ui->lcddistance3->display(88888);
}

void MainWindow::portOpenFailed(const QString &reason)
{
    // Plain text: the reason quotes a path and a program name.
    showPlainMessageBox(nullptr, QMessageBox::Information, tr("提示"), tr("无法打开串口！") + QLatin1Char('\n') + reason);
}

void MainWindow::showPortState(ModuleSession::State state)
{
    const bool closed = state == ModuleSession::State::Closed;
    const bool waiting = state == ModuleSession::State::WaitingForDevice;
    const bool transferring = state == ModuleSession::State::Transferring;
    // Picking another port or rate ends the waiting, so the boxes stay
    // usable then.
    ui->portNameBox->setEnabled(closed || waiting);
    ui->baudrateBox->setEnabled(closed || waiting);
    // Nothing in the serial bar may be changed while the transfer holds
    // the device.
    ui->searchButton->setEnabled(!transferring);
    ui->openButton->setEnabled(!transferring);
    switch (state) {
    case ModuleSession::State::Closed:
        ui->openButton->setText(tr("打开串口"));
        setLED(ui->label_Serial, LampRed, 16);
        break;
    case ModuleSession::State::Connecting:
        ui->openButton->setText(tr("取消"));
        setLED(ui->label_Serial, LampYellow, 16);
        break;
    case ModuleSession::State::Open:
        ui->openButton->setText(tr("关闭串口"));
        setLED(ui->label_Serial, LampGreen, 16);
        break;
    case ModuleSession::State::WaitingForDevice:
        ui->openButton->setText(tr("停止等待"));
        setLED(ui->label_Serial, LampYellow, 16);
        break;
    case ModuleSession::State::Transferring:
        break;
    }
    if (!waiting && state != ModuleSession::State::Open)
        lineHintLabel->hide();
}

void MainWindow::stopWaiting()
{
    if (session->state() != ModuleSession::State::WaitingForDevice)
        return;
    session->close();
    noteInReceiveView(tr("[%1] 已停止等待串口 %2").arg(clockNow(), session->portName()));
}

void MainWindow::noteInReceiveView(const QString &text)
{
    appendPlainParagraph(ui->recvtextEdit, text);
    scrollToLastLine(ui->recvtextEdit);
}

void MainWindow::portLost(const QString &reason)
{
    const QString port = session->portName();
    if (session->state() != ModuleSession::State::WaitingForDevice) {
        // A server is not watched for: the operator opens the port again
        // once it is back.
        noteInReceiveView(tr("[%1] 串口 %2 已断开（%3）").arg(clockNow(), port, reason));
        showPlainMessageBox(nullptr, QMessageBox::Warning, tr("提示"),
                            tr("串口 %1 已断开").arg(port) + QLatin1Char('\n') + reason);
        return;
    }
    // Unless the operator closes or picks another port, the same device is
    // opened again when it is back.
    noteInReceiveView(tr("[%1] 串口 %2 已断开（%3），设备回来后将自动重新打开").arg(clockNow(), port, reason));
    lastWaitNote = tr("串口 %1 已断开，正在等待它回来").arg(port);
    lineHintLabel->setText(lastWaitNote);
    lineHintLabel->show();
}

void MainWindow::portReturnRefused(const QString &reason)
{
    // Back but not ours yet (still appearing, held by another program):
    // said once per reason, and the wait goes on.
    const QString note = tr("串口 %1 已回来，但无法打开：%2；继续等待").arg(session->portName(), reason);
    if (note != lastWaitNote) {
        lastWaitNote = note;
        lineHintLabel->setText(note);
    }
}

void MainWindow::portSharersChanged(const QString &warning)
{
    // Said in the traffic, where the answers they may take go missing; the
    // all-clear only while the port is still open.
    if (!warning.isEmpty())
        noteInReceiveView(tr("[%1] 警告：%2").arg(clockNow(), warning));
    else if (session->state() == ModuleSession::State::Open || session->state() == ModuleSession::State::Transferring)
        noteInReceiveView(tr("[%1] 已没有其他程序打开串口 %2").arg(clockNow(), session->device()));
}

void MainWindow::showLineHint(AnswerWatch::Hint hint)
{
    // Only about a port that is open: a port never opened or awaited after
    // a loss has nothing to say about answers, and the waiting note stays.
    if (hint != AnswerWatch::NoHint && session->state() != ModuleSession::State::Open)
        return;
    switch (hint) {
    case AnswerWatch::NoHint:
        lineHintLabel->clear();
        lineHintLabel->hide();
        return;
    case AnswerWatch::Silent:
        lineHintLabel->setText(tr("模块（%1）没有应答——请检查电源、电缆、串口和波特率").arg(session->device()));
        break;
    case AnswerWatch::Garbled:
        lineHintLabel->setText(tr("收到了数据，但没有有效应答：波特率对吗？"));
        break;
    }
    lineHintLabel->show();
}

void MainWindow::endForSignal()
{
    connect(session, &ModuleSession::closedForExit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    session->closeForExit();
}
