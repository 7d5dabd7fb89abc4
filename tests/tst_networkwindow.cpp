// The window on a module on another machine: vantor-sim behind ser2net,
// named on the command line as rfc2217://, opened, ranged, lost when the
// server stops and opened again when it is back; a name typed into the port
// box; failures in the box.
#include "mainwindow.h"
#include "freezingrelay.h"
#include "opensettle.h"
#include "modalwatcher.h"
#include "ser2netprocess.h"
#include "simprocess.h"
#include "startoptions.h"
#include "tlsfiles.h"
#include "translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

namespace {
// The build has to define VANTOR_SIM_EXE as a quoted string, since QStringLiteral takes a literal.
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
// The lamp checks compare the end of the style sheet with these three strings, so the colour has
// to come last there and be written exactly like this.
const QString Green = QStringLiteral("background-color:rgb(0,255,0)");
const QString Red = QStringLiteral("background-color:rgb(255,0,0)");
const QString Yellow = QStringLiteral("background-color:rgb(255,255,0)");

// Looks the widget up by object name through all levels below w. A missing name or a wrong type T
// ends the whole test program through qFatal, so callers use the pointer without a null check.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// Starts window as `corvane --port NAME` does and presses open port: empty
// when the port box named it and the open settled, else what went wrong.
QString openNamedPort(MainWindow &window, const QString &name, const QStringList &options = {})
{
    // The list is laid out like the program's own arguments, its name first, so options such as
    // --tls-ca go through the same parser as on a real start.
    const CommandLine line = parseCommandLine(QStringList { "corvane", "--port", name } + options);
    if (!line.run)
        return line.err;
    const QString refused = applyStartOptions(window, line.options);
    if (!refused.isEmpty())
        return refused;
    // isVisible() on a label is true only while its window is shown, and later checks on the lock
    // and the hint rely on that.
    window.show();
    const QString shown = child<QComboBox>(&window, "portNameBox")->currentText();
    if (shown != name)
        return QStringLiteral("the port box shows ") + shown;
    child<QAbstractButton>(&window, "openButton")->click();
    // An empty result says that the open settled, not that it succeeded. The callers check the
    // lamp or the button's text for that.
    return waitForOpenToSettle(&window) ? QString() : QStringLiteral("the open did not settle");
}
} // namespace

class TestNetworkWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openRangeLoseAndReopen();
    void tlsLinkShowsLockAndFingerprint();
    void frozenServerIsShown_data();
    void frozenServerIsShown();
    void typedNameAndFailures_data();
    void typedNameAndFailures();

private:
    // installTranslator() keeps a pointer and takes no ownership, so the translator is a member
    // and lives as long as the tests do.
    QTranslator english;
};

void TestNetworkWindow::initTestCase()
{
    // The tests compare English texts, so the translation has to be in place before the first
    // window is built.
    QVERIFY(Translation::load(english));
    qApp->installTranslator(&english);
}

void TestNetworkWindow::cleanupTestCase()
{
    qApp->removeTranslator(&english);
}

