// The upgrade tab end to end: the window prepares the simulated module, hands
// the device to the YMODEM transmitter, follows the transfer and takes the
// device back, with the serial bar telling the truth afterwards.
#include "cliprocess.h"
#include "opensettle.h"
#include "mainwindow.h"
#include "modalwatcher.h"
#include "namedpipe.h"
#include "ptypair.h"
#include "simprocess.h"
#include "translation.h"
#include "session/modulesession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString RequestLine = QStringLiteral("AA 55 04 70 00 00 00 74");
const QString FollowUpLine = QStringLiteral("32 0A");
const QString NotRegularText =
    QStringLiteral("%1 is not a regular file (it is a directory, named pipe, device or the like) "
                   "and cannot be sent as firmware.");

QByteArray firmwareBytes(int size)
{
    QByteArray bytes(size, '\0');
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// How many descriptors of this process have device open.
int heldOpen(const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    int held = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString link = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (!link.isEmpty() && link == target)
            ++held;
    }
    return held;
}

// Whether another open of device could take the exclusive lock that
// picocom, tio and this tool take: false while someone holds it.
bool lockableByOthers(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// Calls onEnabled whenever the watched widget turns enabled.
class EnabledWatcher : public QObject
{
public:
    EnabledWatcher(QWidget *widget, std::function<void()> onEnabled)
        : QObject(widget), call(std::move(onEnabled))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget *>(watched)->isEnabled())
            call();
        return false;
    }

private:
    std::function<void()> call;
};

} // namespace

class TstUpgradeWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void upgradeEndToEnd_data();
    void upgradeEndToEnd();
    void operatorCancels();
    void cancelledDialogChangesNothing();
    void notRegularFileRefusedWhenChosen_data();
    void notRegularFileRefusedWhenChosen();
    void unusableFileRefusedAtTransfer_data();
    void unusableFileRefusedAtTransfer();
    void silentModuleEndsWithNoAnswer();
    void transmitterPortThatWillNotOpen();
    void closedPortStaysClosedAfterwards();
    void portAfterUpgradeAsLeft_data();
    void portAfterUpgradeAsLeft();
    void startWaitsForTheFollowUp_data();
    void startWaitsForTheFollowUp();
    void transferHoldsPortAndFailsWhenItGoes();
    void noPreparationWithThePortClosed();
    void closingDuringAnUpgradeAsksFirst();

private:
    QString writeFirmware(const QString &name, int size);
    void openWindowPortOn(const QString &device);
    void chooseFile(const QString &path);
    QString notRegular(const QString &kind, std::unique_ptr<NamedPipe> &pipe);
    template <typename T>
    T *widget(const char *name) const { return window->findChild<T *>(QString::fromLatin1(name)); }
    QString sendView() const { return widget<QTextEdit>("SendAlltextEdit")->toPlainText(); }
    QString openText() const { return widget<QAbstractButton>("openButton")->text(); }
    bool serialLampGreen() const
    {
        return widget<QLabel>("label_Serial")->styleSheet().endsWith(QStringLiteral("rgb(0,255,0)"));
    }

    QTranslator translator;
    QTemporaryDir work;
    std::unique_ptr<ModalWatcher> boxes;
    std::unique_ptr<MainWindow> window;
};

void TstUpgradeWorkflow::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

void TstUpgradeWorkflow::init()
{
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
}

void TstUpgradeWorkflow::cleanup()
{
    window.reset();
    boxes.reset();
}

QString TstUpgradeWorkflow::writeFirmware(const QString &name, int size)
{
    const QString path = work.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(firmwareBytes(size)) != size)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TstUpgradeWorkflow::openWindowPortOn(const QString &device)
{
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(device);
    ports->setCurrentText(device);
    widget<QAbstractButton>("openButton")->click();
    waitForOpenToSettle(window.get());
}

void TstUpgradeWorkflow::chooseFile(const QString &path)
{
    boxes->fileAnswer = path;
    widget<QAbstractButton>("transmitBrowse")->click();
}

