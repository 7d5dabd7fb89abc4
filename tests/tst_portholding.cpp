// Holding the module's port: the window and corvane-cli take it exclusively
// (flock, as picocom and tio do), name whoever holds it when they cannot, a
// lost device is opened again when it comes back, and a silent or garbled
// line is pointed out under the lamp.
#include "cliprocess.h"
#include "opensettle.h"
#include "mainwindow.h"
#include "modalwatcher.h"
#include "ptypair.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"
#include "serial/portopener.h"
#include "serial/portreturnwatch.h"
#include "protocol/answerwatch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLCDNumber>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>

#include <memory>
#include <signal.h>
#include <termios.h>
#include <vector>

namespace {
// Lets the window, corvane-cli, picocom and tio compete for simulated modules and bare
// pseudo-terminals, and checks who has the device with findPortHolder, where pid 0 means nobody.
// Every test gets a new window and a new box watcher from init; openOn and click work the window,
// whose button text, lamp, hint line and receive view are then read. The simulator tests that lose
// a device and see it return use a link in the shared folder, because that name is the same after
// a restart. One group of tests covers the hold, one the return of a lost device, one the hint
// line and the last the command line's --wait.
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
// The lamp's style sheet is compared with endsWith, so the colour must be the last thing in it.
// Yellow goes with waiting for a lost device, green with an open port and red with a closed one.
const QString Yellow = QStringLiteral("background-color:rgb(255,255,0)");
const QString Green = QStringLiteral("background-color:rgb(0,255,0)");
const QString Red = QStringLiteral("background-color:rgb(255,0,0)");
// Room for a loaded machine on top of a limit.
constexpr int MarginMs = 3000;

// An empty link leaves --link out, and the test uses the simulator's own device path. The scene of
// 300 is the distance the tests expect on the display and from the command line.
QStringList simArguments(const QString &link = QString())
{
    QStringList args { "--drift", "0", "--seed", "1", "--scene", "300" };
    if (!link.isEmpty())
        args << "--link" << link;
    return args;
}

// The bytes of the receive view's hex lines (" 55 85 2c 01 19 e4").
QByteArray receivedBytes(const QString &view)
{
    QByteArray bytes;
    for (const QString &line : view.split(QLatin1Char('\n'))) {
        const QByteArray hex = line.simplified().toLatin1();
        // A line counts only if it survives the round trip: "55 85 2c" becomes three bytes and the
        // same text again. fromHex skips characters that are not hex digits, so a note such as
        // "the port ... went away" comes back different and is left out.
        if (!hex.isEmpty() && QByteArray::fromHex(hex).toHex(' ') == hex)
            bytes += QByteArray::fromHex(hex);
    }
    return bytes;
}

// A terminal program started as an operator would start it beside the tool:
// stdin stays open (a pipe) so that it keeps running until killed.
struct Peer
{
    QProcess process;
    // Returns without waiting for the program to run or to take the device; the caller polls
    // findPortHolder for that.
    void start(const QString &program, const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    // A failed check leaves the test function early; the program is killed and waited for here all
    // the same, so it cannot hold the device any longer.
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};
} // namespace

class TstPortHolding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void peersRefusedWhileWindowHolds_data();
    void peersRefusedWhileWindowHolds();
    void picocomHolderIsNamedAndItsLockGoesWithIt();
    void secondCliRefusedAndLockGoneAfterKill();
    void lockGoneAfterWindowCloses();
    void noPermissionSaysHowToGetIt_data();
    void noPermissionSaysHowToGetIt();
    void handoverKeepsHoldUntilTakenOver();

    void reopensWhenSimulatorComesBack();
    void closeWhileWaitingStopsWaiting_data();
    void closeWhileWaitingStopsWaiting();
    void otherPathIsNotTaken();
    void reusedPtyNumberIsNotTaken();

    void lineHint_data();
    void lineHint();

