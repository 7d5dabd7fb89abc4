// The window as the operator meets it: state after construction, the serial
// bar on real pseudo-terminals, a device that vanishes, and tear-down.
#include "mainwindow.h"
#include "opensettle.h"
#include "messagerecorder.h"
#include "modalwatcher.h"
#include "ptypair.h"
#include "translation.h"
#include "widgetchild.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLCDNumber>
#include <QMenuBar>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>

#include <memory>
#include <sys/resource.h>
#include <termios.h>

namespace {

// Compared with endsWith, so a style sheet may carry other rules ahead of the colour; only its
// tail counts.
const QString Green = QStringLiteral("background-color:rgb(0,255,0)");
const QString Yellow = QStringLiteral("background-color:rgb(255,255,0)");
const QString Red = QStringLiteral("background-color:rgb(255,0,0)");

// Adds the user and system time of the whole process, all its threads included. Only the
// difference between two calls means anything, and a loop spinning in a worker thread shows up as
// surely as one in the window's thread.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Records every style sheet the lamp is given, in order.
class LampHistory : public QObject
{
public:
    // The lamp does not own the filter. A QObject that is destroyed drops out of the objects it
    // filters, so a LampHistory on the stack may go before the lamp does.
    explicit LampHistory(QLabel *lamp) : lamp(lamp) { lamp->installEventFilter(this); }
    QStringList sheets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event is sent once the new sheet is set, so styleSheet() already returns the new
        // value. One assignment may send more than one such event, so a test should look at the
        // first, the last or the presence of an entry rather than an exact count.
        if (watched == lamp && event->type() == QEvent::StyleChange)
            sheets << lamp->styleSheet();
        // False passes the event on; true would keep the lamp from taking its new style.
        return false;
    }

private:
    QLabel *lamp;
};

} // namespace

// Qt Test runs init and cleanup around each test function and around each row of a data-driven
// one, so no row sees the window or the box count of the row before.
class TstMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stateAfterConstruction();
    void openUsesFixedLineSettings();
    void failedOpenShowsBoxAndStaysClosed_data();
    void failedOpenShowsBoxAndStaysClosed();
    void closeRestoresClosedState();
    void searchTwiceListsEachPortOnce();
    void typedNameIsShownWholeAndKept_data();
    void typedNameIsShownWholeAndKept();
    void vanishedDeviceClosesPortWithoutBusyLoop();
    void closingWindowClosesOpenPortCleanly();

private:
    void openOn(const QString &device);
    // installTranslator does not take ownership, so the translator is a member and outlives the
    // windows of all tests.
    QTranslator translator;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalWatcher> boxes;
};

