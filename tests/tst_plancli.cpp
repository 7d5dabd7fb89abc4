// corvane-cli test against the simulated module: a plan of every command
// passes; a module that misses one limit fails at that step with the value
// measured; a silent module, a lost port and Ctrl+C give ERROR; bad plans,
// serial numbers and folders are refused with nothing sent; the record is
// the OCP test output format 2.0, line by line.
#include "cliprocess.h"
#include "recordcheck.h"
#include "ptypair.h"
#include "simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>

namespace {

// As with the simulator below, the path comes from the build as a quoted string.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

// Every command of corvane-cli but send and upgrade, against a module with
// targets at 300, 1250 and 2000 m.
const QByteArray EveryCommand =
    "plan: Vantor final test\n"
    "version: \"3\"\n"
    "on_fail: stop\n"
    "steps:\n"
    "  - name: standby\n"
    "    command: standby\n"
    "    expect: {value: 0}\n"
    "  - name: self check\n"
    "    command: selfcheck\n"
    "    expect: {alarm: 0, value: 0}\n"
    "  - name: gate\n"
    "    command: gate 100\n"
    "    expect: {value: 100}\n"
    "  - name: single ranging\n"
    "    command: range\n"
    "    expect: {distance1_m: [290, 310], distance2_m: [1240, 1260], distance3_m: [1990, 2010], return: 1}\n"
    "  - name: ranging on the 300 m board\n"
    "    prompt: Aim at the 300 m target board, then confirm\n"
    "    command: range-continuous 5\n"
    "    for: 1.2\n"
    "    expect:\n"
    "      distance1_m: {mean: [295, 305], stddev: {at_most: 0.5}, count: {at_least: 5}, min: [290, 310]}\n"
    "      temperature_c: [-20, 60]\n"
    "  - name: designation\n"
    "    command: designate 9 1\n"
    "    expect: {emission: [0, 1], value: {max: {at_least: 1}}}\n"
    "  - name: stop\n"
    "    command: stop\n"
    "    expect: {emission: 0}\n"
    "  - name: shot count\n"
    "    command: shots\n"
    "    expect: {value: {at_least: 10}}\n"
    "  - name: code 10 set\n"
    "    command: code-set 10 55.5\n"
    "    expect: {value: 5550}\n"
    "  - name: code 9 period\n"
    "    command: code-read 9\n"
    "    expect: {value: 5200}\n";

// The extra options come after the defaults. A row that passes --scene again counts on the later
// one winning: with 320,1250,2000 added, the first distance is expected to be 320.
QStringList simArguments(const QStringList &extra)
{
    return QStringList { "--drift", "0", "--seed", "7", "--scene", "300,1250,2000" } + extra;
}

// One record file as read back by readRecord(). If the folder does not hold exactly one record,
// path stays empty and lines has no entries.
struct Record
{
    QString path;
    QList<QJsonObject> lines;
    // Turns false when the folder does not hold exactly one .jsonl file, when that file cannot be
    // opened, or when a line is not a complete JSON object.
    bool parsed = true;
    QStringList problems; // checked as it was read

    // The objects under artifact/kind, in order ("testStepArtifact", "measurement").
    QList<QJsonObject> all(const QString &artifact, const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &line : lines) {
            // A line without this artifact gives an empty object here, which contains no kind and
            // is passed over.
            const QJsonObject body = line.value(artifact).toObject();
            if (body.contains(kind)) {
                QJsonObject item = body.value(kind).toObject();
                // The step id stands beside the kind, not inside it, so it is copied in to let
                // callers match measurements and diagnoses to a step. For run artifacts without an
                // id the value is undefined, and inserting that leaves the key out.
                item.insert(QStringLiteral("testStepId"), body.value(QStringLiteral("testStepId")));
                found << item;
            }
        }
        return found;
    }
};

Record readRecord(const QString &folder)
{
    Record record;
    const QStringList files = QDir(folder).entryList({ "*.jsonl" }, QDir::Files);
    // No record and a second record are both failures: with two files it would be unclear which
    // one belongs to the run.
    if (files.size() != 1) {
        record.parsed = false;
        return record;
    }
    record.path = QDir(folder).filePath(files.first());
    QFile file(record.path);
    if (!file.open(QIODevice::ReadOnly)) {
        record.parsed = false;
        return record;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // readLine() keeps the line end, so a last line without one is recognised as cut off even
        // if its JSON parses.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !line.endsWith('\n'))
            record.parsed = false;
        // Added even when it did not parse, as an empty object, so that the index in lines stays
        // equal to the position in the file.
        record.lines << doc.object();
    }
    record.problems = RecordCheck::recordProblems(record.path);
    return record;
}

