// The test plan page as an operator at a station uses it, with a barcode
// scanner (keys, then Enter) and the simulated module: a scan after a
// refusal is the new serial number alone, a refused plan leaves nothing of
// the previous unit on the page, and on a laptop screen the whole final
// test of ten steps, each outcome with its full reason, is in view after a
// FAIL. Font metrics and the screen's size must be a real X server's, so
// CTest runs this suite under Xvfb:
// XVFB_SCREENS "1366x768"
#include "mainwindow.h"
#include "opensettle.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"

#include "plan/stationfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>

namespace {

// With the simulator's shared arguments alone the self check reports alarm 0, so a run of this
// plan ends in PASS.
const char goodPlan[] = "plan: quick\nsteps:\n  - name: self check\n    command: selfcheck\n    expect: {alarm: 0}\n";
// The failing plan. Tests that use it start the simulator with "--code-period 9=53", so code 9
// reads back as 5300 against the expected 5200 and the step fails.
const char codePlan[] = "plan: code\nsteps:\n  - name: code 9 period\n    command: code-read 9\n    expect: {value: 5200}\n";

// True only if the file opened and every byte was written. Truncating matters because the tests
// rewrite the same plan.yaml: a shorter plan would otherwise keep the tail of the longer one. The
// file is closed on return, so the next scan reads the finished text.
bool writeFile(const QString &path, const QByteArray &body)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(body) == body.size();
}

// Is rect, in widget's coordinates, inside what the scroll area's viewport
// shows?
bool shownIn(const QScrollArea *area, const QWidget *widget, const QRect &rect)
{
    // mapTo() needs the viewport to be an ancestor of the widget, and its result includes the
    // current scroll offset. contains() asks for the whole rectangle, so a partly clipped widget
    // counts as not shown.
    const QRect inViewport(widget->mapTo(area->viewport(), rect.topLeft()), rect.size());
    return area->viewport()->rect().contains(inViewport);
}

} // namespace

// Each test starts its own simulator and window through openWindow(), points the page at a plan,
// scans a serial number and reads the result from the page's widgets and from the files written.
// cleanup() takes both down again, while the translator and the temporary folder serve all the
// tests.
class PlanOperatorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void scanAfterRefusalIsTheNewSerialAlone_data();
    void scanAfterRefusalIsTheNewSerialAlone();
    void scanReplacesWhatTheFieldHeld();
    void refusedPlanClearsThePreviousUnit();
    void tenStepFailIsInViewOnALaptop();
    void failedStepOfALongPlanIsScrolledTo();
    void stationBadgeAndJunitGoIntoTheRun();

private:
    // Looks the widget up in the current window, so a pointer from here must not be kept past
    // cleanup() or another openWindow().
    template <typename T>
    T *widget(const char *name) const { return child<T>(window.get(), name); }
    bool openWindow(const QStringList &simArguments);
    void scan(const QString &serial);
    QString verdictAfterRun();

    // Members are destroyed in reverse order: window, simulator, folder, translator. That matches
    // cleanup(), with the window gone before the things it uses.
    QTranslator translator;
    QTemporaryDir dir;
    SimProcess sim;
    std::unique_ptr<MainWindow> window;
};

void PlanOperatorTest::initTestCase()
{
    // Done before the first window is built, so its texts are made with the translator in place;
    // the tests compare texts such as "not run" and "PASS" literally. A failed check in
    // initTestCase() keeps Qt Test from running the tests at all.
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    QVERIFY(dir.isValid());
}

// Qt Test calls this after each test and each data row, also after a failed one, so a test that
// stops halfway leaves no window or simulator to the next.
void PlanOperatorTest::cleanup()
{
    // The window goes first because it has the simulator's port open.
    window.reset();
    sim.stop();
    // The folder is shared, and tests expect exactly one record in it. A record left by an earlier
    // row would make that count 2. The plan file may stay, since writeFile() truncates it.
    QDir records(dir.path());
    for (const QString &name : records.entryList({ "*.jsonl" }))
        records.remove(name);
}

