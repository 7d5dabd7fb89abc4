// The window as a view of its module session: the device it works on is the
// one really open, and opening a network port never holds up the window.
#include "fullbacklog.h"
#include "mainwindow.h"
#include "modalwatcher.h"
#include "opensettle.h"
#include "serial/portreturnwatch.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

const QString Yellow = QStringLiteral("background-color:rgb(255,255,0)");
const QString Red = QStringLiteral("background-color:rgb(255,0,0)");

// The largest pause of the event loop while it runs: a 10 ms timer notes how
// long each of its turns took to come.
class LoopGapMeter : public QObject
{
public:
    LoopGapMeter()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            largest = qMax(largest, since.restart());
        });
        timer.start(10);
        since.start();
    }
    qint64 largestGapMs() const { return largest; }
    // Stops measuring: what follows the open (building its failure box) is
    // not the wait being measured.
    void stop() { timer.stop(); }

private:
    QTimer timer;
    QElapsedTimer since;
    qint64 largest = 0;
};

// Accepts connections and never says a word.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                kept << socket;
        });
    }

private:
    QList<QTcpSocket *> kept;
};

} // namespace

class TestWindowSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void upgradeGoesToTheDeviceReallyOpen();
    void networkOpenNeverHoldsTheWindow_data();
    void networkOpenNeverHoldsTheWindow();
    void closingDuringAnOpenReturnsPromptly();

private:
    template <typename T>
    T *widget(const char *name) const { return child<T>(window.get(), name); }
    void openOn(const QString &name);
    ModuleSession *session() const { return window->findChild<ModuleSession *>(); }

    QTranslator translator;
    QTemporaryDir work;
    std::unique_ptr<ModalWatcher> boxes;
    std::unique_ptr<MainWindow> window;
};

void TestWindowSession::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    // Identities of this test's own devices, in place of /dev/serial/by-id.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("by-id")));
    qputenv("CORVANE_SERIAL_BY_ID", QFile::encodeName(work.filePath(QStringLiteral("by-id"))));
}

void TestWindowSession::init()
{
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
}

void TestWindowSession::cleanup()
{
    window.reset();
    boxes.reset();
}

void TestWindowSession::openOn(const QString &name)
{
    auto *ports = widget<QComboBox>("portNameBox");
    ports->setCurrentText(name);
    widget<QAbstractButton>("openButton")->click();
}