// The record is whole and in order: the schema version first, sequence
// numbers from 0 up by one, a UTC timestamp on every line.
void checkRecordShape(const Record &record, bool ended)
{
    // The macros return from this helper, not from the test that called it. The test is marked as
    // failed but goes on, so callers still need their own guards where a list could be empty.
    QVERIFY2(record.parsed, qPrintable(record.path));
    QVERIFY(record.lines.size() >= 2);
    QCOMPARE(record.lines.first().value("schemaVersion").toObject(), QJsonObject({ { "major", 2 }, { "minor", 0 } }));
    for (int i = 0; i < record.lines.size(); ++i) {
        // The default of -1 matters on the first line: a missing number would otherwise read as 0
        // and match i = 0.
        QCOMPARE(record.lines.at(i).value("sequenceNumber").toInt(-1), i);
        const QString stamp = record.lines.at(i).value("timestamp").toString();
        QVERIFY2(QDateTime::fromString(stamp, Qt::ISODateWithMs).isValid() && stamp.endsWith('Z'), qPrintable(stamp));
    }
    QCOMPARE(record.all("testRunArtifact", "testRunStart").size(), 1);
    // ended says whether the run got as far as writing its end. It must appear exactly once then,
    // and not at all otherwise.
    QCOMPARE(record.all("testRunArtifact", "testRunEnd").size(), ended ? 1 : 0);
    // OCP's schema, an independent reader and the run's facts.
    QVERIFY2(record.problems.isEmpty(), qPrintable(record.problems.join(QLatin1Char('\n'))));
}

// Gives an empty string when the run has no end, so that the comparison fails with a message
// instead of first() being called on an empty list.
QString runEndResult(const Record &record)
{
    const QList<QJsonObject> ends = record.all("testRunArtifact", "testRunEnd");
    return ends.isEmpty() ? QString() : ends.first().value("result").toString();
}

// What is left of a run once its temporary folder and simulator are gone. record.path then serves
// for its file name, as the file itself has been deleted.
struct PlanRun
{
    CliResult result;
    Record record;
    QString trace;
};

// Writes the plan to a temporary folder, runs corvane-cli on it against a fresh simulator and
// collects the result, the record and the trace. simExtra changes how the module behaves, cliExtra
// how the plan is run. The record is read before returning because the folder goes with the
// function.
PlanRun runPlan(const QByteArray &plan, const QStringList &simExtra, const QStringList &cliExtra = {})
{
    PlanRun run;
    QTemporaryDir dir;
    QFile file(dir.filePath("plan.yaml"));
    file.open(QIODevice::WriteOnly);
    file.write(plan);
    file.close();
    // corvane-cli refuses a records folder that does not exist, so it is made first. As a folder
    // of its own it holds nothing but the record of this run.
    QDir(dir.path()).mkdir("records");
    SimProcess sim;
    if (!sim.start(Sim, simArguments(simExtra)))
        return run;
    // --yes confirms the prompt in EveryCommand, since no operator sits at a terminal here.
    // cliExtra comes last on the command line.
    run.result = runCliProcess(Cli, QStringList { "--port", sim.devicePath(), "test", file.fileName(), "--serial",
                                                  "U4711", "--records", dir.filePath("records"), "--yes" }
                                        + cliExtra,
                               60000);
    run.record = readRecord(dir.filePath("records"));
    // Stopped before the trace is taken, so that nothing can be added to it afterwards.
    sim.stop();
    run.trace = sim.trace();
    return run;
}

QByteArray withOnFail(QByteArray plan, const QByteArray &onFail)
{
    // plan is passed by value, so the replacement works on a copy and leaves EveryCommand as it
    // is. A plan without "on_fail: stop" comes back unchanged.
    return plan.replace("on_fail: stop", "on_fail: " + onFail);
}