QString TstUpgradeWorkflow::notRegular(const QString &kind, std::unique_ptr<NamedPipe> &pipe)
{
    if (kind == QLatin1String("pipe")) {
        pipe.reset(new NamedPipe(work.filePath("pipe.bin")));
        return pipe->isValid() ? pipe->path() : QString();
    }
    if (kind == QLatin1String("directory")) {
        // Markup in a name is shown as it is.
        const QString path = work.filePath("<b>folder</b>.bin");
        return QDir().mkpath(path) ? path : QString();
    }
    return QStringLiteral("/dev/null");
}

void TstUpgradeWorkflow::upgradeEndToEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("storedName");
    QTest::newRow("plain name") << "vantor-fw.bin" << "vantor-fw.bin";
    // 205 bytes of name, one user-visible character longer than the header's
    // room: the module gets a name cut between code points, never none.
    const QString accents(100, QChar(0x0301));
    QTest::newRow("one letter with 100 accents") << "a" + accents + ".bin" << "a" + accents.left(60);
}

void TstUpgradeWorkflow::upgradeEndToEnd()
{
    QFETCH(QString, name);
    QFETCH(QString, storedName);
    if (name.toUtf8() != name.toLocal8Bit())
        QSKIP("the name is written for a UTF-8 locale");
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--firmware-dir", store.path(), "--seed", "7" }));
    openWindowPortOn(sim.devicePath());
    QCOMPARE(openText(), QStringLiteral("close port"));

    const QString firmware = writeFirmware(name, 20000);
    QElapsedTimer clock;
    clock.start();
    chooseFile(firmware);
    QCOMPARE(widget<QLineEdit>("transmitPath")->text(), firmware);
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
    QCOMPARE(sendView(), RequestLine);
    QTRY_COMPARE_WITH_TIMEOUT(sendView(), RequestLine + "\n" + FollowUpLine, 5000);
    QVERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("boot loader")), 5000);

    widget<QAbstractButton>("transmitButton")->click();
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("cancel"));
    QVERIFY(!widget<QAbstractButton>("openButton")->isEnabled());
    QVERIFY(!widget<QAbstractButton>("transmitBrowse")->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 60000);
    QCOMPARE(boxes->titles.first(), QStringLiteral("success"));
    QCOMPARE(boxes->texts.first(), QStringLiteral("file transfer success!"));
    QCOMPARE(widget<QProgressBar>("transmitProgress")->value(), 100);

    QFile stored(store.filePath(storedName));
    QTRY_VERIFY_WITH_TIMEOUT(stored.exists(), 5000);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == firmwareBytes(20000));

    // The device is back with the window's port, and the serial bar says so.
    QCOMPARE(openText(), QStringLiteral("close port"));
    QVERIFY(serialLampGreen());
    QVERIFY(widget<QAbstractButton>("openButton")->isEnabled());
    QVERIFY(!widget<QComboBox>("portNameBox")->isEnabled());
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("send"));

    // Back in normal mode, the module answers the window again.
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("normal mode")), 5000);
    widget<QAbstractButton>("Btn_Button_3")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QTextEdit>("recvtextEdit")->toPlainText().size() > 0, 5000);

    // Two seconds later the tab is reset.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("upgrade start"), 5000);
    QCOMPARE(widget<QLineEdit>("transmitPath")->text(), QStringLiteral(" "));
    QCOMPARE(widget<QProgressBar>("transmitProgress")->value(), 0);
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
    QCOMPARE(sim.stop(), 0);
}

void TstUpgradeWorkflow::operatorCancels()
{
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--firmware-dir", store.path(), "--seed", "7" }));
    openWindowPortOn(sim.devicePath());
    chooseFile(writeFirmware("big.bin", 400000));
    QTRY_COMPARE_WITH_TIMEOUT(sendView().count('\n'), 1, 5000);
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QProgressBar>("transmitProgress")->value() >= 2, 30000);

    widget<QAbstractButton>("transmitButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 10000);
    QCOMPARE(boxes->titles.first(), QStringLiteral("fail"));
    QCOMPARE(boxes->texts.first(), QStringLiteral("file transfer failure!"));
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("send"));
    QVERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    QVERIFY(widget<QAbstractButton>("transmitBrowse")->isEnabled());
    QCOMPARE(openText(), QStringLiteral("close port"));
    QVERIFY(serialLampGreen());
    QVERIFY(!QFile::exists(store.filePath("big.bin")));
    QCOMPARE(sim.stop(), 0);
}