void TestNetworkWindow::openRangeLoseAndReopen()
{
    // Locals are destroyed in reverse order: the window goes first, then the server, then the
    // simulator. With no drift and a fixed scene the distances can be compared exactly.
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300,1250,2000" }));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));

    // Set up before the window, so that a box raised while the port opens is counted too.
    ModalWatcher boxes;
    MainWindow window;
    QCOMPARE(openNamedPort(window, ser2net.rfc2217Name()), QString());
    auto *open = child<QAbstractButton>(&window, "openButton");
    auto *lamp = child<QLabel>(&window, "label_Serial");
    QCOMPARE(open->text(), QStringLiteral("close port"));
    QVERIFY(lamp->styleSheet().endsWith(Green));
    QCOMPARE(boxes.count(), 0);
    // The display holds 88888 before any ranging, so the 300 awaited below has to come from an
    // answer.
    QCOMPARE(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 88888);

    child<QAbstractButton>(&window, "Btn_Button_3")->click(); // single ranging, first target
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 300, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance2")->intValue(), 1250, 10000);
    QCOMPARE(child<QLCDNumber>(&window, "lcddistance3")->intValue(), 2000);
    // Each " rx " in the trace is a frame the module received: one press of the button sends one
    // command.
    QCOMPARE(sim.trace().count(" rx "), 1);

    // Mid-stream: continuous ranging, then the server stops.
    child<QAbstractButton>(&window, "Btn_Button_5")->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    ser2net.stop();
    // Counted after the server has stopped, when no further command can reach the module through
    // it. The checks after the reopening measure against this number.
    const int commandsBeforeLoss = sim.trace().count(" rx ");
    // Lost: waited for, as a local device is.
    QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("stop waiting"), 10000);
    QVERIFY(lamp->styleSheet().endsWith(Yellow));
    QVERIFY(child<QTextEdit>(&window, "recvtextEdit")->toPlainText().contains("went away"));
    QVERIFY(child<QLabel>(&window, "lineHintLabel")->text().contains("waiting"));
    // Still away for a while: the server is asked again and again.
    QTest::qWait(ModuleSession::NetworkRetryMs * 3);
    // Three retry periods without a server must not make the window give up: the button still
    // offers to end the waiting.
    QCOMPARE(open->text(), QStringLiteral("stop waiting"));

    // Back: the same name is opened again by itself and the module answers.
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("close port"), 10000);
    QVERIFY(lamp->styleSheet().endsWith(Green));
    QVERIFY(child<QTextEdit>(&window, "recvtextEdit")->toPlainText().contains("is open again"));

    // The module never heard the link go and is still ranging: the window
    // says so and offers stop, and sends nothing by itself while the
    // answers keep coming.
    auto *hint = child<QLabel>(&window, "lineHintLabel");
    QVERIFY2(hint->isVisible() && hint->text().contains("may still be ranging with emission"), qPrintable(hint->text()));
    // Held in a QPointer because the box is expected to be deleted once it is answered; the
    // pointer then turns null, which is checked further down.
    QPointer<QMessageBox> offer = window.findChild<QMessageBox *>("stopOfferBox");
    QVERIFY(offer && offer->isVisible());
    // A modal offer would block the rest of the window until it was answered, while answers keep
    // coming in.
    QVERIFY(!offer->isModal());
    // Three more answers from here on prove that the module is still ranging, and give an unasked
    // command time to show up in the trace before the commands are counted.
    const int answersAtReopen = sim.trace().count(" tx 55 85");
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= answersAtReopen + 3, 10000);
    QCOMPARE(sim.trace().count(" rx "), commandsBeforeLoss);

    // Pressed: exactly the stop frame goes, and the offer is settled.
    child<QAbstractButton>(offer.data(), "sendStopButton")->click();
    // The last byte is the exclusive or of the four before it: 55 ^ 08 ^ 00 ^ 00 = 5D.
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(" rx 55 08 00 00 5D"), 10000);
    QCOMPARE(sim.trace().count(" rx "), commandsBeforeLoss + 1);
    QTRY_VERIFY(offer.isNull());
    // Either outcome will do: the hint is hidden, or it shows some other text.
    QVERIFY(!hint->isVisible() || !hint->text().contains("may still be"));
    QCOMPARE(boxes.count(), 0);
}