// Starts corvane-cli test with planText on a fresh simulator and returns
// once the continuous ranging has gone out (and half a second of it ran).
bool startUntilRanging(const QTemporaryDir &dir, const QByteArray &planText, const QString &serial, SimProcess &sim,
                       QProcess &cli)
{
    QFile plan(dir.filePath("plan.yaml"));
    if (!plan.open(QIODevice::WriteOnly) || plan.write(planText) != planText.size())
        return false;
    plan.close();
    if (!sim.start(Sim, simArguments({})))
        return false;
    // No --yes is given, so planText must hold no prompts. The record lands beside plan.yaml,
    // which readRecord() passes over because it looks for *.jsonl.
    cli.start(Cli, { "--port", sim.devicePath(), "test", plan.fileName(), "--serial", serial, "--records", dir.path() });
    if (!cli.waitForStarted())
        return false;
    // 55 04 opens the frame of range-continuous. Waiting for it in the output makes sure that the
    // caller's kill or signal hits a running ranging and not the start-up.
    const bool ranging = readOutputUntil(cli, "sent 55 04", 10000);
    QTest::qWait(500);
    return ranging;
}

} // namespace

// Each test starts simulators of its own and keeps its records in a temporary folder of its own,
// so the tests do not depend on their order. A slot ending in _data supplies the rows for the slot
// of the same name.
class PlanCliTest : public QObject
{
    Q_OBJECT
private slots:
    void everyCommandPasses();
    void oneLimitMissedFailsAtItsStep_data();
    void oneLimitMissedFailsAtItsStep();
    void unansweredStepsAreErrors_data();
    void unansweredStepsAreErrors();
    void promptWaitsForEnterOnTheTerminal();
    void lostPortIsAnError();
    void terminatedRunLeavesRecordAndStopsModule();
    void badPlansSendNothing_data();
    void badPlansSendNothing();
    void parallelRunsKeepTheirRecords();
};

void PlanCliTest::everyCommandPasses()
{
    // The JUnit file goes to the system's temporary folder because the one made by runPlan() is
    // deleted before the file can be read here. It is removed at the end of the test.
    const PlanRun run = runPlan(EveryCommand, {}, { "--json", "--junit", QDir::temp().filePath("corvane-plan-junit.xml") });
    QVERIFY2(run.result.exitCode == 0, qPrintable(run.result.out + run.result.err));
    QVERIFY(run.result.err.isEmpty());
    checkRecordShape(run.record, true);
    // The record's file name begins with the serial number and ends with the verdict.
    QVERIFY2(run.record.path.endsWith("_PASS.jsonl") && QFileInfo(run.record.path).fileName().startsWith("U4711_"),
             qPrintable(run.record.path));
    QCOMPARE(runEndResult(run.record), QStringLiteral("PASS"));
    QCOMPARE(run.record.all("testRunArtifact", "testRunEnd").first().value("status").toString(), QStringLiteral("COMPLETE"));
    const QJsonObject start = run.record.all("testRunArtifact", "testRunStart").first();
    QCOMPARE(start.value("name").toString(), QStringLiteral("Vantor final test"));
    QCOMPARE(start.value("version").toString(), QStringLiteral("3"));
    QCOMPARE(start.value("dutInfo").toObject().value("dutInfoId").toString(), QStringLiteral("U4711"));
    QVERIFY(start.value("commandLine").toString().contains("--serial U4711"));

    // Step and measurement names are the plan's, each step diagnosed PASS.
    QStringList steps;
    for (const QJsonObject &s : run.record.all("testStepArtifact", "testStepStart"))
        steps << s.value("name").toString();
    QCOMPARE(steps, QStringList({ "standby", "self check", "gate", "single ranging", "ranging on the 300 m board",
                                  "designation", "stop", "shot count", "code 10 set", "code 9 period" }));
    QStringList measurements;
    for (const QJsonObject &m : run.record.all("testStepArtifact", "measurement")) {
        // Step ids count from 0, so "4" is the fifth step, the ranging on the 300 m board. An
        // expectation with several statistics gives one measurement for each, named like
        // distance1_m.mean; a plain range keeps the bare name, as temperature_c does.
        if (m.value("testStepId").toString() == "4")
            measurements << m.value("name").toString();
    }
    QCOMPARE(measurements, QStringList({ "distance1_m.mean", "distance1_m.stddev", "distance1_m.count",
                                         "distance1_m.min", "temperature_c" }));
    for (const QJsonObject &d : run.record.all("testStepArtifact", "diagnosis"))
        QCOMPARE(d.value("type").toString(), QStringLiteral("PASS"));
    // One diagnosis for each of the ten steps. The loop above would also pass on an empty list.
    QCOMPARE(run.record.all("testStepArtifact", "diagnosis").size(), 10);
    // Index 3 follows from the plan: standby gives one measurement and the self check two, so the
    // gate's value is the fourth. A bare number in expect, here 100, becomes an EQUAL validator.
    const QJsonObject gate = run.record.all("testStepArtifact", "measurement").at(3);
    QCOMPARE(gate.value("validators").toArray().first().toObject(), QJsonObject({ { "type", "EQUAL" }, { "value", 100 } }));

    // The ranging and the designation each ended with stop; nothing else was sent.
    QCOMPARE(moduleReceived(run.trace),
             QStringList({ "55 00 00 00 55", "55 01 00 00 54", "55 09 64 00 38", "55 02 01 00 56", "55 04 01 00 50",
                           "55 08 00 00 5D", "55 05 09 01 58", "55 08 00 00 5D", "55 08 00 00 5D", "55 0A 00 00 5F",
                           "55 1A AE 15 F4", "55 29 00 00 7C" }));

    // The JSON lines: one per step, the verdict last with the exit code.
    const QStringList lines = run.result.outLines();
    const QJsonObject verdict = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(verdict.value("type").toString(), QStringLiteral("verdict"));
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("PASS"));
    // File name and folder put together again give the full path, so the verdict has to name the
    // record with its folder and not by file name alone.
    QCOMPARE(verdict.value("record").toString(), run.record.path.section('/', -1).prepend(QFileInfo(run.record.path).path() + '/'));

    QFile junit(QDir::temp().filePath("corvane-plan-junit.xml"));
    const QStringList junitProblems = RecordCheck::junitProblems(junit.fileName());
    QVERIFY2(junitProblems.isEmpty(), qPrintable(junitProblems.join(QLatin1Char('\n'))));
    QVERIFY(junit.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&junit);
    int cases = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
            ++cases;
        // One failure element anywhere is enough to fail the test, since every step of this run
        // passed.
        QVERIFY(xml.name() != QLatin1String("failure"));
    }
    // atEnd() is also true after a parse error, so a broken file would end the loop quietly if
    // this were not asked.
    QVERIFY(!xml.hasError());
    QCOMPARE(cases, 10);
    junit.remove();
}