void TstUpgradeWorkflow::cancelledDialogChangesNothing()
{
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    const QString first = writeFirmware("first.bin", 10);
    chooseFile(first);
    QTRY_COMPARE_WITH_TIMEOUT(sendView(), RequestLine + "\n" + FollowUpLine, 5000);
    QCOMPARE(pty.readUntilQuiet(100, 2000), QByteArray::fromHex("aa5504700000007432") + "\n");

    chooseFile(QString());
    QTRY_COMPARE(boxes->dialogTitles.size(), 2);
    QCOMPARE(boxes->dialogTitles.last(), QStringLiteral("open file"));
    QTest::qWait(1300);
    QCOMPARE(pty.readUntilQuiet(100, 500), QByteArray());
    QCOMPARE(sendView(), RequestLine + "\n" + FollowUpLine);
    QCOMPARE(widget<QLineEdit>("transmitPath")->text(), first);
    QVERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());

    // On a fresh window a cancelled first choice leaves the button disabled.
    window.reset(new MainWindow);
    chooseFile(QString());
    QTRY_COMPARE(boxes->dialogTitles.size(), 3);
    QTest::qWait(1300);
    QVERIFY(sendView().isEmpty());
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
}

// Rows for paths that name no regular file, made by notRegular().
static void addNotRegularRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("directory") << "directory";
    QTest::newRow("device") << "device";
}

void TstUpgradeWorkflow::notRegularFileRefusedWhenChosen_data()
{
    addNotRegularRows();
}

// Only a regular file can be sent: anything else is refused with a message
// before the module is asked to start its boot loader, and the window never
// opens a pipe (which would freeze it until someone wrote to the pipe).
void TstUpgradeWorkflow::notRegularFileRefusedWhenChosen()
{
    QFETCH(QString, kind);
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    QCOMPARE(openText(), QStringLiteral("close port"));
    std::unique_ptr<NamedPipe> pipe;
    const QString path = notRegular(kind, pipe);
    QVERIFY(!path.isEmpty());

    // Qt's own dialog opens a chosen directory instead of returning it; a
    // native one may return it.
    boxes->takeAnswerAsIs = kind == QLatin1String("directory");
    chooseFile(path);
    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->titles.first(), QStringLiteral("warning"));
    QCOMPARE(boxes->texts.first(), NotRegularText.arg(path));
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);

    // Nothing went to the module, not even the follow-up a second later.
    QTest::qWait(1300);
    QCOMPARE(pty.readUntilQuiet(100, 500), QByteArray());
    QVERIFY(sendView().isEmpty());
    QVERIFY(widget<QLineEdit>("transmitPath")->text().isEmpty());
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
    if (pipe)
        QVERIFY2(!pipe->openedForReading(), "the named pipe was opened for reading");

    // The window goes on working: a command reaches the module.
    widget<QAbstractButton>("Btn_Button_3")->click();
    QCOMPARE(pty.read(5, 5000), QByteArray::fromHex("5502010056"));
    QCOMPARE(boxes->count(), 1);
}

void TstUpgradeWorkflow::unusableFileRefusedAtTransfer_data()
{
    addNotRegularRows();  // typed into the path field
    QTest::newRow("chosen file replaced by a named pipe") << "replaced";
    QTest::newRow("no such file typed") << "missing";
}