    void noHintWithoutOpenPort();
    void cliWaitsForPortToAppear();
    void cliWaitGivesUpWithReason();

private:
    void openOn(const QString &device);
    // The button's text is the state: "close port" when open, "open port" when closed, "stop
    // waiting" after the device was lost.
    bool portOpen() const { return button()->text() == QStringLiteral("close port"); }
    QToolButton *button() const { return child<QToolButton>(window.get(), "openButton"); }
    QString lamp() const { return child<QLabel>(window.get(), "label_Serial")->styleSheet(); }
    // One label serves both the hint about a silent or garbled line and the note about waiting for
    // a lost device.
    QLabel *hint() const { return child<QLabel>(window.get(), "lineHintLabel"); }
    QString receiveView() const { return child<QTextEdit>(window.get(), "recvtextEdit")->toPlainText(); }
    // Opening goes on after the click, so for the open button this waits until it has settled and
    // callers can check the state at once. Other buttons return immediately.
    void click(const char *name)
    {
        child<QAbstractButton>(window.get(), name)->click();
        if (qstrcmp(name, "openButton") == 0)
            waitForOpenToSettle(window.get());
    }

    QTranslator translator;
    // Counts the message boxes and keeps their texts; tests expect a count of 0 where the window
    // should report without a box.
    std::unique_ptr<ModalWatcher> boxes;
    std::unique_ptr<MainWindow> window;
    // One folder for all tests. The name "vantor" is used again and again in it, which works
    // because the simulator takes its link away when it stops.
    QTemporaryDir dir;
};

void TstPortHolding::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    // Missing programs are reported once, up front, instead of as puzzling failures in the tests
    // that start them.
    QVERIFY2(!QStandardPaths::findExecutable("picocom").isEmpty(), "picocom missing: run tools/deps.sh");
    QVERIFY2(!QStandardPaths::findExecutable("tio").isEmpty(), "tio missing: run tools/deps.sh");
}

// QtTest calls this before each test function and before each data row, so no row inherits an open
// port or a waiting window.
void TstPortHolding::init()
{
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
    // receivedBytes reads the received data back from the view's hex lines, so the view has to
    // show them in that form.
    child<QCheckBox>(window.get(), "checkBox_Show")->setChecked(true);
    child<QCheckBox>(window.get(), "checkBox_hex")->setChecked(true);
    child<QCheckBox>(window.get(), "timeZoneCheckBox")->setChecked(false);
}

// Runs after a failed test too. The window is destroyed first, so the watcher is still there while
// it closes.
void TstPortHolding::cleanup()
{
    window.reset();
    boxes.reset();
}

// Makes no check of its own, since some tests want the open to be refused; callers look at the
// button.
void TstPortHolding::openOn(const QString &device)
{
    auto *ports = child<QComboBox>(window.get(), "portNameBox");
    ports->addItem(device);
    ports->setCurrentText(device);
    click("openButton");
}

// Each row pairs a program with a piece of the message it prints when the lock is taken.
void TstPortHolding::peersRefusedWhileWindowHolds_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("picocom") << "picocom" << "FATAL: cannot lock";
    QTest::newRow("tio") << "tio" << "Device file is locked by another process";
}

