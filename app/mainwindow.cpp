#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/lamp.h"
#include "serial/portreturnwatch.h"
#include "serial/portthread.h"
#include "serial/serialworker.h"

#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

namespace {

// What the window manager's title bar may take of the screen's height; the
// frame is known only once the window is mapped.
constexpr int titleBarAllowance = 40;

// The window's minimum size as its controls now stand. Layouts cache the
// sizes of their items; before the window is first shown, polishing and
// minimums set deep inside change them, so every cache is dropped.
QSize currentMinimum(QMainWindow *window)
{
    for (QWidget *w : window->findChildren<QWidget *>())
        w->updateGeometry();
    for (QLayout *layout : window->findChildren<QLayout *>())
        layout->invalidate();
    return window->minimumSizeHint();
}

// Sizes the window for the screen it opens on. Its minimum is the size at
// which every control, the module page included, is whole; the page may
// scroll, so where the screen is smaller than that, the page gives up the
// difference and scrolls instead. The window opens at its designed size
// within the screen's free area, and never below its minimum.
void fitToScreen(QMainWindow *window, QScrollArea *page)
{
    const QRect available = window->screen()->availableGeometry();
    const QSize room = available.size() - QSize(0, titleBarAllowance);

    currentMinimum(window);
    page->setMinimumSize(page->widget()->minimumSizeHint()
                         + QSize(2 * page->frameWidth(), 2 * page->frameWidth()));
    const QSize excess = (currentMinimum(window) - room).expandedTo(QSize(0, 0));
    if (!excess.isNull()) {
        page->setMinimumSize((page->minimumSize() - excess).expandedTo(QSize(0, 0)));
        currentMinimum(window);
    }

    const QSize designed = window->size();
    window->resize(designed.boundedTo(room).expandedTo(window->minimumSizeHint()));
    QRect frame(QPoint(), window->size() + QSize(0, titleBarAllowance));
    frame.moveCenter(available.center());
    window->move(qMax(frame.left(), available.left()), qMax(frame.top(), available.top()));
}

// Fits the window to its screen once, as it is first shown: by then the start
// options have filled the port box, and the combo boxes have taken their
// contents' sizes, which they keep from their first show on.
class FitOnFirstShow : public QObject
{
public:
    FitOnFirstShow(QMainWindow *window, QScrollArea *page) : QObject(window), window(window), page(page)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Show) {
            window->removeEventFilter(this);
            fitToScreen(window, page);
            deleteLater();
        }
        return false;
    }

private:
    QMainWindow *window;
    QScrollArea *page;
};

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      portReturnWatch(new PortReturnWatch(this)),
      answerWatch(new AnswerWatch(this)),
      stateResetTimer(new QTimer(this)),
      upgradeSequence(new UpgradeSequence(this))
{
    ui->setupUi(this);
    answerClock.start();
    setWindowTitle(tr("Vantor调试"));
    setUpReadings();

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
    connect(answerWatch, &AnswerWatch::hintChanged, this, &MainWindow::showLineHint);
    // Picking another port or rate while waiting for a lost one ends the wait.
    connect(ui->portNameBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);
    connect(ui->baudrateBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);

    workerThread.start();

    new FitOnFirstShow(this, ui->moduleScrollArea);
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