// The path can be typed, or the chosen file replaced, after the choice: the
// transmitter refuses anything but a regular file it can open when the boot
// loader asks for the header, with the cancel bytes only, and the failure box
// says why.
// Meanwhile the window's thread never waits on the pipe.
void TstUpgradeWorkflow::unusableFileRefusedAtTransfer()
{
    QFETCH(QString, kind);
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    const QString chosen = writeFirmware("chosen.bin", 300);
    chooseFile(chosen);
    QTRY_COMPARE_WITH_TIMEOUT(sendView().count('\n'), 1, 5000);
    QCOMPARE(pty.readUntilQuiet(100, 2000), QByteArray::fromHex("aa5504700000007432") + "\n");

    std::unique_ptr<NamedPipe> pipe;
    QString path = chosen;
    if (kind == QLatin1String("replaced")) {
        QVERIFY(QFile::remove(chosen));
        pipe.reset(new NamedPipe(chosen));
        QVERIFY(pipe->isValid());
    } else if (kind == QLatin1String("missing")) {
        path = work.filePath("no-such-firmware.bin");
        widget<QLineEdit>("transmitPath")->setText(path);
    } else {
        path = notRegular(kind, pipe);
        QVERIFY(!path.isEmpty());
        widget<QLineEdit>("transmitPath")->setText(path);
    }
    widget<QAbstractButton>("transmitButton")->click();
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("cancel"));

    // The boot loader asks for the header.
    QVERIFY(pty.write("C"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 10000);
    QCOMPARE(boxes->titles.first(), QStringLiteral("fail"));
    const QString reason = kind == QLatin1String("missing")
            ? QStringLiteral("Could not open the file %1:\n%2").arg(path, qt_error_string(ENOENT))
            : NotRegularText.arg(path);
    QCOMPARE(boxes->texts.first(), "file transfer failure!\n" + reason);
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);
    // Only the cancel went out: no header, nothing of any file.
    QCOMPARE(pty.readUntilQuiet(100, 1000), QByteArray(YmodemBytes::CancelSize, char(YmodemBytes::CAN)));
    if (pipe)
        QVERIFY2(!pipe->openedForReading(), "the named pipe was opened for reading");

    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("send"));
    QVERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    QVERIFY(widget<QAbstractButton>("transmitBrowse")->isEnabled());
    QCOMPARE(openText(), QStringLiteral("close port"));
    widget<QAbstractButton>("Btn_Button_3")->click();
    QCOMPARE(pty.read(5, 5000), QByteArray::fromHex("5502010056"));
}

void TstUpgradeWorkflow::silentModuleEndsWithNoAnswer()
{
    // Nobody ever asks for the header: the transmitter gives up after its
    // silence limit, here made short (3 periods of 10 polls of 10 ms).
    auto *sequence = window->findChild<ModuleSession *>();
    QVERIFY(sequence);
    sequence->setTransferLimits(9, 2, 3);
    const int limitMs = (2 + 1) * (9 + 1) * 10;
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    chooseFile(writeFirmware("quiet.bin", 300));
    QTRY_COMPARE_WITH_TIMEOUT(sendView().count('\n'), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->isEnabled(), 5000);
    QElapsedTimer clock;
    clock.start();
    widget<QAbstractButton>("transmitButton")->click();
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("cancel"));
    // Polls are never early by more than a coarse timer's 5 %; a loaded
    // machine may make them late, so the upper bound is generous.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, limitMs + 20000);
    QVERIFY2(clock.elapsed() >= limitMs * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    // The reason names the boot loader a module may still be in.
    QVERIFY2(boxes->texts.first().startsWith(QStringLiteral("file transfer failure!\nthe module never asked for the "
                                                            "file: it may still be in its boot loader")),
             qPrintable(boxes->texts.first()));
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("send"));
    QVERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    QCOMPARE(openText(), QStringLiteral("close port"));
    QVERIFY(serialLampGreen());
}

void TstUpgradeWorkflow::transmitterPortThatWillNotOpen()
{
    // Prepared on a port that then closed; the transfer is to open another.
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    chooseFile(writeFirmware("any.bin", 10));
    QTRY_VERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    widget<QAbstractButton>("openButton")->click();
    QCOMPARE(openText(), QStringLiteral("open port"));
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(QStringLiteral("/dev/no-such-serial-device"));
    ports->setCurrentText(QStringLiteral("/dev/no-such-serial-device"));
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts.first(),
             QStringLiteral("file transfer failure!\n/dev/no-such-serial-device does not exist"));
    QVERIFY(!widget<QAbstractButton>("transmitButton")->isEnabled());
    QVERIFY(widget<QAbstractButton>("openButton")->isEnabled());
    QCOMPARE(openText(), QStringLiteral("open port"));
    QVERIFY(!serialLampGreen());
}