// Gives up with false at the first step that fails, so callers wrap it in QVERIFY. The simulator
// has to start first: its device path is what the window is told to open.
bool PlanOperatorTest::openWindow(const QStringList &simArguments)
{
    if (!sim.start(VANTOR_SIM_EXE, QStringList { "--drift", "0", "--scene", "300,1250,2000" } + simArguments))
        return false;
    window.reset(new MainWindow);
    window->show();
    window->activateWindow();
    // A widget has the keyboard focus only in the active window, so without this wait the
    // hasFocus() checks could fail for no fault of the page.
    if (!QTest::qWaitForWindowActive(window.get()))
        return false;
    auto *ports = widget<QComboBox>("portNameBox");
    // The path is added as an item first, because setCurrentText() on a combo box that is not
    // editable selects only entries already in the list.
    ports->addItem(sim.devicePath());
    ports->setCurrentText(sim.devicePath());
    widget<QAbstractButton>("openButton")->click();
    if (!waitForOpenToSettle(window.get()))
        return false;
    auto *tabs = widget<QTabWidget>("tabWidget");
    // The plan page is found by position, as the last tab. A tab added behind it would leave the
    // page hidden and break the visibility and focus checks.
    tabs->setCurrentIndex(tabs->count() - 1);
    widget<QLineEdit>("recordsFolderEdit")->setText(dir.path());
    return true;
}

// What a scanner does: the number's keys into the focused field, then Enter.
void PlanOperatorTest::scan(const QString &serial)
{
    // The field is deliberately not cleared here: whether old text mixes with the new number is
    // what the tests look at. The function returns once Return is handled and does not wait for a
    // run to finish.
    auto *field = widget<QLineEdit>("serialEdit");
    field->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(field, serial);
    QTest::keyClick(field, Qt::Key_Return);
}

QString PlanOperatorTest::verdictAfterRun()
{
    auto *banner = widget<QLabel>("planBanner");
    // The condition is tested at once, so the banner must already say "running" when scan()
    // returns; otherwise the text from before would be taken as the verdict. After 30 seconds the
    // result is an empty string, which matches no expected verdict.
    if (!QTest::qWaitFor([banner] { return banner->text() != QStringLiteral("running"); }, 30000))
        return QString();
    return banner->text();
}

void PlanOperatorTest::scanAfterRefusalIsTheNewSerialAlone_data()
{
    // Each row holds one cause of refusal and a piece of the message it must give. An empty
    // firstFolder keeps the records folder set by openWindow().
    QTest::addColumn<QByteArray>("firstPlan");
    QTest::addColumn<QString>("firstFolder");
    QTest::addColumn<QString>("firstSerial");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("plan refused") << QByteArray("plan: p\nsteps:\n  - name: a\n    command: range\n    expect: {distance1_m: near}\n")
                                  << QString() << "VT-G004" << "distance1_m must be a number";
    // The folder name is resolved inside the temporary folder, where nothing creates it.
    QTest::newRow("folder refused") << QByteArray(goodPlan) << "no-such-folder" << "VT-G004" << "no-such-folder";
    // The serial number begins the record's file name, as the check for "VT-G005_" shows, so a
    // slash in it would turn that name into a path.
    QTest::newRow("serial refused") << QByteArray(goodPlan) << QString() << "VT-G004/../x" << "slash";
}

void PlanOperatorTest::scanAfterRefusalIsTheNewSerialAlone()
{
    QFETCH(QByteArray, firstPlan);
    QFETCH(QString, firstFolder);
    QFETCH(QString, firstSerial);
    QFETCH(QString, refusal);
    QVERIFY(openWindow({}));
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, firstPlan));
    widget<QLineEdit>("planPathEdit")->setText(planPath);
    if (!firstFolder.isEmpty())
        widget<QLineEdit>("recordsFolderEdit")->setText(dir.filePath(firstFolder));

    scan(firstSerial);
    auto *message = widget<QLabel>("planMessage");
    // Read without waiting: the refusal has to be on the page by the time the Return key is
    // handled.
    QVERIFY2(message->text().contains(refusal), qPrintable(message->text()));
    QVERIFY(message->isVisible());
    auto *field = widget<QLineEdit>("serialEdit");
    // An empty field that still has the focus lets the next scan start clean. Had the old number
    // stayed, the scanner's keys could give "VT-G004VT-G005".
    QCOMPARE(field->text(), QString());
    QVERIFY(field->hasFocus());

    // The cause put right, the next scan is that unit's number alone.
    QVERIFY(writeFile(planPath, goodPlan));
    // Plan and folder are both put right whichever was wrong, so the second half is the same for
    // all rows.
    widget<QLineEdit>("recordsFolderEdit")->setText(dir.path());
    scan("VT-G005");
    QCOMPARE(verdictAfterRun(), QStringLiteral("PASS"));
    QVERIFY(!message->isVisible());
    QCOMPARE(widget<QTableWidget>("planRunsTable")->item(0, 0)->text(), QStringLiteral("VT-G005"));
    const QStringList records = QDir(dir.path()).entryList({ "*.jsonl" });
    // One record means the refused scan left none here and the second scan ran once. The
    // underscore in the prefix ends the serial number, so a joined number would not match.
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().startsWith("VT-G005_"), qPrintable(records.first()));
    QCOMPARE(field->text(), QString());
}