void TstMainWindow::initTestCase()
{
    // initTestCase runs once, ahead of the first init, so the translation is in place before a
    // window is built. The tests compare literal button and box texts, which depend on it.
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

void TstMainWindow::init()
{
    // The watcher comes before the window and goes after it in cleanup, so it is there during the
    // window's construction and destruction as well.
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
}

void TstMainWindow::cleanup()
{
    window.reset();
    boxes.reset();
}

// Adds the device as an item of its own, so a pseudo-terminal can be chosen whether or not the
// port search lists it. The result of the wait is dropped: the callers judge by the button's text,
// the box count or the line settings whether the port opened.
void TstMainWindow::openOn(const QString &device)
{
    auto *ports = child<QComboBox>(window.get(), "portNameBox");
    ports->addItem(device);
    ports->setCurrentText(device);
    child<QToolButton>(window.get(), "openButton")->click();
    waitForOpenToSettle(window.get());
}

void TstMainWindow::stateAfterConstruction()
{
    QWidget *w = window.get();
    QCOMPARE(w->windowTitle(), QStringLiteral("Osprey-9"));
    QCOMPARE(child<QComboBox>(w, "baudrateBox")->currentText(), QStringLiteral("115200"));
    QVERIFY(!child<QPushButton>(w, "transmitButton")->isEnabled());
    QVERIFY(child<QLabel>(w, "label_Serial")->text().isEmpty());
    QVERIFY(child<QLabel>(w, "label_warning")->text().isEmpty());
    QVERIFY(child<QLabel>(w, "label_Serial")->styleSheet().endsWith(Red));
    QVERIFY(child<QLabel>(w, "label_warning")->styleSheet().endsWith(Green));
    // 88888 stands on the displays until a distance arrives. Opening the port alone must not
    // change it, which openUsesFixedLineSettings checks again.
    for (const char *name : { "lcddistance1", "lcddistance2", "lcddistance3" })
        QCOMPARE(child<QLCDNumber>(w, name)->intValue(), 88888);
    QVERIFY(child<QLCDNumber>(w, "lcddistance1")->isEnabled());
    QVERIFY(!child<QLCDNumber>(w, "lcddistance2")->isEnabled());
    QVERIFY(!child<QLCDNumber>(w, "lcddistance3")->isEnabled());
    for (const char *name : { "lcdstatus_more", "lcdstatus_H", "lcdstatus_C" })
        QCOMPARE(child<QLCDNumber>(w, name)->intValue(), 0);
    QVERIFY(child<QCheckBox>(w, "checkBox_Show")->isChecked());
    QCOMPARE(child<QTabWidget>(w, "tabWidget")->currentWidget()->objectName(), QStringLiteral("tab_2"));
    QVERIFY(window->menuBar()->actions().isEmpty());
    // Looked up with findChild because QMainWindow::statusBar() creates a bar when there is none,
    // and the check would then defeat itself. menuBar() also creates one on demand, which is why
    // the line above tests for actions and not for the bar.
    QVERIFY(!window->findChild<QStatusBar *>());
    QCOMPARE(child<QToolButton>(w, "openButton")->text(), QStringLiteral("open port"));
    // The list is read a second time here, so a serial adapter plugged in between the window's
    // construction and this line would fail the test.
    QCOMPARE(child<QComboBox>(w, "portNameBox")->count(), QSerialPortInfo::availablePorts().size());
}

// The terminal is first put into settings that differ from the expected ones. A window that merely
// left the line as it found it would therefore fail on speed, parity, stop bits and hardware flow
// control. The settings belong to the terminal, not to a descriptor, so the test reads the
// window's changes through its own slave end.
void TstMainWindow::openUsesFixedLineSettings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    termios before {};
    QCOMPARE(tcgetattr(pty.slave(), &before), 0);
    cfsetspeed(&before, B9600);
    before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    QCOMPARE(tcsetattr(pty.slave(), TCSANOW, &before), 0);

    openOn(pty.devicePath());
    QCOMPARE(boxes->count(), 0);
    termios tio {};
    QCOMPARE(tcgetattr(pty.slave(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(cfgetispeed(&tio), speed_t(B115200));
    // The character size is a field of several bits, so it is masked with CSIZE and compared as a
    // whole. The flags below are single bits that must be clear.
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    QWidget *w = window.get();
    QCOMPARE(child<QToolButton>(w, "openButton")->text(), QStringLiteral("close port"));
    QVERIFY(!child<QComboBox>(w, "portNameBox")->isEnabled());
    QVERIFY(!child<QComboBox>(w, "baudrateBox")->isEnabled());
    QVERIFY(child<QLabel>(w, "label_Serial")->styleSheet().endsWith(Green));
    for (const char *name : { "lcddistance1", "lcddistance2", "lcddistance3" })
        QCOMPARE(child<QLCDNumber>(w, name)->intValue(), 88888);
}

void TstMainWindow::failedOpenShowsBoxAndStaysClosed_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("reason"); // %1: the device
    QTest::newRow("absent device") << QStringLiteral("/dev/no-such-serial-device") << false
                                   << QStringLiteral("%1 does not exist");
    // An empty device leaves the port list empty. The busy row also starts with an empty device,
    // but there the test fills in the pseudo-terminal's path, which is known only at run time.
    QTest::newRow("empty port list") << QString() << false << QStringLiteral("no port selected");
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null") << false
                                    << QStringLiteral("%1 is not a serial device");
    QTest::newRow("directory") << QStringLiteral("/dev") << false
                               << QStringLiteral("%1 is a directory, not a serial device");
    // Held by another port object of this very process: named like any holder.
    QTest::newRow("busy device") << QString() << true
                                 << QStringLiteral("%1 is in use by tst_mainwindow (pid %2)");
}

void TstMainWindow::failedOpenShowsBoxAndStaysClosed()
{
    QFETCH(QString, device);
    QFETCH(bool, busy);
    QFETCH(QString, reason);
    // Another program holds the device open.
    PtyPair pty;
    // Built for each row but opened only for the busy one; its destructor closes it when the row
    // ends.
    QSerialPort holder(pty.devicePath());
    if (busy) {
        QVERIFY(holder.open(QIODevice::ReadWrite));
        device = pty.devicePath();
    }
    QWidget *w = window.get();
    auto *ports = child<QComboBox>(w, "portNameBox");
    // The clear removes ports found on the machine, so the click cannot open a real device. The
    // item added next becomes the current one, as the first item of an empty combo box does.
    ports->clear();
    if (!device.isEmpty())
        ports->addItem(device);
    // Attached before the click, since the yellow phase may be over by the time the open has
    // settled. The red from construction is not recorded, so the first entry belongs to this open.
    LampHistory lamp(child<QLabel>(w, "label_Serial"));
    child<QToolButton>(w, "openButton")->click();
    waitForOpenToSettle(w);

    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->titles.first(), QStringLiteral("warning"));
    // The first arg fills %1 with the device, the second fills %2 with the process id. A reason
    // without a marker stays as it is: the row for /dev/null gives "connot open serialport", a
    // line break, then "/dev/null is not a serial device".
    const QString expected = QStringLiteral("connot open serialport\n")
                             + reason.arg(device).arg(QCoreApplication::applicationPid());
    QCOMPARE(boxes->texts.first(), expected);
    // Yellow while the open runs, red once it failed; never green.
    QVERIFY(lamp.sheets.size() >= 2);
    QVERIFY(lamp.sheets.first().endsWith(Yellow));
    QVERIFY(!lamp.sheets.contains(QStringLiteral("background-color:rgb(0,255,0)")));
    QVERIFY(lamp.sheets.last().endsWith(Red));
    QCOMPARE(child<QToolButton>(w, "openButton")->text(), QStringLiteral("open port"));
    QVERIFY(ports->isEnabled());
    QVERIFY(child<QComboBox>(w, "baudrateBox")->isEnabled());
}

void TstMainWindow::closeRestoresClosedState()
{
    PtyPair pty;
    openOn(pty.devicePath());
    QCOMPARE(child<QToolButton>(window.get(), "openButton")->text(), QStringLiteral("close port"));
    // The far end of a pseudo-terminal sees the hang-up only when the last slave descriptor is
    // closed. The test gives up its own first, so deviceClosed depends on the window's alone.
    pty.closeSlave();
    child<QToolButton>(window.get(), "openButton")->click();
    waitForOpenToSettle(window.get());
    QVERIFY(pty.deviceClosed(2000));
    QWidget *w = window.get();
    QCOMPARE(child<QToolButton>(w, "openButton")->text(), QStringLiteral("open port"));
    QVERIFY(child<QComboBox>(w, "portNameBox")->isEnabled());
    QVERIFY(child<QComboBox>(w, "baudrateBox")->isEnabled());
    QVERIFY(child<QLabel>(w, "label_Serial")->styleSheet().endsWith(Red));
    QCOMPARE(boxes->count(), 0);
}

void TstMainWindow::searchTwiceListsEachPortOnce()
{
    auto *ports = child<QComboBox>(window.get(), "portNameBox");
    // An entry that is no port shows that a search replaces the list; the second click shows that
    // it does not append to it.
    ports->addItem(QStringLiteral("stale"));
    auto *search = child<QToolButton>(window.get(), "searchButton");
    search->click();
    search->click();
    QStringList expected;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        expected << info.portName();
    QStringList listed;
    for (int i = 0; i < ports->count(); ++i)
        listed << ports->itemText(i);
    QCOMPARE(listed, expected);
}

void TstMainWindow::typedNameIsShownWholeAndKept_data()
{
    QTest::addColumn<QString>("name");
    // None of these names is opened. They only have to be long enough to test the width of the
    // box.
    QTest::newRow("rfc2217, address") << "rfc2217://127.0.0.1:47901";
    QTest::newRow("rfc2217, ipv6") << "rfc2217://[2001:db8::7]:3001";
    QTest::newRow("local path") << "/tmp/corvane-typed/vantor";
}

// A name typed into the port box is seen whole, not scrolled to its end,
// and check port refills the list under it without taking it away.
void TstMainWindow::typedNameIsShownWholeAndKept()
{
    QFETCH(QString, name);
    auto *ports = child<QComboBox>(window.get(), "portNameBox");
    QLineEdit *edit = ports->lineEdit();
    // The line edit shows a text from its start when the text, its 2-pixel
    // margins and the cursor fit its width.
    const auto wholeInView = [&] { return edit->fontMetrics().horizontalAdvance(name) + 5 <= edit->contentsRect().width(); };
    edit->clear();
    // Sent as key events, so the box sees the same edits as from an operator, one character at a
    // time.
    QTest::keyClicks(edit, name);
    QCOMPARE(ports->currentText(), name);
    QTRY_VERIFY2(wholeInView(), qPrintable(QStringLiteral("%1 px of text in %2 px")
                                               .arg(edit->fontMetrics().horizontalAdvance(name))
                                               .arg(edit->contentsRect().width())));
    QCOMPARE(ports->toolTip(), name);
    // Taken after the box has made room for the name: from here on, refilling the list must not
    // change the window's width.
    const int windowWidth = window->width();

    auto *search = child<QToolButton>(window.get(), "searchButton");
    search->click();
    search->click();
    QCOMPARE(ports->currentText(), name);
    QCOMPARE(ports->count(), QSerialPortInfo::availablePorts().size());
    QTRY_VERIFY(wholeInView());
    QCOMPARE(ports->toolTip(), name);
    QCOMPARE(window->width(), windowWidth);
}

void TstMainWindow::vanishedDeviceClosesPortWithoutBusyLoop()
{
    MessageRecorder log;
    PtyPair pty;
    openOn(pty.devicePath());
    QWidget *w = window.get();
    QCOMPARE(child<QToolButton>(w, "openButton")->text(), QStringLiteral("close port"));

    pty.closeSlave();
    // With the master closed, the slave that the window still holds is hung up, as when an adapter
    // is unplugged.
    pty.closeMaster();
    // Closed, and waiting for the device without a modal box: the lamp
    // yellow, the button stops the waiting, the loss in the receive view.
    QTRY_COMPARE_WITH_TIMEOUT(child<QToolButton>(w, "openButton")->text(), QStringLiteral("stop waiting"), 1000);
    QVERIFY(child<QLabel>(w, "label_Serial")->styleSheet().endsWith(QStringLiteral("background-color:rgb(255,255,0)")));
    QVERIFY(child<QComboBox>(w, "portNameBox")->isEnabled());
    QVERIFY(child<QComboBox>(w, "baudrateBox")->isEnabled());
    QVERIFY2(child<QTextEdit>(w, "recvtextEdit")->toPlainText().contains(
                 QStringLiteral("the port %1 went away").arg(pty.devicePath())),
             qPrintable(child<QTextEdit>(w, "recvtextEdit")->toPlainText()));

    // Waiting looks for the device now and then, never busily.
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    // A thread that spins would use about one CPU second during the one-second wait, well over the
    // limit of 0.3. The message count below catches a loop that keeps reporting the same error.
    QVERIFY2(used < 0.3, qPrintable(QString("CPU seconds while waiting: %1").arg(used)));
    QVERIFY2(log.count() < 10, qPrintable(log.messages().join('\n')));
    QCOMPARE(boxes->count(), 0);
}

void TstMainWindow::closingWindowClosesOpenPortCleanly()
{
    MessageRecorder log;
    PtyPair pty;
    openOn(pty.devicePath());
    QCOMPARE(child<QToolButton>(window.get(), "openButton")->text(), QStringLiteral("close port"));
    // Used both ways before the window goes.
    child<QToolButton>(window.get(), "Btn_Button_1")->click();
    // The last byte is the XOR of the four before it: 55^00^00^00 = 55.
    QCOMPARE(pty.read(5, 3000), QByteArray::fromHex("5500000055"));
    // Status 01, then the value with its low byte first: 64 00 is 0x0064 = 100. The check is
    // 55^01^64^00^19 = 29.
    QVERIFY(pty.write(QByteArray::fromHex("550164001929")));
    QTRY_COMPARE(child<QLCDNumber>(window.get(), "lcddistance1")->intValue(), 100);
    pty.closeSlave();
    // Destroys the window with the port still open. The log has run since before the open, so a Qt
    // warning from opening, use or tear-down fails the test. The reset in cleanup then finds an
    // empty pointer, which does no harm.
    window.reset();
    QVERIFY(pty.deviceClosed(2000));
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
}

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