void TstPortHolding::peersRefusedWhileWindowHolds()
{
    QFETCH(QString, program);
    QFETCH(QString, refusal);
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    openOn(sim.devicePath());
    QVERIFY(portOpen());

    // Answers five times a second while the peer tries its luck.
    click("Btn_Button_5");
    // Twelve bytes are two answers of six, enough to know that the stream is flowing before the
    // other program starts.
    QTRY_VERIFY_WITH_TIMEOUT(receivedBytes(receiveView()).size() >= 12, 5000);
    const CliResult peer = runCliProcess(program, { sim.devicePath() }, 15000);
    // A program that did get the port would keep running into the 15 s limit, so finishing is
    // checked apart from the exit code.
    QVERIFY(peer.finished);
    QCOMPARE(peer.exitCode, 1);
    QVERIFY2((peer.out + peer.err).contains(refusal), qPrintable(peer.out + peer.err));
    // The stream must go on after the failed attempt: two more answers beyond what had arrived by
    // now.
    const int before = receivedBytes(receiveView()).size();
    QTRY_VERIFY_WITH_TIMEOUT(receivedBytes(receiveView()).size() >= before + 12, 5000);
    click("Btn_Button_7");
    // Gives bytes still under way time to arrive, so the view does not end in the middle of an
    // answer.
    QTest::qWait(500);

    // Every byte the module sent reached the window: whole answers, nothing
    // skipped, and the ranging shown.
    QByteArray skipped;
    const QList<QByteArray> answers = splitAnswerStream(receivedBytes(receiveView()), &skipped);
    QVERIFY2(skipped.isEmpty(), skipped.toHex(' ').constData());
    // Two answers were awaited before the other program's attempt and two after it.
    QVERIFY(answers.size() >= 4);
    QCOMPARE(child<QLCDNumber>(window.get(), "lcddistance1")->intValue(), 300);
    QVERIFY(portOpen());
}

void TstPortHolding::picocomHolderIsNamedAndItsLockGoesWithIt()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    const QString device = sim.devicePath();
    Peer picocom;
    picocom.start("picocom", { "--quiet", device });
    // Waits until picocom really has the device; the window's attempt would otherwise race with
    // its start.
    QTRY_COMPARE_WITH_TIMEOUT(findPortHolder(device).program, QStringLiteral("picocom"), 10000);
    const qint64 pid = picocom.process.processId();
    // The window and the command line must both give this same wording.
    const QString named = QStringLiteral("%1 is in use by picocom (pid %2)").arg(device).arg(pid);

    openOn(device);
    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts.first(), QStringLiteral("connot open serialport\n") + named);
    QCOMPARE(button()->text(), QStringLiteral("open port"));
    QVERIFY(lamp().endsWith(Red));

    const CliResult refused = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QVERIFY(refused.finished);
    // Exit code 3 stands for a port that could not be had; the permission and --wait tests below
    // expect it as well.
    QCOMPARE(refused.exitCode, 3);
    QCOMPARE(refused.errLines(), QStringList { "corvane-cli: " + named });
    // Neither refused attempt may have put a byte on the line.
    QCOMPARE(moduleReceived(sim.trace()), QStringList());

    // picocom killed without a chance to clean up: its flock goes with it.
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(picocom.process.waitForFinished(5000));
    QCOMPARE(findPortHolder(device).pid, qint64(0));
    // runCliProcess returns when the command has ended, so its own hold is gone before the window
    // tries next.
    const CliResult works = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QCOMPARE(works.exitCode, 0);
    click("openButton");
    QVERIFY(portOpen());
}

// The holder would range for 60 s, so its hold ends during the test by being killed and not by
// itself.
void TstPortHolding::secondCliRefusedAndLockGoneAfterKill()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    const QString device = sim.devicePath();
    QProcess holder;
    holder.start(Cli, { "--port", device, "range-continuous", "1", "--for", "60" });
    QVERIFY(holder.waitForStarted());
    // A started process has not necessarily opened the port yet, so its hold is awaited.
    QTRY_COMPARE_WITH_TIMEOUT(findPortHolder(device).pid, holder.processId(), 10000);

    const CliResult second = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QCOMPARE(second.exitCode, 3);
    QCOMPARE(second.errLines(),
             QStringList { QStringLiteral("corvane-cli: %1 is in use by corvane-cli (pid %2)")
                               .arg(device).arg(holder.processId()) });

    // No code of the holder runs after this signal, so it is the kernel that must drop the lock.
    holder.kill(); // SIGKILL
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(findPortHolder(device).pid, qint64(0));
    const CliResult third = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QCOMPARE(third.exitCode, 0);
}