void TstUpgradeWorkflow::transferHoldsPortAndFailsWhenItGoes()
{
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--firmware-dir", store.path(), "--seed", "7" }));
    const QString device = sim.devicePath();
    openWindowPortOn(device);
    chooseFile(writeFirmware("big.bin", 400000));
    QTRY_COMPARE_WITH_TIMEOUT(sendView().count('\n'), 1, 5000);
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QProgressBar>("transmitProgress")->value() >= 2, 30000);

    // The transfer's port is held like the window's: picocom is refused.
    const CliResult picocom = runCliProcess(QStringLiteral("picocom"), { QStringLiteral("--quiet"), device }, 15000);
    QCOMPARE(picocom.exitCode, 1);
    QVERIFY2(picocom.err.contains("FATAL: cannot lock"), qPrintable(picocom.err));

    // The device goes away mid-transfer: a failure that says so, and nothing
    // resumes by itself.
    QCOMPARE(sim.stop(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 10000);
    QCOMPARE(boxes->titles.first(), QStringLiteral("fail"));
    QCOMPARE(boxes->texts.first(), QStringLiteral("file transfer failure!\nthe port %1 went away").arg(device));
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("send"));
    QCOMPARE(openText(), QStringLiteral("open port"));
    QVERIFY(!serialLampGreen());
}

void TstUpgradeWorkflow::closedPortStaysClosedAfterwards()
{
    // The window's port is closed once the module was prepared: the
    // reopening after the transfer fails, and the serial bar must not
    // claim otherwise.
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--firmware-dir", store.path(), "--seed", "7" }));
    auto *ports = widget<QComboBox>("portNameBox");
    openWindowPortOn(sim.devicePath());
    chooseFile(writeFirmware("small.bin", 300));
    QTRY_VERIFY(widget<QAbstractButton>("transmitButton")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("boot loader")), 5000);
    widget<QAbstractButton>("openButton")->click();
    QCOMPARE(openText(), QStringLiteral("open port"));

    widget<QAbstractButton>("transmitButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 30000);
    QCOMPARE(boxes->texts.first(), QStringLiteral("file transfer success!"));
    QCOMPARE(openText(), QStringLiteral("open port"));
    QVERIFY(!serialLampGreen());
    QVERIFY(ports->isEnabled());
    QCOMPARE(sim.stop(), 0);
}

void TstUpgradeWorkflow::portAfterUpgradeAsLeft_data()
{
    QTest::addColumn<bool>("leftOpen");
    QTest::addColumn<QString>("ending");
    for (const bool open : { true, false }) {
        for (const char *ending : { "done", "failed", "cancelled" })
            QTest::addRow("port left %s, %s", open ? "open" : "closed", ending) << open << QString(ending);
    }
}

