// The window keeps the plan page's runs in the unit history (the default
// file in the user's data folder): the history tab shows the period's
// yield and the measurement's capability, a unit scanned again shows its
// earlier runs on the plan page, and its runs list names the record.
#include "mainwindow.h"
#include "opensettle.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"

#include "history/historydatabase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>

#include <memory>

// A tool tip as the operator reads it.
static QString tipText(const QWidget *w)
{
    QTextDocument doc;
    doc.setHtml(w->toolTip());
    return doc.toPlainText();
}

class HistoryWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void planRunsKeptAndShown();
    void storedRunsShownWhenTheTabIsFirstShown();
    void damagedHistoryCostsNoRun();

private:
    template <typename T>
    T *widget(const char *name) const { return child<T>(window.get(), name); }
    void scan(const QString &serial);
    // A window on the simulated module, the plan tab ready for plan.
    bool openWindow(SimProcess &sim, const QString &plan, const QString &records);

    QTemporaryDir data;
    QTranslator translator;
    std::unique_ptr<MainWindow> window;
};

void HistoryWindowTest::initTestCase()
{
    // The default history file goes to this test's own data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

void HistoryWindowTest::scan(const QString &serial)
{
    auto *edit = widget<QLineEdit>("serialEdit");
    edit->setFocus();
    QTest::keyClicks(edit, serial);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("planBanner")->text(), QStringLiteral("PASS"), 15000);
}

bool HistoryWindowTest::openWindow(SimProcess &sim, const QString &plan, const QString &records)
{
    if (!sim.start(VANTOR_SIM_EXE, QStringList { "--drift", "0", "--scene", "300,1250,2000" }))
        return false;
    window.reset(new MainWindow);
    window->show();
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(sim.devicePath());
    ports->setCurrentText(sim.devicePath());
    widget<QAbstractButton>("openButton")->click();
    if (!waitForOpenToSettle(window.get()))
        return false;
    auto *tabs = widget<QTabWidget>("tabWidget");
    if (tabs->tabText(tabs->count() - 2) != QLatin1String("history"))
        return false;
    tabs->setCurrentIndex(tabs->count() - 1);
    widget<QLineEdit>("planPathEdit")->setText(plan);
    widget<QLineEdit>("recordsFolderEdit")->setText(records);
    return true;
}

void HistoryWindowTest::planRunsKeptAndShown()
{
    QCOMPARE(HistoryDatabase::defaultLocalFile(), data.filePath(QStringLiteral("corvane/history.sqlite")));
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: window history\nsteps:\n  - name: ranging\n    command: range\n"
               "    expect: {distance1_m: [299, 301]}\n");
    plan.close();
    SimProcess sim;
    QVERIFY(openWindow(sim, plan.fileName(), dir.path()));

    const QString serial = QStringLiteral("HW-1 'x'; <b>");
    scan(serial);
    auto *earlier = widget<QLabel>("planEarlierRuns");
    QTRY_COMPARE_WITH_TIMEOUT(tipText(earlier), QStringLiteral("no earlier runs"), 5000);
    // Stored on the history's thread; the tab's yield follows.
    auto *yield = widget<QLabel>("historyYield");
    QTRY_VERIFY2_WITH_TIMEOUT(yield->text().startsWith(QLatin1String("units 1, runs 1, retests 0; first-pass yield 100")),
                              qPrintable(yield->text()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("historyCapability")->text().startsWith(QLatin1String("distance1_m: count 1,")),
                             10000);
    QCOMPARE(widget<QLabel>("historyWaiting")->text(), QStringLiteral("runs waiting to be stored or forwarded: 0"));

    // Scanned again: its earlier run shows before this one ends.
    scan(serial);
    // One line on the page (plain text, never markup), the whole list in its tool tip.
    QTRY_VERIFY2_WITH_TIMEOUT(tipText(earlier).startsWith(QLatin1String("earlier runs:\n")), qPrintable(tipText(earlier)), 5000);
    QCOMPARE(earlier->textFormat(), Qt::PlainText);
    QVERIFY2(tipText(earlier).contains(QLatin1String("PASS  station   window history  attempt 1")), qPrintable(tipText(earlier)));
    QVERIFY(!earlier->text().contains(QLatin1Char('\n')));
    auto *runs = widget<QTableWidget>("historyRuns");
    QTRY_COMPARE_WITH_TIMEOUT(runs->rowCount(), 1, 5000);
    QCOMPARE(runs->item(0, 1)->text(), QStringLiteral("PASS"));
    const QString record = runs->item(0, 6)->text();
    QVERIFY2(QFile::exists(record) && QDir(dir.path()).entryList({ "*.jsonl" }).contains(QFileInfo(record).fileName()),
             qPrintable(record));
    QTRY_VERIFY2_WITH_TIMEOUT(yield->text().startsWith(QLatin1String("units 1, runs 2, retests 1; first-pass yield 100")),
                              qPrintable(yield->text()), 10000);
    QVERIFY(QFile::exists(HistoryDatabase::defaultLocalFile()));
}

// A new window asks the history only once its tab is shown: the runs
// planRunsKeptAndShown stored are there.
void HistoryWindowTest::storedRunsShownWhenTheTabIsFirstShown()
{
    window.reset(new MainWindow);
    window->show();
    auto *tabs = widget<QTabWidget>("tabWidget");
    tabs->setCurrentIndex(tabs->count() - 2);
    auto *yield = widget<QLabel>("historyYield");
    QTRY_VERIFY2_WITH_TIMEOUT(yield->text().startsWith(QLatin1String("units 1, runs 2, retests 1; first-pass yield 100")),
                              qPrintable(yield->text()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("historyCapability")->text().startsWith(QLatin1String("distance1_m: count 2,")),
                             10000);
    QCOMPARE(widget<QLabel>("historyProblem")->text(), QString());
}

// The default file is no database: the run, its record and its verdict
// are the module's, and the tab says what is wrong and that one run waits.
void HistoryWindowTest::damagedHistoryCostsNoRun()
{
    window.reset();
    const QString file = HistoryDatabase::defaultLocalFile();
    QFile::remove(file);
    QFile garbage(file);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: window history\nsteps:\n  - name: ranging\n    command: range\n"
               "    expect: {distance1_m: [299, 301]}\n");
    plan.close();
    SimProcess sim;
    QVERIFY(openWindow(sim, plan.fileName(), dir.path()));
    scan(QStringLiteral("HW-2"));
    QCOMPARE(QDir(dir.path()).entryList({ "HW-2_*_PASS.jsonl" }).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("historyWaiting")->text(),
                              QStringLiteral("runs waiting to be stored or forwarded: 1"), 10000);
    // The first line is the store's; a query of the tab may add its own.
    const QString problem = widget<QLabel>("historyProblem")->text().section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(problem.startsWith(QStringLiteral("history: ") + file + QStringLiteral(": file is not a database")),
             qPrintable(problem));
    QVERIFY2(problem.endsWith(QLatin1String("(1 run waits to be stored; the records are kept)")), qPrintable(problem));
}

QTEST_MAIN(HistoryWindowTest)
#include "tst_historywindow.moc"
