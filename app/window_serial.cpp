// The serial bar of the main window: port search, the open/close toggle, and
// a device that went away and comes back.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/plainmessagebox.h"
#include "console/receiveview.h"
#include "console/viewappend.h"
#include "ui/lamp.h"
#include "net/portname.h"
#include "serial/portopener.h"
#include "serial/portreturnwatch.h"
#include "serial/portthread.h"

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
    // The button text is the record of the state: "open port" opens, "close
    // port" and "stop waiting" close.
    if (ui->openButton->text() == tr("打开串口")) {
        const QString name = ui->portNameBox->currentText().trimmed();
        const qint32 baud = ui->baudrateBox->currentText().toInt();
        setLED(ui->label_Serial, LampGreen, 16);
        QString error;
        if (openSerialPort(name, baud, &error)) {
            lastPortName = name;
            lastBaudRate = baud;
            lastPortIdentity = modulePortIdentity(name);
            showPortState(true);
            readingsPortOpened();
            ui->lcddistance1->display(88888);
            ui->lcddistance2->display(88888);
            ui->lcddistance3->display(88888);
        } else {
            setLED(ui->label_Serial, LampRed, 16);
            // Plain text: the reason quotes a path and a program name.
            showPlainMessageBox(nullptr, QMessageBox::Information, tr("提示"),
                                tr("无法打开串口！") + QLatin1Char('\n') + error);
        }
    } else if (portReturnWatch->isWatching()) {
        stopWaiting();
    } else {
        closeSerialPort();
        showPortState(false);
    }
}

bool MainWindow::openSerialPort(const QString &name, qint32 baudRate, QString *error)
{
    awaitedQueries.lapseAll();
    bool opened = false;
    runInThreadOf(&serialPort, [&] {
        if (serialPort.isOpen()) {
            serialPort.discardBuffers();
            serialPort.close();
        }
        opened = serialPort.open(name, baudRate, error);
    });
    answerWatch->reset();
    return opened;
}

void MainWindow::closeSerialPort()
{
    portReturnWatch->stop();
    answerWatch->reset();
    awaitedQueries.lapseAll();
    runInThreadOf(&serialPort, [this] { serialPort.close(); });
}

void MainWindow::handSerialPortOver()
{
    runInThreadOf(&serialPort, [this] { serialPort.keepHoldForTransfer(); });
    closeSerialPort();
}

bool MainWindow::serialPortIsOpen()
{
    bool open = false;
    runInThreadOf(&serialPort, [&] { open = serialPort.isOpen(); });
    return open;
}

void MainWindow::showPortState(bool open)
{
    ui->portNameBox->setEnabled(!open);
    ui->baudrateBox->setEnabled(!open);
    ui->openButton->setText(open ? tr("关闭串口") : tr("打开串口"));
    setLED(ui->label_Serial, open ? LampGreen : LampRed, 16);
}

void MainWindow::showWaitingState()
{
    // Picking another port or rate ends the waiting (stopWaiting), so the
    // boxes stay usable.
    ui->portNameBox->setEnabled(true);
    ui->baudrateBox->setEnabled(true);
    ui->openButton->setText(tr("停止等待"));
    setLED(ui->label_Serial, LampYellow, 16);
}

void MainWindow::stopWaiting()
{
    if (!portReturnWatch->isWatching())
        return;
    portReturnWatch->stop();
    showPortState(false);
    lineHintLabel->hide();
    noteInReceiveView(tr("[%1] 已停止等待串口 %2").arg(clockNow(), lastPortName));
}

void MainWindow::noteInReceiveView(const QString &text)
{
    appendPlainParagraph(ui->recvtextEdit, text);
    scrollToLastLine(ui->recvtextEdit);
}

void MainWindow::lockSerialBar()
{
    ui->portNameBox->setEnabled(false);
    ui->baudrateBox->setEnabled(false);
    ui->searchButton->setEnabled(false);
    ui->openButton->setEnabled(false);
}

void MainWindow::portLost(const QString &reason)
{
    answerWatch->reset();
    awaitedQueries.lapseAll();
    if (NetworkPortName::isNetworkName(lastPortName)) {
        // A server is not watched for: the operator opens the port again
        // once it is back.
        showPortState(false);
        noteInReceiveView(tr("[%1] 串口 %2 已断开（%3）").arg(clockNow(), lastPortName, reason));
        showPlainMessageBox(nullptr, QMessageBox::Warning, tr("提示"),
                            tr("串口 %1 已断开").arg(lastPortName) + QLatin1Char('\n') + reason);
        return;
    }
    // The worker has closed the port. Unless the operator closes or picks
    // another port, the same device is opened again when it is back.
    noteInReceiveView(tr("[%1] 串口 %2 已断开（%3），设备回来后将自动重新打开")
                          .arg(clockNow(), lastPortName, reason));
    showWaitingState();
    lastWaitNote = tr("串口 %1 已断开，正在等待它回来").arg(lastPortName);
    lineHintLabel->setText(lastWaitNote);
    lineHintLabel->show();
    portReturnWatch->start(lastPortName, lastPortIdentity);
}

void MainWindow::portReturned(const QString &path)
{
    QString error;
    if (!openSerialPort(path, lastBaudRate, &error)) {
        // Back but not ours yet (still appearing, held by another program):
        // said once per reason, and the watch goes on.
        const QString note = tr("串口 %1 已回来，但无法打开：%2；继续等待").arg(lastPortName, error);
        if (note != lastWaitNote) {
            lastWaitNote = note;
            lineHintLabel->setText(note);
        }
        return;
    }
    portReturnWatch->stop();
    lineHintLabel->hide();
    showPortState(true);
    noteInReceiveView(tr("[%1] 串口 %2 已重新打开").arg(clockNow(), path));
}

void MainWindow::showLineHint(AnswerWatch::Hint hint)
{
    switch (hint) {
    case AnswerWatch::NoHint:
        lineHintLabel->clear();
        lineHintLabel->hide();
        return;
    case AnswerWatch::Silent:
        lineHintLabel->setText(tr("模块（%1）没有应答——请检查电源、电缆、串口和波特率").arg(lastPortName));
        break;
    case AnswerWatch::Garbled:
        lineHintLabel->setText(tr("收到了数据，但没有有效应答：波特率对吗？"));
        break;
    }
    lineHintLabel->show();
}