// Open X, close it, pick Y (and open it, or not), upgrade: however the
// transfer ends, the window's port is as the operator left it, on Y, and the
// serial bar shows exactly that.
void TstUpgradeWorkflow::portAfterUpgradeAsLeft()
{
    QFETCH(bool, leftOpen);
    QFETCH(QString, ending);
    PtyPair x;
    QVERIFY(x.isValid());
    QTemporaryDir store;
    SimProcess sim;
    QStringList simArguments { "--firmware-dir", store.path(), "--seed", "7" };
    if (ending == QLatin1String("cancelled"))
        simArguments << "--cancel-at" << "1";
    QVERIFY(sim.start(VANTOR_SIM_EXE, simArguments));
    const QString y = sim.devicePath();

    openWindowPortOn(x.devicePath());
    QCOMPARE(openText(), QStringLiteral("close port"));
    widget<QAbstractButton>("openButton")->click();
    waitForOpenToSettle(window.get());
    QCOMPARE(openText(), QStringLiteral("open port"));
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(y);
    ports->setCurrentText(y);
    if (leftOpen) {
        widget<QAbstractButton>("openButton")->click();
        waitForOpenToSettle(window.get());
    }
    QCOMPARE(openText(), leftOpen ? QStringLiteral("close port") : QStringLiteral("open port"));

    // The module is prepared through the window's port (the start waits for
    // both blocks to go out); left closed, the port is closed again before
    // the transfer.
    if (!leftOpen) {
        widget<QAbstractButton>("openButton")->click();
        waitForOpenToSettle(window.get());
    }
    chooseFile(writeFirmware("fw.bin", 300));
    if (!leftOpen) {
        QTRY_VERIFY_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->isEnabled(), 5000);
        widget<QAbstractButton>("openButton")->click();
        waitForOpenToSettle(window.get());
        QCOMPARE(openText(), QStringLiteral("open port"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("entering the boot loader")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->isEnabled(), 5000);
    if (ending == QLatin1String("failed"))
        widget<QLineEdit>("transmitPath")->setText(work.filePath("no-such-firmware.bin"));

    // The outcome box comes once the port is the operator's again: Y still
    // held by the window if it was open before (no other program can take
    // it while the box is up), and the serial bar true at that moment.
    int lockableAtBox = -1;
    bool greenAtBox = false;
    QString openTextAtBox;
    boxes->whileMessageBoxUp = [&] {
        lockableAtBox = lockableByOthers(y) ? 1 : 0;
        greenAtBox = serialLampGreen();
        openTextAtBox = openText();
    };
    widget<QAbstractButton>("transmitButton")->click();
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("cancel"));
    // The transfer holds Y: nothing in the serial bar can be changed.
    for (const char *name : { "portNameBox", "baudrateBox", "openButton", "searchButton" })
        QVERIFY2(!widget<QWidget>(name)->isEnabled(), name);

    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 30000);
    QCOMPARE(boxes->titles.first(), ending == QLatin1String("done") ? QStringLiteral("success") : QStringLiteral("fail"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("normal mode")), 10000);
    QCOMPARE(lockableAtBox, leftOpen ? 0 : 1);
    QCOMPARE(greenAtBox, leftOpen);
    QCOMPARE(openTextAtBox, leftOpen ? QStringLiteral("close port") : QStringLiteral("open port"));

    // The serial bar.
    QCOMPARE(openText(), leftOpen ? QStringLiteral("close port") : QStringLiteral("open port"));
    QCOMPARE(serialLampGreen(), leftOpen);
    QCOMPARE(ports->isEnabled(), !leftOpen);
    QCOMPARE(widget<QComboBox>("baudrateBox")->isEnabled(), !leftOpen);
    QCOMPARE(ports->currentText(), y);
    QVERIFY(widget<QAbstractButton>("openButton")->isEnabled());
    QVERIFY(widget<QAbstractButton>("searchButton")->isEnabled());
    // The devices: X is held by nobody here, Y by the window's port alone if
    // it was left open.
    x.closeSlave();
    QCOMPARE(heldOpen(x.devicePath()), 0);
    QCOMPARE(heldOpen(y), leftOpen ? 1 : 0);
    if (leftOpen) {
        widget<QAbstractButton>("Btn_Button_1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim.trace()).contains(QStringLiteral("55 00 00 00 55")), 5000);
    } else {
        // The bar works from the state it shows: one click opens Y.
        widget<QAbstractButton>("openButton")->click();
        waitForOpenToSettle(window.get());
        QCOMPARE(openText(), QStringLiteral("close port"));
        QCOMPARE(heldOpen(y), 1);
    }
    QCOMPARE(sim.stop(), 0);
}

void TstUpgradeWorkflow::startWaitsForTheFollowUp_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("followUps");
    QTest::newRow("one choice") << QString() << 1;
    QTest::newRow("a second choice before the follow-up") << "before" << 1;
    QTest::newRow("a second choice after the follow-up") << "after" << 2;
}