void PlanCliTest::oneLimitMissedFailsAtItsStep_data()
{
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("measurement");
    // The value the module is set up to give. -1 stands for a value that cannot be named
    // beforehand, such as a spread or a count; the test then leaves out the exact comparison.
    QTest::addColumn<double>("value");

    // 320 lies outside 290 to 310, so the single ranging fails before the continuous one is
    // reached.
    QTest::newRow("distance offset") << QStringList { "--scene", "320,1250,2000" } << "single ranging" << "distance1_m" << 320.0;
    QTest::newRow("second echo elsewhere") << QStringList { "--scene", "300,1270,2000" } << "single ranging" << "distance2_m" << 1270.0;
    // The single ranging allows 10 m either way and is expected to pass. The noise shows up in the
    // next step, where the standard deviation may be 0.5 at most.
    QTest::newRow("noisy range") << QStringList { "--jitter", "4" } << "ranging on the 300 m board"
                                 << "distance1_m.stddev" << -1.0;
    QTest::newRow("missed shots") << QStringList { "--miss", "2" } << "ranging on the 300 m board" << "distance1_m.count" << -1.0;
    // The alarm limit is raised to 100 so that 70 degrees sets no alarm. Otherwise the self check,
    // which expects alarm 0, would fail first and the temperature limit of 60 would not be
    // reached.
    QTest::newRow("hot module") << QStringList { "--temperature", "70", "--alarm-limit", "100" }
                                << "ranging on the 300 m board" << "temperature_c" << 70.0;
    // The opposite of the row above: the limit is set so low that the module reports an alarm and
    // the self check fails.
    QTest::newRow("alarm") << QStringList { "--alarm-limit", "20" } << "self check" << "alarm" << 1.0;
    // The plan's values are a hundred times the number given: a period of 53 reads as 5300, where
    // the plan expects 5200.
    QTest::newRow("code period differs") << QStringList { "--code-period", "9=53" } << "code 9 period" << "value" << 5300.0;
}