void TestNetworkWindow::tlsLinkShowsLockAndFingerprint()
{
    // One set of files serves both ends: the server gets its key, its certificate and authDir, the
    // window the CA and the client's certificate and key. It must exist before either side is
    // configured.
    TlsFiles files;
    QString error;
    QVERIFY2(files.create(&error), qPrintable(error));
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300,1250,2000" }));
    Ser2netProcess ser2net;
    ser2net.useTls(files.serverKey(), files.serverCert(), files.authDir());
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));

    ModalWatcher boxes;
    MainWindow window;
    QCOMPARE(openNamedPort(window, ser2net.rfc2217sName(),
                           { "--tls-ca", files.ca(), "--tls-cert", files.clientCert(), "--tls-key", files.clientKey() }),
             QString());
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(child<QAbstractButton>(&window, "openButton")->text(), QStringLiteral("close port"));
    auto *lock = child<QLabel>(&window, "tlsLockLabel");
    QVERIFY(lock->isVisible());
    const QString endpoint = ser2net.rfc2217sName().mid(QStringLiteral("rfc2217s://").size());
    // The expected fingerprint is computed from the certificate file, not taken from the window,
    // so the tooltip has to name the certificate this server was given.
    QCOMPARE(lock->toolTip(), QStringLiteral("encrypted link (TLS) to %1: server certificate SHA-256 %2")
                                  .arg(endpoint, files.fingerprint(files.serverCert())));
    child<QAbstractButton>(&window, "Btn_Button_3")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 300, 10000);
    auto *open = child<QAbstractButton>(&window, "openButton");
    open->click();
    QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("open port"), 10000);
    QVERIFY(!lock->isVisible());

    // The same window's link, clear after TLS and TLS once more (each kind
    // has a socket of its own): every open answers a ranging.
    auto *ports = child<QComboBox>(&window, "portNameBox");
    auto *distance = child<QLCDNumber>(&window, "lcddistance1");
    for (const QString &name : { ser2net.rfc2217Name(), ser2net.rfc2217sName() }) {
        ports->setCurrentText(name);
        open->click();
        QVERIFY2(waitForOpenToSettle(&window), qPrintable(name));
        QCOMPARE(open->text(), QStringLiteral("close port"));
        QCOMPARE(lock->isVisible(), name == ser2net.rfc2217sName());
        // The display still holds 300 from the ranging before. Without the reset the wait below
        // would pass at once, with no answer from the new connection.
        distance->display(0);
        child<QAbstractButton>(&window, "Btn_Button_3")->click();
        QTRY_COMPARE_WITH_TIMEOUT(distance->intValue(), 300, 10000);
        open->click();
        QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("open port"), 10000);
    }
    QCOMPARE(boxes.count(), 0);
    // The --tls options went into settings that do not belong to the window and outlive it, so
    // they are put back to the defaults for the tests that follow.
    TlsSettings::setCurrent(TlsSettings());
}

void TestNetworkWindow::frozenServerIsShown_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("upgrade"); // else continuous ranging
    // The reason depends on the scheme. Over rfc2217 the server itself is found silent; over plain
    // tcp the sign is that answers due from the module stay away.
    QTest::addColumn<QString>("reason");
    QTest::newRow("ranging, rfc2217") << "rfc2217" << false << "the server has not answered for 7 s";
    QTest::newRow("ranging, tcp") << "tcp" << false << "nothing came back for 7 s while the module had to answer";
    QTest::newRow("upgrade, rfc2217") << "rfc2217" << true << "the server has not answered for 7 s";
    QTest::newRow("upgrade, tcp") << "tcp" << true << "nothing came back for 7 s while the module had to answer";
}

