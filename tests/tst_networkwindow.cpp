// The window on a module on another machine: vantor-sim behind ser2net,
// named on the command line as rfc2217://, opened, ranged, lost when the
// server stops and opened again when it is back; a name typed into the port
// box; failures in the box.
#include "mainwindow.h"
#include "opensettle.h"
#include "modalwatcher.h"
#include "ser2netprocess.h"
#include "simprocess.h"
#include "startoptions.h"
#include "translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

namespace {
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
const QString Green = QStringLiteral("background-color:rgb(0,255,0)");
const QString Red = QStringLiteral("background-color:rgb(255,0,0)");
const QString Yellow = QStringLiteral("background-color:rgb(255,255,0)");

template <typename T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}
} // namespace

class TestNetworkWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openRangeLoseAndReopen();
    void typedNameAndFailures_data();
    void typedNameAndFailures();

private:
    QTranslator english;
};

void TestNetworkWindow::initTestCase()
{
    QVERIFY(Translation::load(english));
    qApp->installTranslator(&english);
}

void TestNetworkWindow::cleanupTestCase()
{
    qApp->removeTranslator(&english);
}

void TestNetworkWindow::openRangeLoseAndReopen()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300,1250,2000" }));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(sim.devicePath()), qPrintable(ser2net.output()));

    // As `corvane --port rfc2217://127.0.0.1:PORT` starts it.
    const CommandLine line = parseCommandLine({ "corvane", "--port", ser2net.rfc2217Name() });
    QVERIFY2(line.run, qPrintable(line.err));
    ModalWatcher boxes;
    MainWindow window;
    QCOMPARE(applyStartOptions(window, line.options), QString());
    window.show();
    auto *ports = child<QComboBox>(&window, "portNameBox");
    QCOMPARE(ports->currentText(), ser2net.rfc2217Name());
    auto *open = child<QAbstractButton>(&window, "openButton");
    auto *lamp = child<QLabel>(&window, "label_Serial");

    open->click();
    QVERIFY(waitForOpenToSettle(&window));
    QCOMPARE(open->text(), QStringLiteral("close port"));
    QVERIFY(lamp->styleSheet().endsWith(Green));
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 88888);

    child<QAbstractButton>(&window, "Btn_Button_3")->click(); // single ranging, first target
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 300, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance2")->intValue(), 1250, 10000);
    QCOMPARE(child<QLCDNumber>(&window, "lcddistance3")->intValue(), 2000);
    QCOMPARE(sim.trace().count(" rx "), 1);

    // Mid-stream: continuous ranging, then the server stops.
    child<QAbstractButton>(&window, "Btn_Button_5")->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= 3, 10000);
    ser2net.stop();
    const int commandsBeforeLoss = sim.trace().count(" rx ");
    // Lost: waited for, as a local device is.
    QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("stop waiting"), 10000);
    QVERIFY(lamp->styleSheet().endsWith(Yellow));
    QVERIFY(child<QTextEdit>(&window, "recvtextEdit")->toPlainText().contains("went away"));
    QVERIFY(child<QLabel>(&window, "lineHintLabel")->text().contains("waiting"));
    // Still away for a while: the server is asked again and again.
    QTest::qWait(ModuleSession::NetworkRetryMs * 3);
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
    QPointer<QMessageBox> offer = window.findChild<QMessageBox *>("stopOfferBox");
    QVERIFY(offer && offer->isVisible());
    QVERIFY(!offer->isModal());
    const int answersAtReopen = sim.trace().count(" tx 55 85");
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().count(" tx 55 85") >= answersAtReopen + 3, 10000);
    QCOMPARE(sim.trace().count(" rx "), commandsBeforeLoss);

    // Pressed: exactly the stop frame goes, and the offer is settled.
    child<QAbstractButton>(offer.data(), "sendStopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(" rx 55 08 00 00 5D"), 10000);
    QCOMPARE(sim.trace().count(" rx "), commandsBeforeLoss + 1);
    QTRY_VERIFY(offer.isNull());
    QVERIFY(!hint->isVisible() || !hint->text().contains("may still be"));
    QCOMPARE(boxes.count(), 0);
}

void TestNetworkWindow::typedNameAndFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netProcess::freePort())
                             << "connection refused";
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
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), name);
    QCOMPARE(ports->currentText(), name);
    QElapsedTimer clock;
    clock.start();
    child<QAbstractButton>(&window, "openButton")->click();
    waitForOpenToSettle(&window);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
    QVERIFY(clock.elapsed() < 6000);
    QVERIFY2(boxes.texts.first().startsWith("connot open serialport\ncannot open " + name + ": "),
             qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(reason), qPrintable(boxes.texts.first()));
    QCOMPARE(boxes.textFormats.first(), Qt::PlainText);
    QVERIFY(child<QLabel>(&window, "label_Serial")->styleSheet().endsWith(Red));
    QCOMPARE(child<QAbstractButton>(&window, "openButton")->text(), QStringLiteral("open port"));
    // The name stays as typed, to be corrected or tried again.
    QCOMPARE(ports->currentText(), name);
}

QTEST_MAIN(TestNetworkWindow)
#include "tst_networkwindow.moc"
