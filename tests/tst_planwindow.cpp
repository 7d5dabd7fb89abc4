// The test plan page against the simulated module: a serial number typed
// with Enter starts the run, the prompt is a dialog, the plan owns the
// session while it runs (the module buttons and the serial bar wait), and
// the steps, the banner, the record and the run list show the outcome.
#include "mainwindow.h"
#include "opensettle.h"
#include "cliprocess.h"
#include "recordcheck.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"

#include "session/modulesession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

// Types, clicks and waits in a real MainWindow wired to a simulator process, then compares three
// outcomes: the texts on the page, the record files in the folder and the frames the module
// received. Each test writes its plan into a temporary folder of its own, then calls openPort,
// which starts the simulator and replaces the window; the widget lookups depend on that window, so
// they must come after it. Where a run has ended or was refused, the window is destroyed before
// the simulator stops and its trace is read; the abort test polls the trace while both still live.
class PlanWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serialWithEnterRunsThePlan_data();
    void serialWithEnterRunsThePlan();
    void refusesWithoutSending();
    void abortStopsTheRanging();

private:
    // Looks in the current window, so it must not be called before openPort has made one.
    template <typename T>
    T *widget(const char *name) const { return child<T>(window.get(), name); }
    bool openPort(SimProcess &sim, const QStringList &simArguments);

    // The application keeps a pointer to it and does not own it, so it lives as long as the test
    // object.
    QTranslator translator;
    // Null until the first openPort; each later call destroys the previous test's window if it is
    // still there.
    std::unique_ptr<MainWindow> window;
};

// Runs once before any window exists, so widgets are built with the translated texts that the
// tests compare. A failure here keeps the tests from running.
void PlanWindowTest::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

// Returns false with no new window when the simulator does not start; otherwise the result of
// waiting for the open.
bool PlanWindowTest::openPort(SimProcess &sim, const QStringList &simArguments)
{
    // The caller's arguments come last: the "fail" row gives --scene a second time and expects its
    // 310, not the 300 set here.
    if (!sim.start(VANTOR_SIM_EXE, QStringList { "--drift", "0", "--scene", "300,1250,2000" } + simArguments))
        return false;
    window.reset(new MainWindow);
    window->show();
    window->madePlanPage();
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(sim.devicePath());
    ports->setCurrentText(sim.devicePath());
    widget<QAbstractButton>("openButton")->click();
    return waitForOpenToSettle(window.get());
}

// The verdict is looked for in three places: the banner, the record's file name and the run list.
// The ranging outcome is the whole text of the second step's last checked cell, reason included.
void PlanWindowTest::serialWithEnterRunsThePlan_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("rangingOutcome");

    QTest::newRow("pass") << QStringList() << "PASS" << "PASS";
    // A mean of 310 lies outside the plan's 299 to 301, which fails the ranging step and with it
    // the run.
    QTest::newRow("fail") << QStringList { "--scene", "310,1250,2000" } << "FAIL" << "FAIL: distance1_m.mean 310 (limit 299 to 301)";
}