void TstPortHolding::lockGoneAfterWindowCloses()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments()));
    const QString device = sim.devicePath();
    openOn(device);
    QVERIFY(portOpen());
    // The window lives in the test program, so the holder found is this process, and the refusal
    // below names the test's own executable.
    QCOMPARE(findPortHolder(device).pid, QCoreApplication::applicationPid());
    const CliResult refused = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains(QStringLiteral("is in use by tst_portholding (pid %1)")
                                      .arg(QCoreApplication::applicationPid())),
             qPrintable(refused.err));

    click("openButton");
    QCOMPARE(button()->text(), QStringLiteral("open port"));
    // The port closes in its own thread, a moment after the click.
    QTRY_COMPARE_WITH_TIMEOUT(findPortHolder(device).pid, qint64(0), 5000);
    const CliResult works = runCliProcess(Cli, { "--port", device, "standby" }, 15000);
    QCOMPARE(works.exitCode, 0);
}

// Each row gives the device an owner and a mode and expects advice that fits them. Group
// membership is suggested only where the group may both read and write.
void TstPortHolding::noPermissionSaysHowToGetIt_data()
{
    QTest::addColumn<QString>("owner"); // chown's user:group for the device
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hiddenLink"); // opened through a link in a 0700 folder
    QTest::addColumn<QString>("said");   // %1: the name opened, %2: the blocking folder
    QTest::newRow("group dialout may read and write") << "root:dialout" << 0660 << false
        << "permission denied for %1: add your user to the dialout group (sudo adduser $USER dialout) and log in again";
    // The group digit of 0620 is 2, write without read, so joining tty would not be enough.
    QTest::newRow("tty group may only write") << "root:tty" << 0620 << false
        << "permission denied for %1: the device is root:tty 0620, which no group may read and write, so no group "
           "membership helps; an administrator must change its permissions";
    // The group digit of 0600 is 0, so no group gets in.
    QTest::newRow("owner only") << "root:root" << 0600 << false
        << "permission denied for %1: the device is root:root 0600, which no group may read and write, so no group "
           "membership helps; an administrator must change its permissions";
    // The device itself is open to all with 0666; what stops the user is the 0700 folder that
    // holds the link, and the message must name that folder.
    QTest::newRow("link in a closed folder") << "root:root" << 0666 << true
        << "permission denied for %1: the folder %2 (root:root 0700) does not let this user through";
}

void TstPortHolding::noPermissionSaysHowToGetIt()
{
    QFETCH(QString, owner);
    QFETCH(int, mode);
    QFETCH(bool, hiddenLink);
    QFETCH(QString, said);
    // Run as nobody, on a device whose owner and mode the row sets.
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    // Changing the device's owner and switching users both need root, while the command itself
    // must not run as root, which passes file permission checks.
    if (setpriv.isEmpty() || ::geteuid() != 0)
        QSKIP("needs root and setpriv to act as another user");
    PtyPair pty;
    QVERIFY(pty.isValid());
    QCOMPARE(runCliProcess("chown", { owner, pty.devicePath() }, 5000).exitCode, 0);
    QCOMPARE(::chmod(QFile::encodeName(pty.devicePath()).constData(), mode_t(mode)), 0);
    QString name = pty.devicePath();
    const QString closed = dir.filePath("closed");
    if (hiddenLink) {
        QVERIFY(QDir().mkpath(closed));
        // QTemporaryDir makes its folder with 0700, which would already stop the other user there;
        // opened up, it leaves "closed" as the folder that blocks.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
        name = closed + "/vantor";
        QVERIFY(QFile::link(pty.devicePath(), name));
    }
    // Clearing the supplementary groups matters: one inherited from root could open the device and
    // spoil the row.
    const CliResult result = runCliProcess(setpriv, { "--reuid=65534", "--regid=65534", "--clear-groups", Cli,
                                                      "--port", name, "standby" }, 15000);
    // && binds before ||. Exit code 126, or a "Permission denied" without the "corvane-cli:"
    // prefix, means that the command could not be started, which says nothing about the device.
    if (result.exitCode == 126 || result.err.contains("Permission denied") && !result.err.contains("corvane-cli:"))
        QSKIP("the build folder is not reachable for nobody");
    QCOMPARE(result.exitCode, 3);
    // %2 occurs only in the link row, so the other rows fill in just the name.
    QCOMPARE(result.errLines(), QStringList { "corvane-cli: " + (hiddenLink ? said.arg(name, closed) : said.arg(name)) });
}

