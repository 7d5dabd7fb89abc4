#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serial/portthread.h"
#include "serial/serialworker.h"

#include <QMessageBox>
#include <QSerialPortInfo>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      uartRecTimer(new QTimer(this)),
      transmitCmdTimer(new QTimer(this)),
      stateResetTimer(new QTimer(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("Vantor调试"));

    ui->baudrateBox->setCurrentIndex(6);
    on_searchButton_clicked();
    ui->transmitButton->setEnabled(false);

    serialPort.setPortName(QStringLiteral("COM1"));
    serialPort.setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    serialPort.setDataBits(QSerialPort::Data8);
    serialPort.setStopBits(QSerialPort::OneStop);
    serialPort.setParity(QSerialPort::NoParity);
    serialPort.setFlowControl(QSerialPort::NoFlowControl);

    setLED(ui->label_Serial, 1, 16);
    setLED(ui->label_warning, 2, 16);

    uartRecTimer->stop();
    uartRecTimer->setInterval(int(1000 * 0.6));
    uartRecTimer->setSingleShot(true);

    // The port is used only from the worker thread; the GUI reaches it through
    // runInThreadOf(), so opening, closing and writing keep their order.
    auto *worker = new SerialWorker(&serialPort);
    worker->moveToThread(&workerThread);
    serialPort.moveToThread(&workerThread);

    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &MainWindow::serialDataSend, worker, &SerialWorker::doDataSendWork);
    connect(&serialPort, &QIODevice::readyRead, worker, &SerialWorker::doDataReciveWork);
    connect(worker, &SerialWorker::sendResultToGui, this, &MainWindow::handleResults);
    connect(uartRecTimer, &QTimer::timeout, this, &MainWindow::uartRec_timeout);
    connect(&serialPort, &QSerialPort::errorOccurred, worker, &SerialWorker::handlePortError);
    connect(worker, &SerialWorker::portLost, this, &MainWindow::portLost);

    workerThread.start();
}

MainWindow::~MainWindow()
{
    // Bring the port home before the worker thread ends, so that closing it
    // below happens in the thread that owns it.
    QThread *guiThread = thread();
    runInThreadOf(&serialPort, [this, guiThread] { serialPort.moveToThread(guiThread); });
    workerThread.quit();
    workerThread.wait();
    if (serialPort.isOpen())
        serialPort.close();
    delete ui;
}

void MainWindow::setLED(QLabel *label, int color, int size)
{
    label->setText(QString());
    QString sheet = QStringLiteral("min-width: %1px;").arg(size)
        + QStringLiteral("min-height: %1px;").arg(size)
        + QStringLiteral("max-width: %1px;").arg(size)
        + QStringLiteral("max-height: %1px;").arg(size)
        + QStringLiteral("border-radius: %1px;").arg(size / 2)
        + QStringLiteral("border:1px solid black;")
        + QStringLiteral("background-color:");
    switch (color) {
    case 0: sheet += QStringLiteral("rgb(190,190,190)"); break;
    case 1: sheet += QStringLiteral("rgb(255,0,0)"); break;
    case 2: sheet += QStringLiteral("rgb(0,255,0)"); break;
    case 3: sheet += QStringLiteral("rgb(255,255,0)"); break;
    default: break;
    }
    label->setStyleSheet(sheet);
}

void MainWindow::handleResults(QByteArray result)
{
    rxData = result;
}

void MainWindow::uartRec_timeout()
{
    if (!rxData.isEmpty()) {
        rxData.clear();
        uartRecTimer->start();
    }
}

void MainWindow::on_searchButton_clicked()
{
    ui->portNameBox->clear();
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        ui->portNameBox->addItem(info.portName());
}

void MainWindow::on_openButton_clicked()
{
    if (ui->openButton->text() == tr("打开串口")) {
        const qint32 baud = ui->baudrateBox->currentText().toInt();
        setLED(ui->label_Serial, 2, 16);
        if (openSerialPort(ui->portNameBox->currentText(), baud)) {
            showPortState(true);
            ui->lcddistance1->display(88888);
            ui->lcddistance2->display(88888);
            ui->lcddistance3->display(88888);
        } else {
            setLED(ui->label_Serial, 1, 16);
            QMessageBox::about(nullptr, tr("提示"), tr("无法打开串口！"));
        }
    } else {
        closeSerialPort();
        showPortState(false);
    }
}

bool MainWindow::openSerialPort(const QString &name, qint32 baudRate)
{
    bool opened = false;
    runInThreadOf(&serialPort, [&] {
        if (serialPort.isOpen()) {
            serialPort.clear(QSerialPort::AllDirections);
            serialPort.close();
        }
        serialPort.setPortName(name);
        serialPort.setBaudRate(baudRate, QSerialPort::AllDirections);
        serialPort.setDataBits(QSerialPort::Data8);
        serialPort.setParity(QSerialPort::NoParity);
        serialPort.setStopBits(QSerialPort::OneStop);
        serialPort.setFlowControl(QSerialPort::NoFlowControl);
        opened = serialPort.open(QIODevice::ReadWrite);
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
    setLED(ui->label_Serial, open ? 2 : 1, 16);
}

void MainWindow::portLost(const QString &reason)
{
    showPortState(false);
    QMessageBox box(QMessageBox::Warning, tr("提示"),
                    tr("串口连接已断开，串口已关闭。") + QStringLiteral("\n") + reason,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