void PlanOperatorTest::scanReplacesWhatTheFieldHeld()
{
    QVERIFY(openWindow({}));
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, goodPlan));
    widget<QLineEdit>("planPathEdit")->setText(planPath);
    // Something left in the field (typed, never started); the operator
    // clicks elsewhere, then the field is clicked and the unit scanned.
    auto *field = widget<QLineEdit>("serialEdit");
    field->setFocus();
    QTest::keyClicks(field, "VT-G004");
    widget<QLineEdit>("planPathEdit")->setFocus();
    // Lets the loss of focus be dealt with before the click, so the click really enters the field
    // anew.
    QApplication::processEvents();
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    // The selection may be made only after the click is handled, hence the retry. It must cover
    // the whole old text, because typing replaces just what is selected; otherwise parts of
    // VT-G004 would end up in the new number.
    QTRY_COMPARE(field->selectedText(), QStringLiteral("VT-G004"));
    QTest::keyClicks(field, "VT-G006");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(verdictAfterRun(), QStringLiteral("PASS"));
    const QStringList records = QDir(dir.path()).entryList({ "*.jsonl" });
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().startsWith("VT-G006_"), qPrintable(records.first()));
}

void PlanOperatorTest::refusedPlanClearsThePreviousUnit()
{
    QVERIFY(openWindow({ "--code-period", "9=53" }));
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, codePlan));
    widget<QLineEdit>("planPathEdit")->setText(planPath);
    scan("VT-1");
    QCOMPARE(verdictAfterRun(), QStringLiteral("FAIL"));
    auto *steps = widget<QTableWidget>("planStepsTable");
    QCOMPARE(steps->rowCount(), 1);
    // Column 4 holds a step's outcome with its reason.
    QCOMPARE(steps->item(0, 4)->text(), QStringLiteral("FAIL: value 5300 (limit = 5200)"));
    auto *record = widget<QLabel>("planRecordLabel");
    QVERIFY(record->text().contains("VT-1_"));

    // The next unit's plan is refused: no step, verdict or record of VT-1
    // stays in view, only the refusal.
    QVERIFY(writeFile(planPath, "plan: p\nsteps: []\n"));
    scan("VT-2");
    // The same table and label objects are read again, so these checks see what the refusal
    // cleared, not new widgets.
    QCOMPARE(steps->rowCount(), 0);
    QCOMPARE(widget<QLabel>("planBanner")->text(), QStringLiteral("not run"));
    QCOMPARE(record->text(), QString());
    QVERIFY2(widget<QLabel>("planMessage")->text().startsWith("cannot start: "),
             qPrintable(widget<QLabel>("planMessage")->text()));
    // The list of runs since the window opened keeps VT-1's.
    auto *runs = widget<QTableWidget>("planRunsTable");
    // Still one row: the refused VT-2 never became a run. Column 0 is the serial number and column
    // 2 the verdict.
    QCOMPARE(runs->rowCount(), 1);
    QCOMPARE(runs->item(0, 0)->text(), QStringLiteral("VT-1"));
    QCOMPARE(runs->item(0, 2)->text(), QStringLiteral("FAIL"));
}