// Two ports of one process pass a device between them. The hold has to survive the gap between one
// close and the next open, and must not linger when the second open goes to another device.
void TstPortHolding::handoverKeepsHoldUntilTakenOver()
{
    SimProcess sim, other;
    QVERIFY(sim.start(Sim, simArguments()));
    QVERIFY(other.start(Sim, simArguments()));
    const QString device = sim.devicePath();
    const qint64 self = QCoreApplication::applicationPid();
    // Local ports: "window" here hides the fixture's MainWindow, which this test leaves alone.
    QSerialPort window, transfer;
    QString error;
    QVERIFY2(openModulePort(window, device, 115200, &error), qPrintable(error));
    // Must come before close(), since a plain close gives the hold up, as the transfer's close
    // shows further down.
    keepHoldForHandover(window);
    window.close();

    // Between the window's close and the transfer's open the device stays
    // held: picocom cannot slip in.
    QCOMPARE(findPortHolder(device).pid, self);
    const CliResult picocom = runCliProcess(QStringLiteral("picocom"), { QStringLiteral("--quiet"), device }, 15000);
    QCOMPARE(picocom.exitCode, 1);
    QVERIFY2(picocom.err.contains("FATAL: cannot lock"), qPrintable(picocom.err));

    QVERIFY2(openModulePort(transfer, device, 115200, &error), qPrintable(error));
    QCOMPARE(findPortHolder(device).pid, self);
    transfer.close();
    // No retry here: these ports are closed in the calling thread, so the hold is gone when
    // close() returns.
    QCOMPARE(findPortHolder(device).pid, qint64(0));

    // A hold not taken over is given up by the next open of another device.
    QVERIFY2(openModulePort(window, device, 115200, &error), qPrintable(error));
    keepHoldForHandover(window);
    window.close();
    // Opening the other device succeeds and, as a side effect, frees the one still held for the
    // handover.
    QVERIFY2(openModulePort(transfer, other.devicePath(), 115200, &error), qPrintable(error));
    QCOMPARE(findPortHolder(device).pid, qint64(0));
    transfer.close();
}

// Takes the simulator away under an open port, brings it back under the same link, and expects the
// window to open it again without a click.
void TstPortHolding::reopensWhenSimulatorComesBack()
{
    const QString link = dir.filePath("vantor");
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    openOn(link);
    QVERIFY(portOpen());

    QCOMPARE(sim->stop(), 0); // the link goes with it
    QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("stop waiting"), 5000);
    QVERIFY(lamp().endsWith(Yellow));
    QVERIFY(hint()->isVisible());
    // MultilineOption lets ^ and $ match at one line of the view. The reason in brackets is left
    // open, and the link is escaped because a path may contain characters such as the dot.
    QVERIFY2(receiveView().contains(QRegularExpression(QStringLiteral(
                 "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] the port %1 went away \\(.*\\); it will be opened again "
                 "when the device is back$").arg(QRegularExpression::escape(link)),
                 QRegularExpression::MultilineOption)),
             qPrintable(receiveView()));
    // The loss is told in the view and under the lamp; a box would need an operator to dismiss it.
    QCOMPARE(boxes->count(), 0);

    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    QElapsedTimer back;
    back.start();
    // 2000 ms is the limit for the return and MarginMs adds 3000, so this fails after 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(portOpen(), 2000 + MarginMs);
    qInfo("open again %lld ms after the device's return", back.elapsed());
    QVERIFY(lamp().endsWith(Green));
    QVERIFY(!hint()->isVisible());
    QVERIFY(receiveView().contains(QStringLiteral("the port %1 is open again").arg(link)));

    // With the display at 0, the 300 awaited below has to come from an answer over the port just
    // opened again.
    child<QLCDNumber>(window.get(), "lcddistance1")->display(0);
    click("Btn_Button_3");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(window.get(), "lcddistance1")->intValue(), 300, 5000);
    QCOMPARE(boxes->count(), 0);
}