void PlanWindowTest::serialWithEnterRunsThePlan()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, verdict);
    QFETCH(QString, rangingOutcome);
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    // With on_fail: continue the third step runs after a failed ranging too, so both rows expect
    // its value and the same frames. The tags in the prompt are there to show up unformatted.
    plan.write("plan: bench check\non_fail: continue\nsteps:\n  - name: self check\n    command: selfcheck\n"
               "    expect: {alarm: 0}\n  - name: ranging\n    prompt: Aim at the <b>300 m</b> board\n"
               "    command: range-continuous 5\n    for: 1\n    expect: {distance1_m: {mean: [299, 301]}}\n"
               "  - name: code\n    command: code-read 9\n    expect: {value: 5200}\n");
    // Closing flushes the text to disk; the window opens the file by its path.
    plan.close();
    SimProcess sim;
    QVERIFY(openPort(sim, simArguments));
    auto *tabs = widget<QTabWidget>("tabWidget");
    QCOMPARE(tabs->tabText(tabs->count() - 1), QStringLiteral("test plan"));
    tabs->setCurrentIndex(tabs->count() - 1);
    widget<QLineEdit>("planPathEdit")->setText(plan.fileName());
    widget<QLineEdit>("recordsFolderEdit")->setText(dir.path());
    auto *serial = widget<QLineEdit>("serialEdit");
    serial->setFocus();
    QTest::keyClicks(serial, "SN-0815");
    // No wait stands between this key and the checks below, so the lock must be in place when the
    // key's handler returns.
    QTest::keyClick(serial, Qt::Key_Return);

    // The plan owns the session: no module button, no serial bar.
    auto *moduleButtons = widget<QWidget>("moduleScrollContents");
    QVERIFY(!moduleButtons->isEnabled());
    QVERIFY(!widget<QAbstractButton>("openButton")->isEnabled());
    QVERIFY(!widget<QComboBox>("portNameBox")->isEnabled());
    QCOMPARE(widget<QLabel>("planBanner")->text(), QStringLiteral("running"));

    // The prompt is a dialog, its text shown as plain text.
    QMessageBox *box = nullptr;
    // The box has to be shown without exec(): a nested event loop would start inside this line's
    // event processing and the lookup would never get another turn.
    QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox *>("planPromptBox")) != nullptr, 5000);
    QCOMPARE(box->text(), QStringLiteral("Aim at the <b>300 m</b> board"));
    // text() gives the raw string under any format, so the format needs its own check; the
    // default, Qt::AutoText, would turn the tags into bold type.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // The session stays locked while the plan waits for the operator, not just while a command
    // runs.
    QVERIFY(!moduleButtons->isEnabled());
    box->button(QMessageBox::Ok)->click();

    auto *banner = widget<QLabel>("planBanner");
    QTRY_COMPARE_WITH_TIMEOUT(banner->text(), verdict, 15000);
    auto *steps = widget<QTableWidget>("planStepsTable");
    // Rows follow the plan's order. Column 0 holds the step's name, 1 its command, 2 what was
    // measured and 4 the outcome.
    QCOMPARE(steps->rowCount(), 3);
    QCOMPARE(steps->item(0, 0)->text(), QStringLiteral("self check"));
    QCOMPARE(steps->item(0, 4)->text(), QStringLiteral("PASS"));
    QCOMPARE(steps->item(1, 1)->text(), QStringLiteral("range-continuous 5"));
    QCOMPARE(steps->item(1, 4)->text(), rangingOutcome);
    QCOMPARE(steps->item(2, 2)->text(), QStringLiteral("value 5200"));
    // Outcomes are coloured: a failed step unlike a passed one.
    QCOMPARE(steps->item(1, 4)->background().color() == steps->item(0, 4)->background().color(), verdict == "PASS");

    // The session is the window's again; the record is named and written.
    QVERIFY(moduleButtons->isEnabled());
    QVERIFY(widget<QAbstractButton>("openButton")->isEnabled());
    // The wildcard leaves the middle of the name open; the serial number in front and the verdict
    // at the end are fixed.
    const QStringList records = QDir(dir.path()).entryList({ "SN-0815_*_" + verdict + ".jsonl" });
    QCOMPARE(records.size(), 1);
    QVERIFY(widget<QLabel>("planRecordLabel")->text().endsWith(records.first()));
    const QStringList problems = RecordCheck::folderProblems(dir.path());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    auto *runs = widget<QTableWidget>("planRunsTable");
    QCOMPARE(runs->rowCount(), 1);
    QCOMPARE(runs->item(0, 0)->text(), QStringLiteral("SN-0815"));
    QCOMPARE(runs->item(0, 2)->text(), verdict);
    // Ready for the next unit.
    QVERIFY(serial->text().isEmpty());
    QVERIFY(serial->isEnabled());
    // The window goes first, so that whatever it might still send while closing is in the trace
    // when the simulator stops.
    window.reset();
    sim.stop();
    // The fifth byte is the XOR of the first four: 55 ^ 04 ^ 01 ^ 00 = 50. The 08 frame opens the
    // run and comes again after the ranging, before the code step's 29 frame.
    QCOMPARE(moduleReceived(sim.trace()),
             QStringList({ "55 08 00 00 5D", "55 01 00 00 54", "55 04 01 00 50", "55 08 00 00 5D", "55 29 00 00 7C" }));
}

