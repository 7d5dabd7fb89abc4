// The window's command line: named ports ahead of the system's, the baud rate
// at start, and refusals that end the process before any window is shown.
#include "mainwindow.h"
#include "opensettle.h"
#include "modalwatcher.h"
#include "simprocess.h"
#include "startoptions.h"
#include "startup.h"
#include "translation.h"
#include "widgetchild.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLCDNumber>
#include <QLineEdit>
#include <QProcess>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Child: the real start-up with the given arguments. Once the window is
// shown it prints its serial bar and closes.
int childApp(int argc, char *argv[])
{
    // The callback runs only when a window comes up; a refused start, --help and --version end
    // without it, so their output has no shown= line. runChild() reads these lines back by key, so
    // a key renamed here must be renamed in the tests too.
    return runCorvane(argc, argv, [](MainWindow &window) {
        auto *ports = window.findChild<QComboBox *>(QStringLiteral("portNameBox"));
        auto *baud = window.findChild<QComboBox *>(QStringLiteral("baudrateBox"));
        QStringList items;
        for (int i = 0; i < ports->count(); ++i)
            items << ports->itemText(i);
        std::printf("shown=%d\nports=%s\ncurrent=%s\nbaud=%s\n", window.isVisible() ? 1 : 0,
                    items.join(QLatin1Char('|')).toUtf8().constData(),
                    ports->currentText().toUtf8().constData(), baud->currentText().toUtf8().constData());
        // The test plan page, once its tab is shown: its plan, station and
        // whether it asks for a badge.
        child<QTabWidget>(&window, "tabWidget")->setCurrentWidget(child<QWidget>(&window, "planScrollArea"));
        // isHidden() tells whether the badge field itself was hidden, whatever the state of its
        // parents, so it gives the page's decision rather than what happens to be on screen.
        std::printf("plan=%s\nstation=%s\nbadge=%d\n",
                    child<QLineEdit>(&window, "planPathEdit")->text().toUtf8().constData(),
                    child<QLabel>(&window, "planStationLabel")->text().toUtf8().constData(),
                    child<QLineEdit>(&window, "operatorBadgeEdit")->isHidden() ? 0 : 1);
        // Standard output is a pipe here and so buffered in blocks; flushing hands the lines over
        // before the close is even queued.
        std::fflush(stdout);
        // The close waits for the event loop, so this callback returns to the start-up code first.
        QTimer::singleShot(0, &window, &QWidget::close);
    });
}

struct ChildRun
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QMap<QString, QString> shown; // the child's key=value lines
    QByteArray out;
    QByteArray err;
};

// Runs this same test program again with --child-app ahead of the arguments, which main() turns
// into a call of childApp(). Each run thus has its own application and exit code, and a refusal
// can end that process without ending the test.
ChildRun runChild(const QStringList &args)
{
    QTemporaryDir dir; // for my.log
    QProcess proc;
    proc.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    proc.setProcessEnvironment(env);
    proc.start(QCoreApplication::applicationFilePath(), QStringList{ "--child-app" } + args);
    ChildRun run;
    // After 60 s the child is killed and finished stays false; the tests check that flag before
    // they look at the other fields.
    run.finished = proc.waitForFinished(60000);
    if (!run.finished)
        proc.kill();
    run.status = proc.exitStatus();
    run.exitCode = proc.exitCode();
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    for (const QByteArray &line : run.out.split('\n')) {
        // Only the first '=' divides, so a value may hold more of them: "baud=9600" gives baud and
        // 9600. Lines without a key, and the empty piece after the last newline, are skipped.
        const int eq = line.indexOf('=');
        if (eq > 0)
            run.shown.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return run;
}

// The names keep the order in which Qt reports them, which is the order the window's list is
// expected to have. A port that comes or goes between this call and the window's own search makes
// the comparison fail.
QStringList systemPortNames()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names;
}