// The upgrade can be started only once the follow-up has gone out: until
// then a transfer would take the device from under it.
void TstUpgradeWorkflow::startWaitsForTheFollowUp()
{
    QFETCH(QString, second);
    QFETCH(int, followUps);
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    auto *start = widget<QAbstractButton>("transmitButton");
    QStringList lastLineWhenEnabled;
    EnabledWatcher watcher(start, [&] { lastLineWhenEnabled << sendView().section('\n', -1); });
    const QString firmware = writeFirmware("fw.bin", 300);

    chooseFile(firmware);
    QVERIFY(!start->isEnabled());
    if (second == QLatin1String("before")) {
        chooseFile(firmware);
        QVERIFY(!start->isEnabled());
    }
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 5000);
    if (second == QLatin1String("after")) {
        chooseFile(firmware);
        QVERIFY(!start->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 5000);
    }
    QCOMPARE(lastLineWhenEnabled, QStringList(QVector<QString>(followUps, FollowUpLine).toList()));
    const QByteArray request = QByteArray::fromHex("aa55047000000074");
    const QByteArray followUp("2\n");
    const QByteArray expected = second == QLatin1String("before") ? request + request + followUp
                              : second == QLatin1String("after")  ? request + followUp + request + followUp
                                                                  : request + followUp;
    QCOMPARE(pty.readUntilQuiet(100, 3000), expected);
}

// With the port closed the module cannot be asked: nothing is sent (no
// send failures), the reason is shown, and the start stays disabled saying
// why, also once the follow-up would have been due.
void TstUpgradeWorkflow::noPreparationWithThePortClosed()
{
    const QString firmware = writeFirmware("fw.bin", 300);
    chooseFile(firmware);
    QTRY_COMPARE(boxes->count(), 1);
    const QString reason =
        QStringLiteral("the port is not open, so the module got no upgrade request: open the port first, then choose the file");
    QCOMPARE(boxes->texts.first(), reason);
    QCOMPARE(widget<QLineEdit>("transmitPath")->text(), firmware);
    auto *start = widget<QAbstractButton>("transmitButton");
    QTest::qWait(1500);
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->toolTip(), reason);
    QVERIFY(sendView().isEmpty());
    QVERIFY2(!widget<QTextEdit>("recvtextEdit")->toPlainText().contains(QStringLiteral("nothing was sent")),
             qPrintable(widget<QTextEdit>("recvtextEdit")->toPlainText()));

    // With the port open both blocks go out, and then the start is offered.
    PtyPair pty;
    openWindowPortOn(pty.devicePath());
    chooseFile(firmware);
    QCOMPARE(boxes->count(), 1);
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 5000);
    QVERIFY(start->toolTip().isEmpty());
    QCOMPARE(pty.readUntilQuiet(100, 3000), QByteArray::fromHex("aa55047000000074") + QByteArray("2\n"));
}

// Closing the window while the file goes out asks first; the default keeps
// the upgrade (the module would be left in its boot loader half-way).
void TstUpgradeWorkflow::closingDuringAnUpgradeAsksFirst()
{
    QVERIFY(window->close()); // nothing running: no question
    window.reset(new MainWindow);
    window->show();
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--firmware-dir", store.path(), "--seed", "7" }));
    openWindowPortOn(sim.devicePath());
    chooseFile(writeFirmware("big.bin", 400000));
    QTRY_VERIFY_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->isEnabled(), 5000);
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QProgressBar>("transmitProgress")->value() >= 2, 30000);
    QStringList buttons;
    boxes->whileMessageBoxUp = [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            if (box->defaultButton())
                buttons << QStringLiteral("default: ") + box->defaultButton()->text();
        }
    };
    QVERIFY(!window->close());
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->texts.first(), QStringLiteral("An upgrade is running: closed now, the module stays in its boot "
                                                  "loader with only part of the file. Close anyway?"));
    QVERIFY2(buttons.contains(QStringLiteral("keep upgrading")) && buttons.contains(QStringLiteral("close anyway"))
                 && buttons.contains(QStringLiteral("default: keep upgrading")),
             qPrintable(buttons.join(", ")));
    QVERIFY(window->isVisible());
    QCOMPARE(widget<QAbstractButton>("transmitButton")->text(), QStringLiteral("cancel"));
    boxes->whileMessageBoxUp = nullptr;
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 2, 10000);
    QVERIFY(window->close());
}

QTEST_MAIN(TstUpgradeWorkflow)
#include "tst_upgradeworkflow.moc"