void PlanCliTest::oneLimitMissedFailsAtItsStep()
{
    QFETCH(QStringList, simExtra);
    QFETCH(QString, step);
    QFETCH(QString, measurement);
    QFETCH(double, value);
    const PlanRun run = runPlan(EveryCommand, simExtra);
    // 1 is the exit code of a run that measured everything it needed and missed a limit. Runs that
    // end in ERROR have codes of their own, checked in the tests below.
    QVERIFY2(run.result.exitCode == 1, qPrintable(run.result.out + run.result.err));
    checkRecordShape(run.record, true);
    QVERIFY2(run.record.path.endsWith("_FAIL.jsonl"), qPrintable(run.record.path));
    QCOMPARE(runEndResult(run.record), QStringLiteral("FAIL"));

    // The failing step is the last one run (on_fail: stop); its diagnosis is
    // FAIL and the measurement holds the value the module gave.
    const QList<QJsonObject> diagnoses = run.record.all("testStepArtifact", "diagnosis");
    QCOMPARE(diagnoses.last().value("type").toString(), QStringLiteral("FAIL"));
    // The verdict's name is made from the step's name, for example "self check-fail".
    QCOMPARE(diagnoses.last().value("verdict").toString(), step + "-fail");
    const QString stepId = diagnoses.last().value("testStepId").toString();
    QJsonObject missed;
    for (const QJsonObject &m : run.record.all("testStepArtifact", "measurement")) {
        // The step id has to match as well, because names such as value and distance1_m occur in
        // more than one step.
        if (m.value("testStepId").toString() == stepId && m.value("name").toString() == measurement)
            missed = m;
    }
    QVERIFY2(!missed.isEmpty(), qPrintable(measurement));
    const double measured = missed.value("value").toDouble();
    // Rows with -1 skip this comparison, but the measured value is still looked for in the printed
    // line below.
    if (value >= 0)
        QCOMPARE(measured, value);
    const QString failLine = QStringLiteral("'%1': FAIL: ").arg(step);
    QString printed;
    for (const QString &line : run.result.outLines()) {
        if (line.contains(failLine))
            printed = line;
    }
    // The number is formatted with up to 12 significant digits, as the output is expected to print
    // it: a measured 320.0 is looked for as "distance1_m 320".
    QVERIFY2(printed.contains(QStringLiteral("%1 %2").arg(measurement, QString::number(measured, 'g', 12))),
             qPrintable(run.result.out));
    // The steps after it were skipped, and the last line is the verdict.
    QVERIFY(run.result.outLines().last().startsWith("verdict FAIL"));
    // Each step that ran has one diagnosis, and the rest must be recorded as skipped. When the
    // single ranging fails, four steps have run and six are skipped.
    const int skipped = 10 - diagnoses.size();
    int skipEnds = 0;
    for (const QJsonObject &end : run.record.all("testStepArtifact", "testStepEnd"))
        skipEnds += end.value("status").toString() == "SKIP";
    QCOMPARE(skipEnds, skipped);
    // A ranging ended with stop, failed or not.
    const QStringList received = moduleReceived(run.trace);
    // -1 when the run failed before the continuous ranging, as it does for a wrong single distance
    // or an alarm; there is then no stop to look for.
    const int ranging = received.indexOf("55 04 01 00 50");
    // value() gives an empty string past the end of the list, so a missing stop fails the
    // comparison instead of reading out of range.
    if (ranging >= 0)
        QCOMPARE(received.value(ranging + 1), QStringLiteral("55 08 00 00 5D"));
}

void PlanCliTest::unansweredStepsAreErrors_data()
{
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<int>("exitCode");
    // The id of the first step without a usable answer, counted from 0 and kept as text because
    // the record stores it that way.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("symptom");
    QTest::addColumn<QString>("message");

    QTest::newRow("silent module") << QStringList { "--mute" } << 4 << "0" << "no-answer" << "no answer within 2 s";
    // Standby, self check and gate use up the three answers, so the error falls on step 3, the
    // single ranging.
    QTest::newRow("stops answering after three answers") << QStringList { "--silent-after", "3" } << 4 << "3"
                                                           << "no-answer" << "no answer within 2 s";
    // An answer that arrives damaged has exit code 5 and a symptom of its own, apart from the 4
    // for no answer at all.
    QTest::newRow("bad check bytes") << QStringList { "--corrupt-check", "1" } << 5 << "0" << "bad-answer" << "bad check byte";
}