void TstPortHolding::closeWhileWaitingStopsWaiting_data()
{
    QTest::addColumn<bool>("pickAnother");
    QTest::newRow("stop waiting pressed") << false;
    QTest::newRow("another port picked") << true;
}

// Both ways of giving up must end in the same state: closed, lamp red, no note, and no interest in
// the device when it returns.
void TstPortHolding::closeWhileWaitingStopsWaiting()
{
    QFETCH(bool, pickAnother);
    const QString link = dir.filePath("vantor");
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    auto *ports = child<QComboBox>(window.get(), "portNameBox");
    // Put into the list before the port is opened, so that there is an entry to move to; it is
    // picked but not opened.
    ports->insertItem(0, QStringLiteral("/dev/ttyS0"));
    openOn(link);
    QVERIFY(portOpen());
    QCOMPARE(sim->stop(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("stop waiting"), 5000);

    if (pickAnother) {
        ports->setFocus();
        // As the operator picks with the keyboard; the box is editable (for
        // network names), so the arrows move through the list, not Home.
        const int target = ports->findText(QStringLiteral("/dev/ttyS0"));
        // Moves towards the target: from index 3 to 0 it presses Up three times. The count bounds
        // the loop, so a box that ignores the keys fails the check below instead of hanging.
        for (int i = 0; i < ports->count() && ports->currentIndex() != target; ++i)
            QTest::keyClick(ports, ports->currentIndex() > target ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(ports->currentText(), QStringLiteral("/dev/ttyS0"));
    } else {
        click("openButton");
    }
    QCOMPARE(button()->text(), QStringLiteral("open port"));
    QVERIFY(lamp().endsWith(Red));
    QVERIFY(!hint()->isVisible());
    QVERIFY(receiveView().contains(QStringLiteral("stopped waiting for the port %1").arg(link)));

    // The device comes back under the very link that was lost, which a watch still running would
    // take.
    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    // Several of the watch's looks pass: nobody takes the device.
    QTest::qWait(PortReturnWatch::PollMs * 5);
    QCOMPARE(button()->text(), QStringLiteral("open port"));
    QCOMPARE(findPortHolder(link).pid, qint64(0));
}

void TstPortHolding::otherPathIsNotTaken()
{
    // Without a by-id identity only the same path counts: a module that
    // appears under another name is not the lost one.
    const QString link = dir.filePath("vantor");
    const QString other = dir.filePath("other");
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    openOn(link);
    QCOMPARE(sim->stop(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("stop waiting"), 5000);

    SimProcess elsewhere;
    QVERIFY(elsewhere.start(Sim, simArguments(other)));
    // Five polling periods are enough for the watch to have seen the other name.
    QTest::qWait(PortReturnWatch::PollMs * 5);
    QCOMPARE(button()->text(), QStringLiteral("stop waiting"));
    QCOMPARE(findPortHolder(other).pid, qint64(0));

    // The lost path returning must still work; this also shows that the window was watching all
    // along and had not merely given up.
    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(Sim, simArguments(link)));
    QTRY_VERIFY_WITH_TIMEOUT(portOpen(), 2000 + MarginMs);
}

void TstPortHolding::reusedPtyNumberIsNotTaken()
{
    // A module lost on a bare /dev/pts/N: the number goes to the next
    // terminal (a shell), which must not be opened, set or written to.
    auto lost = std::make_unique<PtyPair>();
    QVERIFY(lost->isValid());
    const QString device = lost->devicePath();
    openOn(device);
    QVERIFY(portOpen());
    // With both ends closed the device is gone, and the window must notice that by itself.
    lost->closeSlave();
    lost->closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("stop waiting"), 5000);
    // Nothing of the old pair is kept, so that its number can be given out again.
    lost.reset();

    std::vector<std::unique_ptr<PtyPair>> terminals;
    QElapsedTimer looking;
    looking.start();
    // Opens pairs until one gets the lost number, for at most 10 s. Earlier pairs stay open so
    // that new ones get other numbers; beyond 40 the oldest is dropped, and the match is the last
    // one in the list.
    while (looking.elapsed() < 10000 && (terminals.empty() || terminals.back()->devicePath() != device)) {
        terminals.push_back(std::make_unique<PtyPair>());
        QVERIFY(terminals.back()->isValid());
        if (terminals.size() > 40)
            terminals.erase(terminals.begin());
        QTest::qWait(20);
    }
    // back() is valid here because the loop body runs at least once. Without the number there is
    // nothing to test, so the row is skipped and does not fail.
    if (terminals.back()->devicePath() != device)
        QSKIP("another program kept the pseudo-terminal number");
    PtyPair &shell = *terminals.back();
    // Opening a port as a serial line changes these settings, so a copy from before the wait shows
    // whether the window touched the terminal.
    struct termios before {};
    QCOMPARE(::tcgetattr(shell.slave(), &before), 0);

    QTest::qWait(PortReturnWatch::PollMs * 6);
    QCOMPARE(button()->text(), QStringLiteral("stop waiting"));
    QCOMPARE(findPortHolder(device).pid, qint64(0));
    // Nothing may arrive at the terminal's other end: no command was written to it.
    QCOMPARE(shell.read(1, 200), QByteArray());
    // Both structures start zeroed, so bytes that tcgetattr leaves alone are equal in the
    // comparison below.
    struct termios after {};
    QCOMPARE(::tcgetattr(shell.slave(), &after), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&after), sizeof after),
             QByteArray(reinterpret_cast<const char *>(&before), sizeof before));
}

