// The example plans in examples/plans/: each is read as a usable plan and
// named in the README, and each passes with corvane-cli on the simulated
// module of the demo (targets at 300, 1250 and 2000 m) and does not pass on
// the faults it is meant to catch, at the step that catches them.
#include "cliprocess.h"
#include "simprocess.h"

#include "plan/planreader.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the shipped plans against a simulated module and compares the verdict with a table. The
// first test reads each plan in this process through PlanReader; the second starts a simulator
// with the row's fault options, lets the command line tool run the plan on its pty, and checks
// exit code, last output line, record file and the step that failed. Each row has its own
// simulator and records folder, so rows do not affect one another.
const QString Examples = QStringLiteral(SOURCE_DIR "/examples/plans");

} // namespace

class ExamplePlansTest : public QObject
{
    Q_OBJECT
private slots:
    void everyExampleIsUsableAndDocumented();
    void verdictOnTheSimulatedModule_data();
    void verdictOnTheSimulatedModule();
};

void ExamplePlansTest::everyExampleIsUsableAndDocumented()
{
    const QStringList plans = QDir(Examples).entryList({ "*.yaml" }, QDir::Files, QDir::Name);
    // The full list is compared, so a plan added to or taken from the folder fails here until this
    // list follows.
    QCOMPARE(plans, QStringList({ "burn-in.yaml", "final-test.yaml", "incoming-inspection.yaml", "upgrade-and-test.yaml" }));
    QFile readme(QStringLiteral(SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString guide = QString::fromUtf8(readme.readAll());
    for (const QString &name : plans) {
        TestPlan plan;
        QString error;
        QVERIFY2(PlanReader::readFile(QDir(Examples).filePath(name), plan, error), qPrintable(error));
        QVERIFY2(!plan.version.isEmpty(), qPrintable(name));
        QVERIFY2(guide.contains("examples/plans/" + name), qPrintable(name + " is not in the README"));
    }
    // The upgrade step's image is found beside the plan, whatever the working folder.
    TestPlan upgrade;
    QString error;
    // Moves away from the source folder, so that an image path resolved against the working folder
    // would not be found.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    QVERIFY2(PlanReader::readFile(QDir(Examples).filePath("upgrade-and-test.yaml"), upgrade, error), qPrintable(error));
    QVERIFY(upgrade.steps.first().isUpgrade());
    QCOMPARE(upgrade.steps.first().upgradeFile, QDir(Examples).filePath("firmware/vantor-demo-1.4.bin"));
    QVERIFY(QFile::exists(upgrade.steps.first().upgradeFile));
}

void ExamplePlansTest::verdictOnTheSimulatedModule_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("stepCaught"); // the step whose outcome is the verdict

    QTest::newRow("final test") << "final-test.yaml" << QStringList() << "PASS" << QString();
    // A row's fault is a list of simulator options; here code 9 gets the period 53, and the step
    // that measures it has to fail.
    QTest::newRow("final test, code 9 off") << "final-test.yaml" << QStringList { "--code-period", "9=53" } << "FAIL" << "code 9 period";
    QTest::newRow("final test, missed echoes") << "final-test.yaml" << QStringList { "--miss", "2" } << "FAIL" << "last target";
    QTest::newRow("final test, mute") << "final-test.yaml" << QStringList { "--mute" } << "ERROR" << "self check";
    QTest::newRow("incoming") << "incoming-inspection.yaml" << QStringList() << "PASS" << QString();
    QTest::newRow("incoming, used module") << "incoming-inspection.yaml" << QStringList { "--shots", "5000" } << "FAIL" << "shot count";
    QTest::newRow("incoming, code 1 off") << "incoming-inspection.yaml" << QStringList { "--code-period", "1=41.5" } << "FAIL" << "code 1 period";
    QTest::newRow("burn-in") << "burn-in.yaml" << QStringList() << "PASS" << QString();
    QTest::newRow("burn-in, alarm") << "burn-in.yaml" << QStringList { "--alarm-limit", "20" } << "FAIL" << "self check before";
    // ERROR, not FAIL: with damaged answers there is no measurement to judge, whereas the alarm
    // row above gets a readable but bad one.
    QTest::newRow("burn-in, damaged answers") << "burn-in.yaml" << QStringList { "--corrupt-check", "1" } << "ERROR" << "self check before";
    QTest::newRow("upgrade") << "upgrade-and-test.yaml" << QStringList() << "PASS" << QString();
    QTest::newRow("upgrade, cancelled by the boot loader") << "upgrade-and-test.yaml" << QStringList { "--cancel-at", "2" } << "ERROR" << "firmware 1.4";
    // A fault that the run has to get over: the verdict stays PASS and no step is named.
    QTest::newRow("upgrade, a lost acknowledgement") << "upgrade-and-test.yaml" << QStringList { "--drop-ack", "3" } << "PASS" << QString();
}

void ExamplePlansTest::verdictOnTheSimulatedModule()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, fault);
    QFETCH(QString, verdict);
    QFETCH(QString, stepCaught);
    SimProcess sim;
    // The fault options follow the scene; for a row without a fault the list adds nothing.
    QVERIFY(sim.start(VANTOR_SIM_EXE, QStringList { "--scene", "300,1250,2000" } + fault));
    QTemporaryDir records;
    const CliResult run = runCliProcess(
        CORVANE_CLI_EXE,
        { "--port", sim.devicePath(), "test", QDir(Examples).filePath(plan), "--serial", "EX-1", "--records", records.path() },
        150000);
    QVERIFY2(run.finished, qPrintable(run.out + run.err));
    if (verdict == "PASS")
        QCOMPARE(run.exitCode, 0);
    else if (verdict == "FAIL")
        QCOMPARE(run.exitCode, 1);
    else
        QVERIFY2(run.exitCode >= 3 && run.exitCode <= 6, qPrintable(QString::number(run.exitCode)));
    // The space after the verdict keeps a longer word from matching.
    QVERIFY2(run.outLines().last().startsWith("verdict " + verdict + " "), qPrintable(run.out));
    // Both listings are equal only if no record has another serial or verdict in its name. Two
    // empty listings would be equal as well, hence the count on the next line.
    QCOMPARE(QDir(records.path()).entryList({ "*.jsonl" }), QDir(records.path()).entryList({ "EX-1_*_" + verdict + ".jsonl" }));
    QCOMPARE(QDir(records.path()).entryList({ "*.jsonl" }).size(), 1);
    // Every step passed, or the first that did not is the one meant to catch the fault.
    const QRegularExpression notPassed(QStringLiteral("^step \\d+ '(.*)': (FAIL|ERROR)"));
    // Stays empty when no step failed, which is what the PASS rows expect in stepCaught.
    QString firstCaught;
    for (const QString &line : run.outLines()) {
        const QRegularExpressionMatch match = notPassed.match(line);
        if (match.hasMatch()) {
            // For "step 3 'last target': FAIL" this is "last target".
            firstCaught = match.captured(1);
            QCOMPARE(match.captured(2), verdict);
            // Later steps may fail as a consequence, so just the first one counts.
            break;
        }
    }
    QCOMPARE(firstCaught, stepCaught);
}

QTEST_MAIN(ExamplePlansTest)
#include "tst_exampleplans.moc"