void PlanCliTest::unansweredStepsAreErrors()
{
    QFETCH(QStringList, simExtra);
    QFETCH(int, exitCode);
    QFETCH(QString, step);
    QFETCH(QString, symptom);
    QFETCH(QString, message);
    // With on_fail: stop, missing diagnoses after the error could be put down to the plan's own
    // setting. With continue they have to follow from the error itself.
    const PlanRun run = runPlan(withOnFail(EveryCommand, "continue"), simExtra);
    QVERIFY2(run.result.exitCode == exitCode, qPrintable(run.result.out + run.result.err));
    checkRecordShape(run.record, true);
    QVERIFY2(run.record.path.endsWith("_ERROR.jsonl"), qPrintable(run.record.path));
    const QJsonObject end = run.record.all("testRunArtifact", "testRunEnd").first();
    QCOMPARE(end.value("status").toString(), QStringLiteral("ERROR"));
    // A run that could not measure has neither passed nor failed, so its result is not FAIL.
    QCOMPARE(end.value("result").toString(), QStringLiteral("NOT_APPLICABLE"));
    const QJsonObject error = run.record.all("testStepArtifact", "error").first();
    QCOMPARE(error.value("testStepId").toString(), step);
    QCOMPARE(error.value("symptom").toString(), symptom);
    QVERIFY2(error.value("message").toString().contains(message), qPrintable(error.value("message").toString()));
    // Never a diagnosis the answers do not support: no PASS for a step without answers.
    for (const QJsonObject &d : run.record.all("testStepArtifact", "diagnosis"))
        QVERIFY(d.value("testStepId").toString().toInt() < step.toInt());
    QVERIFY(run.result.outLines().last().startsWith("verdict ERROR"));
}

void PlanCliTest::promptWaitsForEnterOnTheTerminal()
{
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: aimed\nsteps:\n  - name: aimed ranging\n    prompt: Aim at the board\n    command: range\n"
               "    expect: {distance1_m: 300}\n");
    plan.close();
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({})));
    PtyPair terminal;
    QVERIFY(terminal.isValid());
    QProcess cli;
    // With a prompt and no --yes the program wants a terminal on standard input and refuses the
    // plan without one. The far end of the pty pair serves as that terminal, and the test types
    // into the near end.
    cli.setStandardInputFile(terminal.devicePath());
    cli.start(Cli, { "--port", sim.devicePath(), "test", plan.fileName(), "--serial", "U5", "--records", dir.path() });
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // The prompt may arrive in pieces, so the output is gathered in short waits until the marker
    // is there. After 10 s the loop gives up and the check below shows what was printed.
    while (!out.contains("[press Enter]") && clock.elapsed() < 10000) {
        cli.waitForReadyRead(100);
        out += cli.readAllStandardOutput();
    }
    QVERIFY2(out.contains("prompt (aimed ranging): Aim at the board [press Enter]"), out.constData());
    // Nothing goes out before the operator confirms.
    QTest::qWait(300);
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    QVERIFY(terminal.write("\n"));
    QVERIFY(cli.waitForFinished(10000));
    out += cli.readAllStandardOutput();
    QVERIFY2(cli.exitCode() == 0, out.constData());
    // One frame in all: a single ranging is not followed by a stop, unlike a continuous one.
    QCOMPARE(moduleReceived(sim.trace()), QStringList({ "55 02 01 00 56" }));
}

void PlanCliTest::lostPortIsAnError()
{
    QTemporaryDir dir;
    SimProcess sim;
    QProcess cli;
    // Started before the programs are, so the limit at the end covers their start-up as well.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(startUntilRanging(dir, "plan: long ranging\nsteps:\n  - name: ranging\n    command: range-continuous 5\n"
                                   "    for: 20\n    expect: {distance1_m: {count: {at_least: 1}}}\n",
                              "U1", sim, cli));
    // Killed in the middle of the 20 s ranging, so the port disappears while answers are still
    // expected.
    sim.kill();
    QVERIFY(cli.waitForFinished(10000));
    // 6 stands for a port lost during the run, apart from the 4 of a module that is there but
    // silent.
    QCOMPARE(cli.exitCode(), 6);
    const Record record = readRecord(dir.path());
    checkRecordShape(record, true);
    QVERIFY2(record.path.endsWith("_ERROR.jsonl"), qPrintable(record.path));
    const QJsonObject error = record.all("testStepArtifact", "error").first();
    QCOMPARE(error.value("symptom").toString(), QStringLiteral("port-lost"));
    // The module heard no stop: whoever reads the record or the terminal
    // must know it may still be ranging, and how to stop it.
    QVERIFY2(error.value("message").toString().contains("may still be ranging"), qPrintable(error.value("message").toString()));
    // The hint has to be a command that can be copied as it stands, with the port of this very run
    // in it.
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("corvane-cli --port %1 stop").arg(sim.devicePath())), qPrintable(err));
    // Reported at once, not after the step's 20 s.
    QVERIFY(clock.elapsed() < 15000);
}