// An empty reply means that the far end stays silent. The other row sends bytes that must not pass
// as an answer, and expects a different hint.
void TstPortHolding::lineHint_data()
{
    QTest::addColumn<QByteArray>("reply"); // what the far end answers a command with
    QTest::addColumn<QString>("said");     // %1: the device
    QTest::newRow("silent") << QByteArray()
                            << "no answer from the module on %1 — check power, cable, port and baud rate";
    // What a module at another baud rate looks like: bytes, never a frame.
    QTest::newRow("wrong framing") << QByteArray::fromHex("f8 80 fe 06 e0 78 00 f8 1e")
                                   << "bytes arrive but no valid answer: is the baud rate right?";
}

void TstPortHolding::lineHint()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, said);
    PtyPair pty;
    QVERIFY(pty.isValid());
    openOn(pty.devicePath());
    QVERIFY(portOpen());

    // The hint's line keeps its room: nothing on the page moves.
    auto *button3 = child<QWidget>(window.get(), "Btn_Button_3");
    // Taken before the hint appears and compared afterwards, in the window's coordinates.
    const QPoint placed = button3->mapTo(window.get(), QPoint());
    QElapsedTimer sinceCommand;
    click("Btn_Button_3");
    sinceCommand.start();
    // Reading the frame at the far end proves that the command went out. Its last byte is the XOR
    // of the others: 55 ^ 02 ^ 01 ^ 00 = 56.
    QCOMPARE(pty.read(5, 5000), QByteArray::fromHex("5502010056"));
    QVERIFY(!hint()->isVisible());
    if (!reply.isEmpty()) {
        QVERIFY(pty.write(reply));
        // More of the same, as a mis-set line keeps bringing it.
        QTest::qWait(300);
        QVERIFY(pty.write(reply));
    }
    QTRY_VERIFY_WITH_TIMEOUT(hint()->isVisible(), AnswerWatch::LimitMs + MarginMs);
    // The hint must not come early either. The clock starts just after the click, so it may read a
    // little less than the limit; 20 ms allow for that.
    QVERIFY2(sinceCommand.elapsed() >= AnswerWatch::LimitMs - 20, qPrintable(QString::number(sinceCommand.elapsed())));
    QCOMPARE(hint()->text(), said.arg(pty.devicePath()));
    QCOMPARE(boxes->count(), 0);
    QVERIFY(portOpen());
    // Lets a pending layout change take effect, so a button that moved would be seen.
    QApplication::processEvents();
    QCOMPARE(button3->mapTo(window.get(), QPoint()), placed);

    // The next valid answer clears it.
    QByteArray answer = QByteArray::fromHex("55812c0119");
    // The sixth byte is the XOR of the first five, here e0; without it the bytes would be no valid
    // answer and the hint would stay.
    answer += char(0x55 ^ 0x81 ^ 0x2c ^ 0x01 ^ 0x19);
    QVERIFY(pty.write(answer));
    QTRY_VERIFY_WITH_TIMEOUT(!hint()->isVisible(), 5000);
}

