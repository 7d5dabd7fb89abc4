#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/lamp.h"
#include "serial/portreturnwatch.h"
#include "serial/portthread.h"
#include "serial/serialworker.h"

#include <QLabel>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      portReturnWatch(new PortReturnWatch(this)),
      answerWatch(new AnswerWatch(this)),
      uartRecTimer(new QTimer(this)),
      stateResetTimer(new QTimer(this)),
      upgradeSequence(new UpgradeSequence)
{
    ui->setupUi(this);
    answerClock.start();
    setWindowTitle(tr("Vantor调试"));

    ui->baudrateBox->setCurrentIndex(6);
    // A port shared over the network (rfc2217://HOST:PORT, tcp://HOST:PORT)
    // is never listed by the system: it is typed.
    ui->portNameBox->setEditable(true);
    ui->portNameBox->setInsertPolicy(QComboBox::NoInsert);
    on_searchButton_clicked();
    ui->transmitButton->setEnabled(false);

    setLED(ui->label_Serial, LampRed, 16);
    setLED(ui->label_warning, LampGreen, 16);

    // A line under the serial bar for what needs no modal box: a silent or
    // garbled line, a port that went away and is awaited.
    lineHintLabel = new QLabel(this);
    lineHintLabel->setObjectName(QStringLiteral("lineHintLabel"));
    lineHintLabel->setTextFormat(Qt::PlainText);
    lineHintLabel->setWordWrap(true);
    lineHintLabel->hide();
    ui->verticalLayout_13->insertWidget(1, lineHintLabel);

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
    connect(stateResetTimer, &QTimer::timeout, this, &MainWindow::stateReset);
    connect(uartRecTimer, &QTimer::timeout, this, &MainWindow::uartRec_timeout);
    connect(upgradeSequence, &UpgradeSequence::sendBlock, this, &MainWindow::sendBlock);
    connect(upgradeSequence, &UpgradeSequence::followUpSent, this, &MainWindow::transmitCmd);
    // The status type is not a registered meta-type: these stay direct.
    connect(upgradeSequence, &UpgradeSequence::transferProgress, this, &MainWindow::transmitProgress,
            Qt::DirectConnection);
    connect(upgradeSequence, &UpgradeSequence::transferStatus, this, &MainWindow::transmitStatus,
            Qt::DirectConnection);
    connect(&serialPort, &PortLink::wentAway, worker, &SerialWorker::portWentAway);
    connect(worker, &SerialWorker::portLost, this, &MainWindow::portLost);
    connect(portReturnWatch, &PortReturnWatch::deviceBack, this, &MainWindow::portReturned);
    connect(this, &MainWindow::serialDataSend, answerWatch, &AnswerWatch::sent);
    connect(worker, &SerialWorker::sendResultToGui, answerWatch, &AnswerWatch::received);
    connect(answerWatch, &AnswerWatch::hintChanged, this, &MainWindow::showLineHint);
    // Picking another port or rate while waiting for a lost one ends the wait.
    connect(ui->portNameBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);
    connect(ui->baudrateBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);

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
    delete upgradeSequence;
    if (serialPort.isOpen())
        serialPort.close();
    delete ui;
}

void MainWindow::setLED(QLabel *label, int color, int size)
{
    paintLamp(label, color, size);
}

void MainWindow::uartRec_timeout()
{
    answerDecoder.reset();
    if (!rxData.isEmpty()) {
        rxData.clear();
        uartRecTimer->start();
    }
}