QStringList portItems(MainWindow &window)
{
    auto *box = child<QComboBox>(&window, "portNameBox");
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace

// The two tests with a _data slot start a child process per row and judge its output and exit
// code. The last three build a MainWindow in this process and work its widgets by object name.
class TstCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsWithTheCommandLine_data();
    void startsWithTheCommandLine();
    void planPageFromTheCommandLine_data();
    void planPageFromTheCommandLine();
    void namedPortsLeadEverySearch();
    void missingNamedPortFailsWithTheUsualBox();
    void namedSimulatorLinkAnswersTheButtons();

private:
    QTranslator translator;
};

void TstCommandLine::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

void TstCommandLine::cleanupTestCase()
{
    qApp->removeTranslator(&translator);
}

void TstCommandLine::startsWithTheCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");      // -1: the window starts
    QTest::addColumn<QStringList>("ports"); // the whole port list, in order
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("message");   // in standard error of a refused start

    const QStringList system = systemPortNames();
    const QString missing = QStringLiteral("/nonexistent/ttyV9");
    QTest::newRow("no option") << QStringList() << -1 << system << "115200" << QString();
    // A named port need not exist to be listed; it comes ahead of the system's and is the one
    // selected.
    QTest::newRow("one --port") << QStringList{ "--port", missing } << -1 << (QStringList{ missing } + system)
                                << "115200" << QString();
    // The second name is a port the system reports too, given by its device
    // path: it is listed once, where it was named.
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    if (!infos.isEmpty()) {
        const QString path = infos.first().systemLocation();
        // With system = ttyS0, ttyS1 and path = /dev/ttyS0 this expects missing, /dev/ttyS0,
        // ttyS1: mid(1) drops the bare name that the path stands for. On a machine without ports
        // the row is left out.
        QStringList expected{ missing, path };
        expected += system.mid(1);
        QTest::newRow("two --port, one reported") << QStringList{ "--port", missing, "--port", path } << -1
                                                  << expected << "115200" << QString();
    }
    QTest::newRow("same --port twice") << QStringList{ "--port", missing, "--port", missing } << -1
                                       << (QStringList{ missing } + system) << "115200" << QString();
    QTest::newRow("--baud 9600") << QStringList{ "--baud", "9600" } << -1 << system << "9600" << QString();
    // Refusals exit with 2. 1234 is a number but not an accepted rate, and abc is no number; both
    // are answered with the same list of rates.
    QTest::newRow("--baud 1234") << QStringList{ "--baud", "1234" } << 2 << QStringList() << QString()
                                 << "2400, 4800, 9600, 19200, 38400, 57600, 115200";
    QTest::newRow("--baud abc") << QStringList{ "--baud", "abc" } << 2 << QStringList() << QString()
                                << "2400, 4800, 9600, 19200, 38400, 57600, 115200";
    QTest::newRow("--baud twice") << QStringList{ "--baud", "9600", "--baud", "4800" } << 2 << QStringList()
                                  << QString() << "--baud was given 2 times";
    QTest::newRow("unknown option") << QStringList{ "--colour", "red" } << 2 << QStringList() << QString()
                                    << "Unknown option 'colour'";
    QTest::newRow("missing value") << QStringList{ "--port" } << 2 << QStringList() << QString()
                                   << "Missing value after '--port'";
    QTest::newRow("empty --port") << QStringList{ "--port", "" } << 2 << QStringList() << QString()
                                  << "--port needs a path";
    QTest::newRow("stray argument") << QStringList{ "/dev/ttyS0" } << 2 << QStringList() << QString()
                                    << "unexpected argument '/dev/ttyS0'";
    QTest::newRow("--help") << QStringList{ "--help" } << 0 << QStringList() << QString() << QString();
    QTest::newRow("--version") << QStringList{ "--version" } << 0 << QStringList() << QString() << QString();
}

void TstCommandLine::startsWithTheCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, ports);
    QFETCH(QString, baud);
    QFETCH(QString, message);

    const ChildRun run = runChild(args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    if (exitCode < 0) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.shown.value("shown"), QStringLiteral("1"));
        // On a machine without ports the child prints "ports=", and a plain split of that would
        // give one empty name; skipping empty parts gives the empty list expected. ports.value(0)
        // is then an empty string, matching an empty selection.
        QCOMPARE(run.shown.value("ports").split(QLatin1Char('|'), Qt::SkipEmptyParts), ports);
        QCOMPARE(run.shown.value("current"), ports.value(0));
        QCOMPARE(run.shown.value("baud"), baud);
        QVERIFY2(run.err.isEmpty(), run.err);
        return;
    }
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(!run.shown.contains("shown"), run.out); // no window was shown
    if (exitCode == 0) {
        QVERIFY(run.err.isEmpty());
        QVERIFY2(run.out.contains(args.first() == "--help" ? "--port <path>" : "1.0"), run.out);
    } else {
        QVERIFY2(run.err.contains(message.toUtf8()), run.err);
        QVERIFY(run.out.isEmpty());
    }
}

