// The serial bar of the main window: port search and the open/close toggle.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/plainmessagebox.h"
#include "ui/lamp.h"
#include "serial/portthread.h"

#include <QMessageBox>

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
    // The button text is the record of the state.
    if (ui->openButton->text() == tr("打开串口")) {
        const qint32 baud = ui->baudrateBox->currentText().toInt();
        setLED(ui->label_Serial, LampGreen, 16);
        QString error;
        if (openSerialPort(ui->portNameBox->currentText().trimmed(), baud, &error)) {
            showPortState(true);
            ui->lcddistance1->display(88888);
            ui->lcddistance2->display(88888);
            ui->lcddistance3->display(88888);
        } else {
            setLED(ui->label_Serial, LampRed, 16);
            showPlainMessageBox(nullptr, QMessageBox::Information, tr("提示"),
                                tr("无法打开串口！") + QLatin1Char('\n') + error);
        }
    } else {
        closeSerialPort();
        showPortState(false);
    }
}

bool MainWindow::openSerialPort(const QString &name, qint32 baudRate, QString *error)
{
    bool opened = false;
    runInThreadOf(&serialPort, [&] {
        if (serialPort.isOpen()) {
            serialPort.discardBuffers();
            serialPort.close();
        }
        opened = serialPort.open(name, baudRate, error);
    });
    return opened;
}

void MainWindow::closeSerialPort()
{
    runInThreadOf(&serialPort, [this] { serialPort.close(); });
}

void MainWindow::showPortState(bool open)
{
    ui->portNameBox->setEnabled(!open);
    ui->baudrateBox->setEnabled(!open);
    ui->openButton->setText(open ? tr("关闭串口") : tr("打开串口"));
    setLED(ui->label_Serial, open ? LampGreen : LampRed, 16);
}

void MainWindow::portLost(const QString &reason)
{
    showPortState(false);
    showPlainMessageBox(nullptr, QMessageBox::Warning, tr("提示"),
                        tr("串口连接已断开，串口已关闭。") + QLatin1Char('\n') + reason);
}