void PlanOperatorTest::tenStepFailIsInViewOnALaptop()
{
    // The layout checks below mean something only at this size, so another screen fails here
    // instead of giving a misleading result later.
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
    QVERIFY(openWindow({ "--code-period", "9=53" }));
    widget<QLineEdit>("planPathEdit")->setText(QStringLiteral(SOURCE_DIR "/examples/plans/final-test.yaml"));
    scan("4711");
    QCOMPARE(verdictAfterRun(), QStringLiteral("FAIL"));

    // The window keeps to the screen, and nothing on the page scrolls.
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(window->geometry()));
    auto *area = widget<QScrollArea>("planScrollArea");
    QVERIFY(area->isVisible());
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    auto *steps = widget<QTableWidget>("planStepsTable");
    QCOMPARE(steps->rowCount(), 10);
    // The header's length is the sum of the column widths, so this shows that the columns fit side
    // by side.
    QVERIFY(steps->horizontalHeader()->length() <= steps->viewport()->width());
    // (The view lays itself out after the last row's change.)
    QTRY_COMPARE(steps->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(steps->horizontalScrollBar()->value(), 0);
    QCOMPARE(steps->verticalScrollBar()->maximum(), 0);
    QVERIFY(shownIn(area, steps, steps->rect()));

    // Item views draw text inside this margin on the left and right of a cell. With a margin of 3,
    // a cell 200 pixels wide has 194 for its text.
    const int margin = steps->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, steps) + 1;
    const QRect viewport = steps->viewport()->rect();
    for (int row = 0; row < steps->rowCount(); ++row) {
        for (int column = 0; column < steps->columnCount(); ++column) {
            const QRect cell = steps->visualRect(steps->model()->index(row, column));
            QVERIFY2(viewport.contains(cell), qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(column)));
        }
        // The outcome and its reason are whole in their cell.
        QTableWidgetItem *outcome = steps->item(row, 4);
        // Checked first because an empty text would pass the size check below without showing
        // anything.
        QVERIFY2(!outcome->text().isEmpty(), qPrintable(QStringLiteral("row %1").arg(row)));
        const QRect cell = steps->visualItemRect(outcome);
        // The height of 10000 is practically no limit, so the result tells how tall the text
        // becomes when wrapped at words to the cell's width. The width is compared too, since a
        // single word longer than the line cannot be wrapped and sticks out.
        const QRect needed = QFontMetrics(outcome->font())
                                 .boundingRect(QRect(0, 0, cell.width() - 2 * margin, 10000),
                                               Qt::TextWordWrap, outcome->text());
        QVERIFY2(needed.width() <= cell.width() - 2 * margin && needed.height() <= cell.height(),
                 qPrintable(QStringLiteral("row %1: \"%2\" needs %3x%4 in %5x%6")
                                .arg(row).arg(outcome->text()).arg(needed.width()).arg(needed.height())
                                .arg(cell.width()).arg(cell.height())));
    }
    // The failed step names the value measured and the limit, and is marked.
    QCOMPARE(steps->item(9, 4)->text(), QStringLiteral("FAIL: value 5300 (limit = 5200)"));
    // Row 8 passed, so its background serves as the unmarked one to compare with.
    QVERIFY(steps->item(9, 0)->background() != steps->item(8, 0)->background());
    QCOMPARE(steps->item(8, 4)->text(), QStringLiteral("PASS"));

    // Station and operator are in view beside the fields.
    for (const char *name : { "planStationLabel", "planOperatorLabel", "planBanner", "serialEdit" }) {
        // isVisible() stays true for a widget that is merely scrolled out of view, so shownIn() is
        // needed as well.
        auto *shown = widget<QWidget>(name);
        QVERIFY2(shown->isVisible() && shownIn(area, shown, shown->rect()), name);
    }
    // This test never calls setStation(), so the label shows its text for no station, while the
    // operator label must still say something.
    QCOMPARE(widget<QLabel>("planStationLabel")->text(), QStringLiteral("not set"));
    QVERIFY(!widget<QLabel>("planOperatorLabel")->text().isEmpty());
}

void PlanOperatorTest::failedStepOfALongPlanIsScrolledTo()
{
    // Thirty steps do not fit: the fourth fails, the run goes on to the end,
    // and the failed step is the one in view afterwards.
    QByteArray plan = "plan: long\non_fail: continue\nsteps:\n";
    // Index 3 is the fourth step and the only one that fails; the other 29 are self checks that
    // pass.
    for (int i = 0; i < 30; ++i)
        plan += i == 3 ? QByteArray("  - name: code 9 period\n    command: code-read 9\n    expect: {value: 5200}\n")
                       : "  - name: self check " + QByteArray::number(i) + "\n    command: selfcheck\n    expect: {alarm: 0}\n";
    QVERIFY(openWindow({ "--code-period", "9=53" }));
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, plan));
    widget<QLineEdit>("planPathEdit")->setText(planPath);
    scan("VT-30");
    QCOMPARE(verdictAfterRun(), QStringLiteral("FAIL"));
    auto *steps = widget<QTableWidget>("planStepsTable");
    QCOMPARE(steps->rowCount(), 30);
    // A PASS in the last row shows that the run went on after the failure in row 3.
    QCOMPARE(steps->item(29, 4)->text(), QStringLiteral("PASS"));
    // The table must overflow, or finding the failed row in view would prove nothing.
    QVERIFY(steps->verticalScrollBar()->maximum() > 0);
    QTRY_VERIFY(steps->viewport()->rect().contains(steps->visualItemRect(steps->item(3, 4))));
    QCOMPARE(steps->item(3, 4)->text(), QStringLiteral("FAIL: value 5300 (limit = 5200)"));
    // With the last row out of view, the table was scrolled back to the failure and not left where
    // the run ended.
    QVERIFY(!steps->viewport()->rect().intersects(steps->visualItemRect(steps->item(29, 4))));
}