void TstCommandLine::planPageFromTheCommandLine_data()
{
    QTest::addColumn<QByteArray>("stationFile"); // written to station.yaml; empty: none
    QTest::addColumn<QStringList>("args");       // STATION stands for its path
    QTest::addColumn<int>("exitCode");           // -1: the window starts
    QTest::addColumn<QString>("shown");          // the station label, or the refusal's text

    const QByteArray good = "station: ST-04\nline: L2\nfixture: FX-11\n";
    QTest::newRow("no station file") << QByteArray() << QStringList() << -1 << "not set";
    // The test does not create this plan: the window is expected to start all the same and to show
    // the path as given.
    QTest::newRow("--plan") << QByteArray() << QStringList { "--plan", "/srv/plans/final.yaml" } << -1 << "not set";
    QTest::newRow("--station") << good << QStringList { "--station", "STATION" } << -1 << "ST-04, line L2, fixture FX-11";
    QTest::newRow("--station with badge") << good + "operator: badge\n" << QStringList { "--station", "STATION" } << -1
                                          << "ST-04, line L2, fixture FX-11";
    // The refusal names the place: shift opens the second line of this text, hence 2:1.
    QTest::newRow("--station unusable") << QByteArray("station: ST-04\nshift: late\n") << QStringList { "--station", "STATION" }
                                        << 2 << "station.yaml:2:1";
    QTest::newRow("--station missing") << QByteArray() << QStringList { "--station", "/nonexistent/station.yaml" } << 2
                                       << "/nonexistent/station.yaml";
    // Naming the same file twice is refused as well, unlike a repeated --port, which is merged
    // into one entry.
    QTest::newRow("--station twice") << good << QStringList { "--station", "STATION", "--station", "STATION" } << 2
                                     << "--station takes one file";
    QTest::newRow("--plan twice") << QByteArray() << QStringList { "--plan", "a.yaml", "--plan", "b.yaml" } << 2
                                  << "--plan takes one file";
}

void TstCommandLine::planPageFromTheCommandLine()
{
    QFETCH(QByteArray, stationFile);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString stationPath = dir.filePath("station.yaml");
    if (!stationFile.isEmpty()) {
        // The file object ends with this block, which closes it and writes out its buffer before
        // the child opens the same path.
        QFile file(stationPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stationFile);
    }
    // The replacement is case-sensitive, so it hits the STATION placeholder and leaves the option
    // --station alone.
    args.replaceInStrings(QStringLiteral("STATION"), stationPath);
    const ChildRun run = runChild(args);
    QVERIFY(run.finished);
    if (exitCode >= 0) {
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(run.err).contains(shown), run.err);
        QVERIFY(!run.shown.contains("shown"));
        return;
    }
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.shown.value("station"), shown);
    QCOMPARE(run.shown.value("badge"), QString(stationFile.contains("badge") ? "1" : "0"));
    // args.last() works because the one row that starts a window with --plan has the path at the
    // end.
    QCOMPARE(run.shown.value("plan"), args.contains("--plan") ? args.last() : QString());
}