void TstPortHolding::noHintWithoutOpenPort()
{
    // Never opened: the command is not sent, and nothing is said about
    // answers from a module on no port.
    click("Btn_Button_3");
    // Half a second past the limit, when a hint would have appeared if the press had started the
    // wait for an answer.
    QTest::qWait(AnswerWatch::LimitMs + 500);
    QVERIFY(!hint()->isVisible());

    // Lost right after a command: the waiting note stays.
    PtyPair pty;
    QVERIFY(pty.isValid());
    openOn(pty.devicePath());
    QVERIFY(portOpen());
    click("Btn_Button_3");
    // The command is on the line before the device goes, so an answer is outstanding at the moment
    // of the loss.
    QCOMPARE(pty.read(5, 5000), QByteArray::fromHex("5502010056"));
    pty.closeSlave();
    pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("stop waiting"), 5000);
    // Kept to compare after the answer limit has passed: the same label must not switch from the
    // waiting note to a hint about silence.
    const QString waiting = hint()->text();
    QVERIFY2(waiting.contains("waiting"), qPrintable(waiting));
    QTest::qWait(AnswerWatch::LimitMs + 500);
    QCOMPARE(hint()->text(), waiting);
}

// Starts the command before its port exists, creates the port within the 5 s it may wait, and
// expects a normal measurement.
void TstPortHolding::cliWaitsForPortToAppear()
{
    const QString link = dir.filePath("later");
    QProcess cli;
    cli.start(Cli, { "--port", link, "--wait", "5", "range" });
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    // Each read empties the process's buffer, so the pieces are collected in err; the announcement
    // may come in more than one.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("waiting up to 5 s for"), 5000);
    QVERIFY2(err.contains(QStringLiteral("%1 does not exist").arg(link).toUtf8()), err.constData());
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments(link)));
    QVERIFY(cli.waitForFinished(15000));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY2(out.contains("distance 300 m"), qPrintable(out));
}

// Nothing ever creates this link, so the command has to use up its wait and then end by itself.
void TstPortHolding::cliWaitGivesUpWithReason()
{
    const QString link = dir.filePath("never");
    QElapsedTimer clock;
    clock.start();
    const CliResult result = runCliProcess(Cli, { "--port", link, "--wait", "5", "standby" }, 30000);
    const qint64 took = clock.elapsed();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    // The measured time includes the program's start, so it cannot be below 5000 ms unless the
    // command gave up early.
    QVERIFY2(took >= 5000, qPrintable(QString::number(took)));
    const QStringList lines = result.errLines();
    // One line when the wait begins and one when it ends, each with the reason; repeated looks in
    // between must not print anything.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("corvane-cli: waiting up to 5 s for %1 to appear and be free: %1 does not exist")
                                .arg(link));
    QCOMPARE(lines.last(), QStringLiteral("corvane-cli: gave up waiting 5 s for %1: %1 does not exist").arg(link));
}

// As the class with Q_OBJECT is defined in this source, its moc output is included after it.
QTEST_MAIN(TstPortHolding)
#include "tst_portholding.moc"