void PlanOperatorTest::stationBadgeAndJunitGoIntoTheRun()
{
    QVERIFY(openWindow({}));
    // The station is filled in directly and handed to the window; this test writes no
    // station.yaml, only its path is set.
    StationFile station;
    station.path = dir.filePath("station.yaml");
    station.station = QStringLiteral("ST-04");
    station.line = QStringLiteral("L2");
    station.fixture = QStringLiteral("FX-11");
    // With this setting the page shows the badge field in place of the operator label, as checked
    // below.
    station.operatorFrom = StationFile::OperatorFrom::Badge;
    window->setStation(station);
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, goodPlan));
    widget<QLineEdit>("planPathEdit")->setText(planPath);
    const QString junit = dir.filePath("report.xml");
    widget<QLineEdit>("junitPathEdit")->setText(junit);
    QCOMPARE(widget<QLabel>("planStationLabel")->text(), QStringLiteral("ST-04, line L2, fixture FX-11"));
    auto *badge = widget<QLineEdit>("operatorBadgeEdit");
    QVERIFY(badge->isVisible());
    QVERIFY(!widget<QLabel>("planOperatorLabel")->isVisible());

    // No badge scanned: refused, and the badge field is the next to scan into.
    scan("VT-9");
    QVERIFY2(widget<QLabel>("planMessage")->text().contains("badge"), qPrintable(widget<QLabel>("planMessage")->text()));
    QVERIFY(badge->hasFocus());
    QVERIFY(!QFile::exists(junit));
    QTest::keyClicks(badge, "OP-17");
    QTest::keyClick(badge, Qt::Key_Return);
    // Return in the badge field must move the focus on by itself. The serial number is therefore
    // typed without scan(), which would set the focus and hide a missing move.
    QVERIFY(widget<QLineEdit>("serialEdit")->hasFocus());
    QTest::keyClicks(widget<QLineEdit>("serialEdit"), "VT-9");
    QTest::keyClick(widget<QLineEdit>("serialEdit"), Qt::Key_Return);
    QCOMPARE(verdictAfterRun(), QStringLiteral("PASS"));
    // The badge stays for the operator's next unit.
    QCOMPARE(badge->text(), QStringLiteral("OP-17"));

    // The pattern asks for serial number, underscore and closing verdict, so it also shows that
    // VT-9, scanned twice, was not joined to "VT-9VT-9".
    const QStringList records = QDir(dir.path()).entryList({ "VT-9_*_PASS.jsonl" });
    QCOMPARE(records.size(), 1);
    QFile record(dir.filePath(records.first()));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QJsonObject metadata;
    // The record holds one JSON object per line. Lines of another kind, and the empty piece after
    // a final newline, give an empty object through the whole chain of value() calls and are
    // passed over.
    for (const QByteArray &line : record.readAll().split('\n')) {
        const QJsonObject start = QJsonDocument::fromJson(line).object().value("testRunArtifact").toObject().value("testRunStart").toObject();
        if (!start.isEmpty())
            metadata = start.value("metadata").toObject();
    }
    QCOMPARE(metadata.value("station").toString(), QStringLiteral("ST-04"));
    QCOMPARE(metadata.value("line").toString(), QStringLiteral("L2"));
    QCOMPARE(metadata.value("fixture").toString(), QStringLiteral("FX-11"));
    QCOMPARE(metadata.value("operator").toString(), QStringLiteral("OP-17"));
    QCOMPARE(metadata.value("port").toString(), sim.devicePath());

    // The JUnit report beside the record says the same.
    QFile report(junit);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&report);
    QMap<QString, QString> properties;
    // Starts at -1 so that a report without a testsuite element fails the comparison with 0.
    int failures = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("property"))
            properties.insert(xml.attributes().value("name").toString(), xml.attributes().value("value").toString());
        // Failures and errors are added, so either kind makes the sum differ from 0. An attribute
        // that is absent counts as 0.
        if (xml.name() == QLatin1String("testsuite"))
            failures = xml.attributes().value("failures").toInt() + xml.attributes().value("errors").toInt();
    }
    // The loop also ends when the XML is malformed, so this tells a report read to its end from
    // one broken off.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(failures, 0);
    QCOMPARE(properties.value("operator"), QStringLiteral("OP-17"));
    QCOMPARE(properties.value("station"), QStringLiteral("ST-04"));
    QCOMPARE(properties.value("serial"), QStringLiteral("VT-9"));
    QCOMPARE(properties.value("verdict"), QStringLiteral("PASS"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PlanOperatorTest)
#include "tst_planoperator.moc"