void PlanCliTest::terminatedRunLeavesRecordAndStopsModule()
{
    QTemporaryDir dir;
    SimProcess sim;
    QProcess cli;
    QVERIFY(startUntilRanging(dir, "plan: long ranging\nsteps:\n  - name: check\n    command: selfcheck\n"
                                   "    expect: {alarm: 0}\n  - name: ranging\n    command: range-continuous 5\n    for: 30\n"
                                   "    expect: {distance1_m: {count: {at_least: 1}}}\n",
                              "U2", sim, cli));
    ::kill(pid_t(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(10000));
    // 130 is what shells report for an interrupted command, 128 plus the 2 of SIGINT. A SIGTERM is
    // expected to end in the same code.
    QCOMPARE(cli.exitCode(), 130);
    // Gives the simulator time to write its last frames to the trace, as it runs on after
    // corvane-cli has ended.
    QTest::qWait(300);
    // The module was told to stop after the ranging started.
    QCOMPARE(moduleReceived(sim.trace()), QStringList({ "55 01 00 00 54", "55 04 01 00 50", "55 08 00 00 5D" }));
    // The record reads line by line and ends with the run's end, as cancelled.
    const Record record = readRecord(dir.path());
    checkRecordShape(record, true);
    QCOMPARE(record.all("testRunArtifact", "testRunEnd").first().value("status").toString(), QStringLiteral("ERROR"));
    // The cancellation is recorded twice: for the run as cancelled, and for the step it
    // interrupted as aborted.
    QCOMPARE(record.all("testRunArtifact", "error").first().value("symptom").toString(), QStringLiteral("cancelled"));
    QCOMPARE(record.all("testStepArtifact", "error").last().value("symptom").toString(), QStringLiteral("aborted"));
}

void PlanCliTest::badPlansSendNothing_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("extra");
    // Messages about the plan's text start with file:line:column, both counted from 1, and the
    // rows fix the exact place.
    QTest::addColumn<QString>("message");

    const QStringList none;
    QTest::newRow("empty file") << QByteArray() << none << "plan.yaml:1:1: the file is empty";
    QTest::newRow("not YAML") << QByteArray("plan: [x\n") << none << "not valid YAML";
    QTest::newRow("unknown key") << QByteArray("plan: p\nsteps:\n  - name: a\n    command: stop\n    retry: 3\n") << none
                                 << "plan.yaml:5:5: unknown key 'retry'";
    QTest::newRow("unknown command") << QByteArray("plan: p\nsteps:\n  - name: a\n    command: fire\n") << none
                                     << "plan.yaml:4:14: step 'a': unknown command 'fire'";
    // A key that is not there has no place of its own, so the message points to the start of the
    // step.
    QTest::newRow("missing for") << QByteArray("plan: p\nsteps:\n  - name: a\n    command: range-continuous 1\n") << none
                                 << "plan.yaml:3:5: step 'a': range-continuous needs for";
    QTest::newRow("limit not a number")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    command: range\n    expect: {distance1_m: far}\n") << none
        << "plan.yaml:5:27: distance1_m must be a number";
    QTest::newRow("duplicate step name")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    command: stop\n    expect: {emission: 0}\n"
                      "  - name: a\n    command: stop\n    expect: {emission: 0}\n") << none
        << "plan.yaml:6:11: the step name 'a' is used twice";
    // Nothing but a comment as far as YAML goes, so it has to be refused for its size: 10 * 1024 *
    // 1024 = 10485760 bytes.
    QTest::newRow("10 MB") << QByteArray(10 * 1024 * 1024, '#') << none << "plan.yaml:1:1: the file is 10485760 bytes";
    // The brackets start at column 8, after "steps: ". The 17th, the first one beyond the limit of
    // 16, is therefore at column 24.
    QTest::newRow("deeply nested") << QByteArray("plan: p\nsteps: ") + QByteArray(50000, '{') << none
                                   << "plan.yaml:2:24: brackets nested more than 16 deep";
    // A valid plan, so that the rows using it are refused for their arguments alone.
    const QByteArray good = "plan: p\nsteps:\n  - name: a\n    command: stop\n    expect: {emission: 0}\n";
    // The serial number becomes the start of the record's file name, where a slash would lead into
    // another folder.
    QTest::newRow("serial with a slash") << good << QStringList { "--serial", "../x" } << "--serial: the serial number holds a slash";
    // The escape character is named as U+001B in the message; printed as it is, it would act on
    // the terminal.
    QTest::newRow("serial with a control character") << good << QStringList { "--serial", "U\x1b[2J" }
                                                     << "--serial: the serial number holds a control or invisible character (U+001B)";
    QTest::newRow("serial of dots") << good << QStringList { "--serial", ".." } << "--serial: the serial number holds '..'";
    QTest::newRow("records folder missing") << good << QStringList { "--records", "/nonexistent/records" }
                                            << "--records: the records folder /nonexistent/records does not exist";
    QTest::newRow("prompt without a terminal")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    prompt: Aim\n    command: range\n    expect: {return: 1}\n")
        << QStringList { "--no-yes" }
        << "the plan has prompts and standard input is no terminal";
}