// Tries two bad starts on one open port, first a faulty plan and then a faulty serial number, and
// checks at the end that neither left a frame or a record.
void PlanWindowTest::refusesWithoutSending()
{
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: p\nsteps:\n  - name: a\n    command: range\n    expect: {distance1_m: near}\n");
    plan.close();
    SimProcess sim;
    QVERIFY(openPort(sim, {}));
    widget<QLineEdit>("planPathEdit")->setText(plan.fileName());
    widget<QLineEdit>("recordsFolderEdit")->setText(dir.path());
    auto *serial = widget<QLineEdit>("serialEdit");
    QTest::keyClicks(serial, "SN-1");
    QTest::keyClick(serial, Qt::Key_Return);
    auto *message = widget<QLabel>("planMessage");
    // The position counts from 1: the expect line is the fifth of the plan, and after four spaces,
    // "expect: {" and "distance1_m: " the word "near" begins in column 27.
    QVERIFY2(message->text().contains(plan.fileName() + ":5:27: distance1_m must be a number"), qPrintable(message->text()));
    // A refused start must leave the session with the window.
    QVERIFY(widget<QWidget>("moduleScrollContents")->isEnabled());

    // A serial number that would leave the folder is refused as well.
    QFile::remove(plan.fileName());
    // The path in the window stays the same, so the new text counts only if the plan is read again
    // at the next start.
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: p\nsteps:\n  - name: a\n    command: range\n    expect: {return: 1}\n");
    plan.close();
    // Used in a file name, this would put the record in the parent of the records folder.
    serial->setText("../SN-1");
    QTest::keyClick(serial, Qt::Key_Return);
    QVERIFY2(message->text().contains("slash"), qPrintable(message->text()));
    QCOMPARE(widget<QTableWidget>("planRunsTable")->rowCount(), 0);
    window.reset();
    sim.stop();
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    QCOMPARE(QDir(dir.path()).entryList({ "*.jsonl" }), QStringList());
}

void PlanWindowTest::abortStopsTheRanging()
{
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    // Sixty seconds is far beyond the waits below, so the run cannot reach its own end before the
    // abort.
    plan.write("plan: long\nsteps:\n  - name: ranging\n    command: range-continuous 5\n    for: 60\n"
               "    expect: {distance1_m: {count: {at_least: 1}}}\n");
    plan.close();
    SimProcess sim;
    QVERIFY(openPort(sim, {}));
    widget<QLineEdit>("planPathEdit")->setText(plan.fileName());
    widget<QLineEdit>("recordsFolderEdit")->setText(dir.path());
    widget<QLineEdit>("serialEdit")->setText("SN-2");
    // Starts with the button, where the other tests press Enter.
    widget<QAbstractButton>("planStartButton")->click();
    // Waits until the module has the ranging command, so that the abort meets a step in progress.
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim.trace()).contains("55 04 01 00 50"), 5000);
    QVERIFY(!widget<QWidget>("moduleScrollContents")->isEnabled());
    widget<QAbstractButton>("planAbortButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("planBanner")->text(), QStringLiteral("ERROR"), 5000);
    QVERIFY(widget<QWidget>("moduleScrollContents")->isEnabled());
    QCOMPARE(widget<QTableWidget>("planStepsTable")->item(0, 4)->text(), QStringLiteral("ERROR: the operator aborted the test"));
    // The last 08 frame is the one sent because of the abort. It may reach the module after the
    // banner has changed, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(moduleReceived(sim.trace()), QStringList({ "55 08 00 00 5D", "55 04 01 00 50", "55 08 00 00 5D" }), 3000);
    // The record ends with the run's end, as cancelled, and is named as an error.
    QCOMPARE(QDir(dir.path()).entryList({ "SN-2_*_ERROR.jsonl" }).size(), 1);
    const QStringList problems = RecordCheck::folderProblems(dir.path());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// The class with Q_OBJECT is defined in this source, so its moc output has to be included here as
// well.
QTEST_MAIN(PlanWindowTest)
#include "tst_planwindow.moc"