void TestNetworkWindow::frozenServerIsShown()
{
    // A server that hangs without closing, while the module is busy: the
    // window must not keep a green lamp and blame the cable.
    QFETCH(QString, scheme);
    QFETCH(bool, upgrade);
    QFETCH(QString, reason);
    // Declared before the simulator, which is given a path inside it, so the folder is removed
    // after the simulator is gone.
    QTemporaryDir dir;
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300,1250,2000", "--firmware-dir", dir.filePath("none") }));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));
    // The window connects to the relay and the relay to ser2net, so the link can fall silent while
    // the server and the module keep running.
    FreezingRelay relay(scheme == "rfc2217" ? ser2net.rfc2217Port() : ser2net.rawPort());

    ModalWatcher boxes;
    MainWindow window;
    QCOMPARE(openNamedPort(window, relay.name(scheme)), QString());
    auto *lamp = child<QLabel>(&window, "label_Serial");
    QVERIFY(lamp->styleSheet().endsWith(Green));

    if (upgrade) {
        const QString firmware = dir.filePath("fw.bin");
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Large enough that the transfer is still under way when the relay freezes at the third
        // block.
        file.write(QByteArray(200000, 'x'));
        file.close();
        // Has to be set before the click: the watcher answers the file dialog that the click
        // opens.
        boxes.fileAnswer = firmware;
        child<QAbstractButton>(&window, "transmitBrowse")->click();
        auto *transmit = child<QAbstractButton>(&window, "transmitButton");
        QTRY_VERIFY_WITH_TIMEOUT(transmit->isEnabled(), 5000);
        transmit->click();
        // The comma keeps "block 30" and the like from matching.
        QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains("block 3,"), 20000);
    } else {
        child<QAbstractButton>(&window, "Btn_Button_5")->click(); // continuous 5 Hz
        QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    }
    relay.freeze();
    // A guard against a hang only; the loss is found within 10 s.
    const auto shown = [&] {
        // A failed upgrade is reported in a box, a loss while ranging in the receive text, so the
        // reason is looked for in a different place.
        const QString said = upgrade ? boxes.texts.join('\n') : child<QTextEdit>(&window, "recvtextEdit")->toPlainText();
        return said.contains(reason);
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 15000);
    QVERIFY2(lamp->styleSheet().endsWith(Red) || lamp->styleSheet().endsWith(Yellow), qPrintable(lamp->styleSheet()));
    if (upgrade) {
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts.first().startsWith("file transfer failure!\nthe port " + relay.name(scheme) + " went away"),
                 qPrintable(boxes.texts.first()));
    } else {
        QVERIFY(child<QLabel>(&window, "lineHintLabel")->text().contains("waiting"));
        QCOMPARE(boxes.count(), 0);
    }
}

void TestNetworkWindow::typedNameAndFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The port was free a moment ago and nothing is started on it, so the connection is refused.
    QTest::newRow("refused") << QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netProcess::freePort())
                             << "connection refused";
    // Names under .invalid are reserved and never resolve, so this row needs no particular
    // network.
    QTest::newRow("unknown host") << "tcp://station-9.invalid:2000" << "host not found: station-9.invalid";
    QTest::newRow("malformed") << "tcp://host:99999" << "from 1 to 65535";
    QTest::newRow("unclosed bracket") << "rfc2217://[::1" << "no closing ']'";
}

void TestNetworkWindow::typedNameAndFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    ModalWatcher boxes;
    MainWindow window;
    window.show();
    auto *ports = child<QComboBox>(&window, "portNameBox");
    QVERIFY(ports->isEditable());
    // The box may already show a port, and the typed keys would be added to its name.
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), name);
    QCOMPARE(ports->currentText(), name);
    QElapsedTimer clock;
    clock.start();
    child<QAbstractButton>(&window, "openButton")->click();
    waitForOpenToSettle(&window);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
    // The wait above allows 10 s so that a slow failure still shows its box and is then caught
    // here as too slow.
    QVERIFY(clock.elapsed() < 6000);
    QVERIFY2(boxes.texts.first().startsWith("connot open serialport\ncannot open " + name + ": "),
             qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(reason), qPrintable(boxes.texts.first()));
    // The box repeats what was typed. As plain text, a name holding < or & appears as it is
    // instead of being read as markup.
    QCOMPARE(boxes.textFormats.first(), Qt::PlainText);
    QVERIFY(child<QLabel>(&window, "label_Serial")->styleSheet().endsWith(Red));
    QCOMPARE(child<QAbstractButton>(&window, "openButton")->text(), QStringLiteral("open port"));
    // The name stays as typed, to be corrected or tried again.
    QCOMPARE(ports->currentText(), name);
}

// Makes the QApplication that widgets need before the test object is run.
QTEST_MAIN(TestNetworkWindow)
#include "tst_networkwindow.moc"