void PlanCliTest::badPlansSendNothing()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile file(dir.filePath("plan.yaml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(plan);
    file.close();
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({})));
    // The plan is named without its folder, and the working directory is set to match, so that
    // messages begin with plan.yaml: as the rows expect.
    QStringList arguments { "--port", sim.devicePath(), "test", "plan.yaml" };
    QString serial = "U3";
    QString records = dir.path();
    bool yes = true;
    // The rows replace the defaults instead of adding a second option of the same name. ++i steps
    // over the value that belongs to the option.
    for (int i = 0; i < extra.size(); ++i) {
        if (extra.at(i) == "--serial")
            serial = extra.at(++i);
        else if (extra.at(i) == "--records")
            records = extra.at(++i);
        else if (extra.at(i) == "--no-yes")
            yes = false;
    }
    arguments << "--serial" << serial << "--records" << records;
    if (yes)
        arguments << "--yes";
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(Cli, arguments);
    QVERIFY(cli.waitForFinished(20000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 2);
    // Exactly one line, whatever is wrong: 50000 open brackets or a control character must not
    // spill further output onto the terminal.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains(message), qPrintable(err));
    // Leaves time for a frame sent just before the exit to reach the trace, since an empty trace
    // is what is being checked.
    QTest::qWait(200);
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    // A refused plan leaves no record behind, not even one that was begun.
    QCOMPARE(QDir(dir.path()).entryList({ "*.jsonl" }, QDir::Files), QStringList());
}

void PlanCliTest::parallelRunsKeepTheirRecords()
{
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: quick\nsteps:\n  - name: ranging\n    command: range-continuous 5\n    for: 1\n"
               "    expect: {distance1_m: {mean: [299, 301]}}\n  - name: code\n    command: code-read 3\n"
               "    expect: {value: 4300}\n");
    plan.close();
    SimProcess sims[4];
    QProcess clis[4];
    for (int i = 0; i < 4; ++i) {
        QVERIFY(sims[i].start(Sim, simArguments({})));
        // A folder for each run, because readRecord() accepts exactly one record in a folder.
        QDir(dir.path()).mkdir(QString::number(i));
    }
    // start() does not wait, so the four programs run side by side. Their results are collected in
    // a loop of its own; waiting here would run them one after the other.
    for (int i = 0; i < 4; ++i)
        clis[i].start(Cli, { "--port", sims[i].devicePath(), "test", plan.fileName(), "--serial", QStringLiteral("P%1").arg(i),
                             "--records", dir.filePath(QString::number(i)) });
    for (int i = 0; i < 4; ++i) {
        QVERIFY(clis[i].waitForFinished(30000));
        QCOMPARE(clis[i].exitCode(), 0);
        const Record record = readRecord(dir.filePath(QString::number(i)));
        checkRecordShape(record, true);
        // The serial number differs from run to run, so a record written under another run's name
        // or to another run's folder is noticed.
        QVERIFY(QFileInfo(record.path).fileName().startsWith(QStringLiteral("P%1_").arg(i)));
        QCOMPARE(record.all("testRunArtifact", "testRunStart").first().value("dutInfo").toObject().value("dutInfoId").toString(),
                 QStringLiteral("P%1").arg(i));
        QCOMPARE(runEndResult(record), QStringLiteral("PASS"));
        // Each simulator has received the frames of its own run and nothing else. code-read 3 is
        // sent as 23, which is 20 plus the code number in hex, just as code 9 is 29.
        QCOMPARE(moduleReceived(sims[i].trace()), QStringList({ "55 04 01 00 50", "55 08 00 00 5D", "55 23 00 00 76" }));
    }
}

// Makes a QCoreApplication, so these tests run without a display; the window tests need the full
// application.
QTEST_GUILESS_MAIN(PlanCliTest)
#include "tst_plancli.moc"