void TstCommandLine::namedPortsLeadEverySearch()
{
    // As in argv, the first word is the program's name. Naming b before a shows that the order of
    // the command line is kept and not sorted.
    const CommandLine line = parseCommandLine({ "corvane", "--port", "/tmp/b", "--port", "/tmp/a" });
    QVERIFY(line.run);
    MainWindow window;
    QCOMPARE(applyStartOptions(window, line.options), QString());
    const QStringList expected = QStringList{ "/tmp/b", "/tmp/a" } + systemPortNames();
    QCOMPARE(portItems(window), expected);
    auto *box = child<QComboBox>(&window, "portNameBox");
    // With /tmp/a selected, two searches must neither double the named ports nor lose them, and
    // the selection goes back to the first entry.
    box->setCurrentIndex(1);
    child<QAbstractButton>(&window, "searchButton")->click();
    child<QAbstractButton>(&window, "searchButton")->click();
    QCOMPARE(portItems(window), expected);
    QCOMPARE(box->currentText(), QStringLiteral("/tmp/b"));
}

void TstCommandLine::missingNamedPortFailsWithTheUsualBox()
{
    const QString missing = QStringLiteral("/nonexistent/ttyV9");
    ModalWatcher boxes;
    MainWindow window;
    QCOMPARE(applyStartOptions(window, parseCommandLine({ "corvane", "--port", missing }).options), QString());
    window.show();
    QCOMPARE(child<QComboBox>(&window, "portNameBox")->currentText(), missing);
    child<QAbstractButton>(&window, "openButton")->click();
    waitForOpenToSettle(&window);
    QTRY_COMPARE(boxes.count(), 1);
    // The text is compared letter for letter, so a change of the program's wording has to be made
    // here too.
    QCOMPARE(boxes.texts.first(), QStringLiteral("connot open serialport\n%1 does not exist").arg(missing));
    QCOMPARE(child<QAbstractButton>(&window, "openButton")->text(), QStringLiteral("open port"));
    QVERIFY(child<QComboBox>(&window, "portNameBox")->isEnabled());
}

void TstCommandLine::namedSimulatorLinkAnswersTheButtons()
{
    // Declared first and so destroyed last: the directory that holds the link outlives the window
    // and the simulator object.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("vantor"));
    SimProcess sim;
    // A scene of 1250 with no drift lets the display be compared with one exact number.
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--link", link, "--scene", "1250", "--drift", "0",
                                        "--firmware-dir", dir.path() }));

    ModalWatcher boxes;
    MainWindow window;
    const CommandLine line = parseCommandLine({ "corvane", "--port", link });
    QVERIFY(line.run);
    QCOMPARE(applyStartOptions(window, line.options), QString());
    window.show();
    QCOMPARE(child<QComboBox>(&window, "portNameBox")->currentText(), link);

    child<QAbstractButton>(&window, "openButton")->click();

    waitForOpenToSettle(&window);
    QCOMPARE(child<QAbstractButton>(&window, "openButton")->text(), QStringLiteral("close port"));
    QCOMPARE(boxes.count(), 0);

    child<QAbstractButton>(&window, "Btn_Button_3")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLCDNumber>(&window, "lcddistance1")->intValue(), 1250, 5000);
    // This is read without a wait of its own, so the field must be filled by the time the distance
    // shows.
    QCOMPARE(child<QLineEdit>(&window, "TempEdit")->text(), QStringLiteral("25"));

    // Factory period of code 3: 40.00 + 1.50 x 2 ms.
    child<QSpinBox>(&window, "Edit_Cd_Spbx")->setValue(3);
    child<QAbstractButton>(&window, "Param_Set_Btn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QDoubleSpinBox>(&window, "Period_Para_spbox")->value(), 43.00, 5000);
    // The trace is the simulator's view: it shows that the button asked for a single ranging to
    // the first target, not for another command that would also bring 1250.
    QVERIFY2(sim.trace().contains("single ranging, first target"), qPrintable(sim.trace()));
}

int main(int argc, char *argv[])
{
    // This has to come before the QApplication below, since a process can have only one and the
    // child's start-up is handed argc and argv itself. It also keeps the child's options away from
    // QTest.
    if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0) {
        // The child sees its own arguments as the window would: program first.
        std::vector<char *> args{ argv[0] };
        // Starting at 2 drops --child-app: { tst, --child-app, --baud, 9600 } becomes { tst,
        // --baud, 9600, nullptr }, passed on with a count of 3. The closing null belongs to the
        // argv convention and is not counted.
        for (int i = 2; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        return childApp(int(args.size()) - 1, args.data());
    }
    QApplication app(argc, argv);
    TstCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
