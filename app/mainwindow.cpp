#include "console/receivelog.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/sendview.h"
#include "ui/lamp.h"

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
      session(new ModuleSession(this)),
      stateResetTimer(new QTimer(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("Vantor调试"));
    setUpReadings();
    setUpPlans();
    setUpTrafficViews();
    setUpHistory();
    setUpStation();

    ui->baudrateBox->setCurrentIndex(6);
    // A port shared over the network (rfc2217://HOST:PORT, tcp://HOST:PORT)
    // is never listed by the system: it is typed.
    ui->portNameBox->setEditable(true);
    ui->portNameBox->setInsertPolicy(QComboBox::NoInsert);
    connect(ui->portNameBox, &QComboBox::editTextChanged, this, &MainWindow::fitPortNameBox);
    setUpShortcuts();
    setUpUpgrade();
    on_searchButton_clicked();
    ui->transmitButton->setEnabled(false);

    setLED(ui->label_Serial, LampRed, 16);
    setLED(ui->label_warning, LampGreen, 16);

    // A line under the serial bar for what needs no modal box: a silent or
    // garbled line, a port that went away and is awaited.
    lineHintLabel = new QLabel(this);
    lineHintLabel->setObjectName(QStringLiteral("lineHintLabel"));
    lineHintLabel->setTextFormat(Qt::PlainText);
    // One line whose room is kept while it is hidden, and whose text never
    // widens the window, so that nothing below moves when a hint comes or
    // goes; the receive view keeps the whole of every note.
    QSizePolicy keepRoom(QSizePolicy::Ignored, QSizePolicy::Fixed);
    keepRoom.setRetainSizeWhenHidden(true);
    lineHintLabel->setSizePolicy(keepRoom);
    lineHintLabel->setFixedHeight(lineHintLabel->fontMetrics().lineSpacing());
    lineHintLabel->hide();
    ui->verticalLayout_13->insertWidget(1, lineHintLabel);

    connect(this, &MainWindow::serialDataSend, session, &ModuleSession::send);
    connect(session, &ModuleSession::received, this, &MainWindow::handleResults);
    connect(session, &ModuleSession::readingMade, this, &MainWindow::applyAnswer);
    connect(session, &ModuleSession::queryAnswered, this, &MainWindow::applyQueryAnswer);
    connect(session, &ModuleSession::blockSent, this,
            [this](const QByteArray &block) { echoSentBlock(ui->SendAlltextEdit, block); });
    connect(session, &ModuleSession::sendFailed, this, [this](const QString &reason) {
        noteInReceiveView(tr("[%1] 发送失败：%2")
                              .arg(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")), reason));
    });
    connect(session, &ModuleSession::stateChanged, this, &MainWindow::showPortState);
    connect(session, &ModuleSession::opened, this, &MainWindow::portOpened);
    connect(session, &ModuleSession::openFailed, this, &MainWindow::portOpenFailed);
    connect(session, &ModuleSession::lost, this, &MainWindow::portLost);
    connect(session, &ModuleSession::returnRefused, this, &MainWindow::portReturnRefused);
    connect(session, &ModuleSession::sharersChanged, this, &MainWindow::portSharersChanged);
    connect(session, &ModuleSession::moduleMayBeActiveChanged, this, &MainWindow::moduleMayBeActiveChanged);
    connect(session->answerWatch(), &AnswerWatch::hintChanged, this, &MainWindow::showLineHint);
    connect(stateResetTimer, &QTimer::timeout, this, &MainWindow::stateReset);
    connect(session, &ModuleSession::followUpSent, this, &MainWindow::transmitCmd);
    connect(session, &ModuleSession::transferProgress, this, &MainWindow::transmitProgress);
    connect(session, &ModuleSession::transferStatus, this, &MainWindow::transmitStatus);
    // Picking another port or rate while waiting for a lost one ends the wait.
    connect(ui->portNameBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);
    connect(ui->baudrateBox, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::stopWaiting);

    new FitOnFirstShow(this, ui->moduleScrollArea);
}

MainWindow::~MainWindow()
{
    // Widgets being destroyed still emit signals (an editable box that has
    // the focus emits activated): nothing of theirs or of the session may
    // reach this half-destroyed window.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    delete session;
    delete ui;
}

void MainWindow::setLED(QLabel *label, int color, int size)
{
    paintLamp(label, color, size);
}