// Module A is opened by a link of its own; it goes away, another module takes
// that very link, and A comes back as another device under its identity. The
// window reopens A, names it, and the firmware goes to A and nowhere else.
void TestWindowSession::upgradeGoesToTheDeviceReallyOpen()
{
    const QString identity = work.filePath(QStringLiteral("by-id/usb-Corvane_Vantor_A-if00-port0"));
    const QString link = work.filePath(QStringLiteral("module"));
    QTemporaryDir firmwareA, firmwareB;

    auto moduleA = std::make_unique<SimProcess>();
    QVERIFY(moduleA->start(VANTOR_SIM_EXE, { "--link", link, "--firmware-dir", firmwareA.path() }));
    QVERIFY(QFile::link(moduleA->devicePath(), identity));
    openOn(link);
    QVERIFY(waitForOpenToSettle(window.get()));
    QCOMPARE(session()->state(), ModuleSession::State::Open);

    // A is pulled: its identity goes with it, as udev removes it.
    moduleA->kill();
    QTRY_COMPARE_WITH_TIMEOUT(session()->state(), ModuleSession::State::WaitingForDevice, 5000);
    QVERIFY(QFile::remove(identity));
    QFile::remove(link);

    // Another module takes the old link, then A is back elsewhere.
    SimProcess moduleB;
    QVERIFY(moduleB.start(VANTOR_SIM_EXE, { "--link", link, "--firmware-dir", firmwareB.path() }));
    SimProcess returned;
    QVERIFY(returned.start(VANTOR_SIM_EXE, { "--firmware-dir", firmwareA.path() }));
    QTest::qWait(2 * PortReturnWatch::PollMs);
    QCOMPARE(session()->state(), ModuleSession::State::WaitingForDevice);
    QVERIFY(QFile::link(returned.devicePath(), identity));
    QTRY_COMPARE_WITH_TIMEOUT(session()->state(), ModuleSession::State::Open, 5000);
    QCOMPARE(session()->device(), returned.devicePath());
    QCOMPARE(widget<QComboBox>("portNameBox")->currentText(), returned.devicePath());

    // The upgrade: the request, the follow-up and the file go to A.
    const QString firmware = work.filePath(QStringLiteral("fw.bin"));
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = seededRandomBytes(3000, 11);
    QVERIFY(file.write(bytes) == bytes.size());
    file.close();
    boxes->fileAnswer = firmware;
    widget<QAbstractButton>("transmitBrowse")->click();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QAbstractButton>("transmitButton")->isEnabled(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(returned.trace().contains(QStringLiteral("boot loader")), 5000);
    widget<QAbstractButton>("transmitButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 60000);
    QCOMPARE(boxes->texts.first(), QStringLiteral("file transfer success!"));

    QFile stored(QDir(firmwareA.path()).filePath(QStringLiteral("fw.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(stored.exists(), 5000);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == bytes);
    QVERIFY2(!moduleB.trace().contains(QStringLiteral(" rx ")), qPrintable(moduleB.trace()));
    QVERIFY(QDir(firmwareB.path()).isEmpty());
    QCOMPARE(session()->state(), ModuleSession::State::Open);
    QCOMPARE(session()->device(), returned.devicePath());
}

void TestWindowSession::networkOpenNeverHoldsTheWindow_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("cancel");
    for (const bool cancel : { false, true }) {
        const char *how = cancel ? ", cancelled" : "";
        QTest::addRow("server accepts and stays silent%s", how) << "silent" << cancel;
        QTest::addRow("connection never answered%s", how) << "unanswered" << cancel;
        QTest::addRow("nothing listening%s", how) << "nobody" << cancel;
    }
}

// While a network port opens, the window goes on answering: the lamp is
// yellow, the button says cancel and ends the attempt at once, and a failure
// is named in its box.
void TestWindowSession::networkOpenNeverHoldsTheWindow()
{
    QFETCH(QString, peer);
    QFETCH(bool, cancel);
    SilentServer silent;
    FullBacklog backlog;
    QVERIFY(silent.isListening() && backlog.valid);
    quint16 port = 0;
    QString reason;
    if (peer == QLatin1String("silent")) {
        port = silent.serverPort();
        reason = QStringLiteral("the server sent no telnet negotiation within 3 s");
    } else if (peer == QLatin1String("unanswered")) {
        port = backlog.port;
        reason = QStringLiteral("no connection to 127.0.0.1:%1 within 5 s").arg(port);
    } else {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        reason = QStringLiteral("connection refused");
    }
    auto *open = widget<QAbstractButton>("openButton");
    auto *lamp = widget<QLabel>("label_Serial");

    LoopGapMeter meter;
    connect(session(), &ModuleSession::stateChanged, &meter, [&meter](ModuleSession::State state) {
        if (state != ModuleSession::State::Connecting)
            meter.stop();
    });
    openOn(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port));
    if (peer != QLatin1String("nobody")) {
        QCOMPARE(open->text(), QStringLiteral("cancel"));
        QVERIFY(lamp->styleSheet().endsWith(Yellow));
    }
    if (cancel && peer != QLatin1String("nobody")) {
        QTest::qWait(300);
        QCOMPARE(session()->state(), ModuleSession::State::Connecting);
        QElapsedTimer clock;
        clock.start();
        open->click();
        QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("open port"), 200);
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(lamp->styleSheet().endsWith(Red));
        // The attempt given up says nothing later, and a new one can start.
        QTest::qWait(500);
        QCOMPARE(boxes->count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 10000);
        QVERIFY2(boxes->texts.first().contains(reason), qPrintable(boxes->texts.first()));
        QCOMPARE(open->text(), QStringLiteral("open port"));
        QVERIFY(lamp->styleSheet().endsWith(Red));
    }
    QVERIFY2(meter.largestGapMs() < 100, qPrintable(QStringLiteral("%1 ms").arg(meter.largestGapMs())));
}

void TestWindowSession::closingDuringAnOpenReturnsPromptly()
{
    FullBacklog backlog;
    QVERIFY(backlog.valid);
    openOn(QStringLiteral("rfc2217://127.0.0.1:%1").arg(backlog.port));
    QTest::qWait(200);
    QCOMPARE(session()->state(), ModuleSession::State::Connecting);
    QElapsedTimer clock;
    clock.start();
    window.reset();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(TestWindowSession)
#include "tst_windowsession.moc"
