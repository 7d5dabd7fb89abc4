// What a plan run leaves behind, for a line that acts on it: a JUnit report
// is never green when the run was not (a removed records folder, a full file
// system, a cancelled run, a port that never opened), and is never written
// over a FIFO, a device, a folder or the plan; record names are UTC with the
// serial escaped, never a pattern; the station, operator, plan digest,
// attempt and firmware are in every record; the station file is refused
// like a plan; and the checks the suites rely on catch broken records.
#include "cliprocess.h"
#include "fullfilesystem.h"
#include "recordcheck.h"
#include "simprocess.h"

#include "plan/junitreport.h"
#include "plan/planreader.h"
#include "plan/planrun.h"
#include "plan/runrecord.h"
#include "plan/stationfile.h"
#include "session/modulesession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The build has to define both macros as string literals holding the paths of the two programs.
// Most tests here run the real command line program against the simulator, so what they check is
// its exit code, its output and the files it leaves.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

// The version is quoted so that it is text. Both limits match what the simulator answers, so a run
// without a fault ends in PASS. Tests also compare and hash these exact bytes.
const QByteArray QuickPlan = "plan: quick\n"
                             "version: \"7\"\n"
                             "steps:\n"
                             "  - name: check\n"
                             "    command: selfcheck\n"
                             "    expect: {alarm: 0}\n"
                             "  - name: code\n"
                             "    command: code-read 3\n"
                             "    expect: {value: 4300}\n";

// Twenty seconds of ranging leave time to disturb the run after its first frame was sent.
// QuickPlan could be over before that.
const QByteArray LongPlan = "plan: long\n"
                            "steps:\n"
                            "  - name: ranging\n"
                            "    command: range-continuous 5\n"
                            "    for: 20\n"
                            "    expect: {distance1_m: {count: {at_least: 1}}}\n";

// A report as a CI server reads it.
struct Junit
{
    bool exists = false;
    // Minus one stays in place when no testsuite element was read. green() asks for exactly 0, so
    // an empty or foreign file does not count as green.
    int tests = -1;
    int failures = -1;
    int errors = -1;
    QMap<QString, QString> properties;
    QStringList errorMessages;

    bool green() const { return exists && failures == 0 && errors == 0; }
};

Junit readJunit(const QString &path)
{
    Junit junit;
    QFile file(path);
    // A report that cannot be opened gives the defaults, with exists false, and is therefore not
    // green either.
    if (!file.open(QIODevice::ReadOnly))
        return junit;
    junit.exists = true;
    QXmlStreamReader xml(&file);
    // readNextStartElement returns false at each closing tag, not just at the end of the file. The
    // loop goes on until atEnd, so elements at every depth are visited, and closing tags are
    // skipped below. An XML error also makes atEnd true, which ends the loop with what was read so
    // far.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            junit.tests = a.value("tests").toInt();
            junit.failures = a.value("failures").toInt();
            junit.errors = a.value("errors").toInt();
        } else if (xml.name() == QLatin1String("property")) {
            junit.properties.insert(a.value("name").toString(), a.value("value").toString());
        } else if (xml.name() == QLatin1String("error")) {
            junit.errorMessages << a.value("message").toString();
        }
    }
    return junit;
}

// A report that green() accepts, with two tests and no failures or errors. It is put in place
// before a run that goes wrong, so a program that leaves the old file alone is caught.
const QByteArray GreenReport = "<?xml version=\"1.0\"?>\n<testsuites><testsuite name=\"quick\" tests=\"2\" failures=\"0\" "
                               "errors=\"0\"><testcase name=\"check\"/><testcase name=\"code\"/></testsuite></testsuites>\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opened and took all the bytes. An existing file is emptied first, so a
    // shorter text leaves no tail of the longer one before it.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList recordsIn(const QString &folder)
{
    // Sorted by name, so the order follows the serial and then the time in the name. A folder that
    // does not exist gives an empty list, which lets tests use this after a refused run.
    return QDir(folder).entryList({ QStringLiteral("*.jsonl") }, QDir::Files, QDir::Name);
}

QJsonObject runStart(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // The first line of a record holds the schema version and the run's start is on the second. A
    // missing key anywhere in the chain below gives an empty object, and the caller's comparison
    // then fails.
    file.readLine();
    return QJsonDocument::fromJson(file.readLine()).object().value("testRunArtifact").toObject().value("testRunStart").toObject();
}

// A sink that notes what it was told and fails where asked.
class NotingSink : public RunSink
{
public:
    enum class FailAt { Nowhere, Stage, Commit };

    // The log is kept by reference and shared by the sinks, so the order of calls between them
    // shows in one list. It has to outlive every sink, and with them the run that owns them.
    NotingSink(QStringList &log, const QString &name, FailAt at) : calls(log), label(name), failAt(at) {}
    QString what() const override { return label; }
    // Not noted, so the expected lists hold stage and commit calls alone.
    bool begin(const RunInfo &, const TestPlan &) override { return true; }
    bool stage(const RunInfo &, const RunEnding &ending) override
    {
        // The call is noted before it can fail, so a refused stage is in the log as well. The
        // verdict is noted with it because a sink may be staged a second time with another one.
        calls << QStringLiteral("%1 stage %2").arg(label, PlanRunner::outcomeName(ending.verdict));
        // FailAt::Stage refuses every stage call, including the later one that carries ERROR.
        return failAt == FailAt::Stage ? fail(label + QStringLiteral(" is full")) : true;
    }
    bool commit() override
    {
        calls << label + QStringLiteral(" commit");
        return failAt == FailAt::Commit ? fail(label + QStringLiteral(" went away")) : true;
    }

private:
    QStringList &calls;
    QString label;
    FailAt failAt;
};

} // namespace

class PlanRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void refusedReportsSendNothing_data();
    void refusedReportsSendNothing();
    void reportIsNeverGreenWhenTheRunWasNot_data();
    void reportIsNeverGreenWhenTheRunWasNot();
    void fullRecordsDiskNamesTheReasonAndLeavesNoFile();
    void recordsDiskFillingDuringTheRun();
    void serialIsEscapedNotAPattern();
    void missedColumnIsNamedNeverNull();
    void stationAndOperatorInEveryRecord();
    void stationFileRefusals_data();
    void stationFileRefusals();
    void firmwareImagesInTheRecord();
    void aSinkThatFailsMakesEverySinkError_data();
    void aSinkThatFailsMakesEverySinkError();
    void checksCatchBrokenRecords_data();
    void checksCatchBrokenRecords();

private:
    // Shared by the tests that need one file and overwrite it for each row. Tests that count
    // records make a folder of their own, since records left by another test would be counted too.
    QTemporaryDir dir;
    QString planPath() const { return dir.filePath(QStringLiteral("plan.yaml")); }
};

// A target that starts with a slash is used as it stands. The others are names inside the test's
// own folder. The last one lies in a folder that is not created, so the path itself must still be
// missing afterwards.
void PlanRecordsTest::refusedReportsSendNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("why");

    QTest::newRow("a FIFO") << "fifo" << "it is not a regular file";
    QTest::newRow("a device") << "/dev/null" << "it is not a regular file";
    QTest::newRow("a folder") << "folder" << "it is a folder";
    QTest::newRow("the plan itself") << "plan.yaml" << "it is the plan file";
    QTest::newRow("a folder that is not there") << "gone/report.xml" << "does not exist";
}

void PlanRecordsTest::refusedReportsSendNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, why);
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, QuickPlan));
    // Opening a FIFO for writing waits until somebody reads it. A program that tried the path by
    // opening it could hang here, so it has to look at the kind of file first.
    QVERIFY(::mkfifo(QFile::encodeName(here.filePath("fifo")).constData(), 0644) == 0);
    QVERIFY(QDir(here.path()).mkdir("folder"));
    QVERIFY(QDir(here.path()).mkdir("records"));
    const QString path = target.startsWith('/') ? target : here.filePath(target);
    struct stat before {};
    // Notes whether the path existed and what it was, to be compared after the run.
    const bool existed = ::stat(QFile::encodeName(path).constData(), &before) == 0;
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "test", plan, "--serial", "U1", "--records",
                                                  here.filePath("records"), "--junit", path });
    QVERIFY(result.finished);
    // Exit code 2 is the refusal before the run. A failure to write during or after a run gives 9
    // in the tests below.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("the JUnit report %1 cannot be written").arg(path)) && result.err.contains(why),
             qPrintable(result.err));
    QVERIFY2(result.err.contains("nothing was sent"), qPrintable(result.err));
    // That nothing arrives cannot be waited for, so the simulator gets a moment to log a late
    // frame before its trace is read.
    QTest::qWait(200);
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    QCOMPARE(recordsIn(here.filePath("records")), QStringList());
    // What the path named is as it was.
    struct stat after {};
    // A path that did not exist must not have been created by the attempt.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after) == 0, existed);
    if (existed) {
        // The mode shows that the FIFO, device or folder is still one. The inode shows that it is
        // the same one, since a new file renamed over the path would have another.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
    }
    // The same inode says nothing about the content, so the plan is also read back and compared
    // byte by byte.
    QFile planFile(plan);
    QVERIFY(planFile.open(QIODevice::ReadOnly));
    QCOMPARE(planFile.readAll(), QuickPlan);
}

// Each row is a fault, the exit code it must give and a text expected both on the error output and
// in the report.
void PlanRecordsTest::reportIsNeverGreenWhenTheRunWasNot_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("the records folder removed during the run") << "removed" << 9 << "was removed";
    QTest::newRow("the report's file system full") << "full" << 9 << "No space left on device";
    QTest::newRow("cancelled by the operator") << "cancelled" << 130 << "cancelled";
    // The empty message matches any text, so this row checks the exit code and the report but not
    // the wording.
    QTest::newRow("the port never opened") << "no port" << 3 << "";
}

void PlanRecordsTest::reportIsNeverGreenWhenTheRunWasNot()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    // The two faults that strike during the run need the long plan. The others are in place before
    // the program starts.
    QVERIFY(writeFile(plan, fault == "removed" || fault == "cancelled" ? LongPlan : QuickPlan));
    const QString records = here.filePath("records");
    QVERIFY(QDir(here.path()).mkdir("records"));
    QString report = here.filePath("report.xml");
    // Declared after the temporary folder and so destroyed before it, while the folder that holds
    // the mount point still exists.
    std::unique_ptr<FullFileSystem> full;
    if (fault == "full") {
        full = std::make_unique<FullFileSystem>(here.filePath("full"));
        if (!full->isMounted())
            QSKIP("a tmpfs cannot be mounted here (not root): the full file system case needs one");
        report = here.filePath("full/report.xml");
    }
    // The previous unit's green report is in place.
    QVERIFY(writeFile(report, GreenReport));
    // The old report has to be written first, because on a full file system it could not be.
    if (full)
        full->fill();
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    const QString port = fault == "no port" ? here.filePath("no-such-port") : sim.devicePath();
    // Started as a process of its own, since the test has to act while the program is still
    // running.
    QProcess cli;
    cli.start(Cli, { "--port", port, "test", plan, "--serial", "U7", "--records", records, "--junit", report });
    QVERIFY(cli.waitForStarted());
    if (fault == "removed" || fault == "cancelled") {
        QByteArray out;
        // The start of the ranging frame in the output shows that the run is under way. Acting
        // earlier could hit the checks before the run, which end in another way.
        QVERIFY2(readOutputUntil(cli, "sent 55 04", 10000, &out), out.constData());
        if (fault == "removed")
            QVERIFY(QDir(records).removeRecursively());
        else
            ::kill(pid_t(cli.processId()), SIGTERM);
    }
    // Longer than the plan's twenty seconds, because a run whose records folder is gone may still
    // go on to its end.
    QVERIFY(cli.waitForFinished(40000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));

    const Junit junit = readJunit(report);
    // This holds for all four faults, whether the report was replaced or is gone. The checks after
    // it depend on the fault.
    QVERIFY2(!junit.green(), "the report says all passed");
    if (fault == "full") {
        // Nothing could be written there: no report rather than the old
        // green one, and the record says ERROR.
        QVERIFY(!junit.exists);
        const QStringList names = recordsIn(records);
        QCOMPARE(names.size(), 1);
        QVERIFY2(names.first().endsWith("_ERROR.jsonl"), qPrintable(names.first()));
        // Although the report failed, the record must be a complete and correct one, not just a
        // file with the right name.
        const QStringList problems = RecordCheck::folderProblems(records);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        return;
    }
    // The report was replaced by one that says what happened.
    QVERIFY(junit.exists);
    const QStringList problems = RecordCheck::junitProblems(report);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // The fault must be counted as an error. A report that merely lacked results could have a
    // count of zero here and still look fine to a reader of the counts.
    QVERIFY(junit.errors >= 1);
    QCOMPARE(junit.properties.value("verdict"), QStringLiteral("ERROR"));
    QCOMPARE(junit.properties.value("serial"), QStringLiteral("U7"));
    // The report has to say why, not just that something went wrong. Where the row has no message,
    // any error text will do.
    QVERIFY2(!junit.errorMessages.isEmpty() && (message.isEmpty() || junit.errorMessages.join(' ').contains(message)),
             qPrintable(junit.errorMessages.join('\n')));
    // With the records folder removed there is no record to look at. In the other cases exactly
    // one must be there, and its name ends in ERROR.
    if (fault != "removed") {
        const QStringList names = recordsIn(records);
        QCOMPARE(names.size(), 1);
        QVERIFY2(names.first().endsWith("_ERROR.jsonl"), qPrintable(names.first()));
        const QStringList recordProblems = RecordCheck::folderProblems(records);
        QVERIFY2(recordProblems.isEmpty(), qPrintable(recordProblems.join('\n')));
    }
}

// The disk is full before the run begins, so the program must stop before the first frame. Compare
// recordsDiskFillingDuringTheRun, where the start still fits and steps are already being sent.
void PlanRecordsTest::fullRecordsDiskNamesTheReasonAndLeavesNoFile()
{
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, QuickPlan));
    FullFileSystem full(here.filePath("records"));
    if (!full.isMounted())
        QSKIP("a tmpfs cannot be mounted here (not root): the full records disk case needs one");
    full.fill();
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "test", plan, "--serial", "U8", "--records",
                                                  here.filePath("records") });
    QVERIFY2(result.exitCode == 9, qPrintable(result.err));
    // The system's own reason must reach the operator. A general "Unknown error" would not tell
    // them to free some space.
    QVERIFY2(result.err.contains("No space left on device") && !result.err.contains("Unknown error"), qPrintable(result.err));
    QTest::qWait(200);
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    // The filler is the file that takes up the space. Nothing else may remain, so no empty or
    // half-written record is left that could be taken for a run.
    QCOMPARE(QDir(here.filePath("records")).entryList(QDir::Files), QStringList({ "filler" }));
}

void PlanRecordsTest::recordsDiskFillingDuringTheRun()
{
    QTemporaryDir here;
    QByteArray steps = "plan: many codes\nsteps:\n";
    // Eight steps make the record outgrow the space left. The single arg fills both places marked
    // %1, so each step has its own name and code.
    for (int code = 1; code <= 8; ++code)
        steps += QStringLiteral("  - name: code %1 period\n    command: code-read %1\n    expect: {value: {at_least: 1}}\n")
                     .arg(code).toUtf8();
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, steps));
    FullFileSystem full(here.filePath("records"));
    if (!full.isMounted())
        QSKIP("a tmpfs cannot be mounted here (not root): the filling records disk case needs one");
    // Room for the run's start and a few steps, not for all of them.
    full.fill(4096);
    const QString report = here.filePath("report.xml");
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "test", plan, "--serial", "U12", "--records",
                                                  here.filePath("records"), "--junit", report });
    // The exit code is the same 9 as for a disk that was full from the start. What differs is that
    // a record and a report exist.
    QVERIFY2(result.exitCode == 9, qPrintable(result.err));
    QVERIFY2(result.err.contains("No space left on device"), qPrintable(result.err));
    const QStringList names = recordsIn(here.filePath("records"));
    QCOMPARE(names.size(), 1);
    // The end could not be written into the record, so the file name is what carries the verdict.
    QVERIFY2(names.first().endsWith("_ERROR.jsonl"), qPrintable(names.first()));
    // Every line that is there is whole; only the end is missing.
    const OcpRun run = OcpRun::read(QDir(here.filePath("records")).filePath(names.first()));
    QVERIFY(!run.start.isEmpty());
    // The two problems allowed are those of a missing end: no testRunEnd, or a step still open. A
    // line cut off in the middle would be reported as something else and fail the test.
    for (const QString &problem : run.problems)
        QVERIFY2(problem.contains("testRunEnd") || problem.contains("is open"), qPrintable(problem));
    // The report is on another file system that still has room, so it must carry both the verdict
    // and the reason.
    const Junit junit = readJunit(report);
    QVERIFY(junit.exists && !junit.green());
    QCOMPARE(junit.properties.value("verdict"), QStringLiteral("ERROR"));
    QVERIFY(junit.errorMessages.join(' ').contains("No space left on device"));
}

void PlanRecordsTest::serialIsEscapedNotAPattern()
{
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, QuickPlan));
    QVERIFY(QDir(here.path()).mkdir("records"));
    const QString records = here.filePath("records");
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    // SN1 is what the pattern SN[1] would match: another unit.
    for (const QString &serial : { QStringLiteral("SN1"), QStringLiteral("SN[1]"), QStringLiteral("SN[1]") }) {
        const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "test", plan, "--serial", serial,
                                                      "--records", records, "--yes" });
        QCOMPARE(result.exitCode, 0);
    }
    const QStringList names = recordsIn(records);
    QCOMPARE(names.size(), 3);
    QStringList bracketed;
    for (const QString &name : names) {
        // The brackets are escaped as %5B and %5D and the Z marks UTC. The optional number lets
        // two records of one serial from the same second have different names.
        QVERIFY2(QRegularExpression("^SN(1|%5B1%5D)_\\d{8}T\\d{6}Z(-\\d+)?_PASS\\.jsonl$").match(name).hasMatch(), qPrintable(name));
        if (name.startsWith("SN%5B1%5D_"))
            bracketed << name;
    }
    // Both runs of SN[1] must be there: the second may not overwrite the first.
    QCOMPARE(bracketed.size(), 2);
    // The file name's time is UTC, the record's start time.
    const QJsonObject first = runStart(QDir(records).filePath(bracketed.at(0)));
    const QJsonObject second = runStart(QDir(records).filePath(bracketed.at(1)));
    // Only the file name is escaped. Inside the record the serial is as the operator typed it.
    QCOMPARE(first.value("dutInfo").toObject().value("dutInfoId").toString(), QStringLiteral("SN[1]"));
    // The two runs of SN[1] are attempts 1 and 2, and the sum does not depend on which file sorts
    // first. If the record of SN1 were counted as well, they would be 2 and 3, with the sum 5.
    QCOMPARE(first.value("metadata").toObject().value("attempt").toInt() + second.value("metadata").toObject().value("attempt").toInt(), 3);
    QCOMPARE(first.value("version").toString(), QStringLiteral("7"));
    const QStringList problems = RecordCheck::folderProblems(records);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

// One expect asks for two distances and the scene has one target. The first limit can be judged
// and the second has nothing to judge, which must appear as a diagnosis and not as a measurement
// with a null value.
void PlanRecordsTest::missedColumnIsNamedNeverNull()
{
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, "plan: echoes\nsteps:\n  - name: two echoes\n    command: range\n"
                            "    expect: {distance1_m: [299, 301], distance2_m: [1240, 1260]}\n"));
    QVERIFY(QDir(here.path()).mkdir("records"));
    const QString records = here.filePath("records");
    // One target: the answer has no second distance.
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--scene", "300" }));
    const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "test", plan, "--serial", "U11", "--records", records });
    // Exit code 1 means that the unit failed its test. A missing value counts as that and not as
    // an error of the station.
    QCOMPARE(result.exitCode, 1);
    const QStringList names = recordsIn(records);
    QCOMPARE(names.size(), 1);
    const OcpRun run = OcpRun::read(QDir(records).filePath(names.first()));
    QVERIFY2(run.problems.isEmpty(), qPrintable(run.problems.join('\n')));
    QCOMPARE(run.steps.size(), 1);
    const OcpStep &step = run.steps.first();
    // The distance measured is a measurement; the one missing is not.
    QCOMPARE(step.measurements.size(), 1);
    QCOMPARE(step.measurements.first().value("name").toString(), QStringLiteral("distance1_m"));
    QCOMPARE(step.measurements.first().value("value").toDouble(), 300.0);
    QStringList diagnoses;
    for (const QJsonObject &d : step.diagnoses)
        diagnoses << d.value("type").toString() + ' ' + d.value("message").toString();
    // Type and message are joined so that one comparison checks both: the verdict FAIL and the
    // name of the column that gave no value.
    QVERIFY2(diagnoses.contains("FAIL distance2_m: no value"), qPrintable(diagnoses.join('\n')));
    QCOMPARE(run.end.value("result").toString(), QStringLiteral("FAIL"));
    const QStringList problems = RecordCheck::folderProblems(records);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

// The program is run twice with the same arguments, first without the badge the station file asks
// for and then with it. The facts are then looked up in the record and in the report of the second
// run.
void PlanRecordsTest::stationAndOperatorInEveryRecord()
{
    QTemporaryDir here;
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, QuickPlan));
    const QString station = here.filePath("station.yaml");
    QVERIFY(writeFile(station, "station: ST-04\nline: L2\nfixture: FX-11\noperator: badge\n"));
    QVERIFY(QDir(here.path()).mkdir("records"));
    const QString records = here.filePath("records");
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    const QStringList common { "--port", sim.devicePath(), "test", plan, "--serial", "U9", "--records", records,
                               "--station", station };
    // The station asks for a badge: without one nothing starts.
    CliResult result = runCliProcess(Cli, common);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("asks for the operator's badge"), qPrintable(result.err));
    // The refusal comes before a record is begun, so an incomplete command line leaves nothing
    // behind.
    QCOMPARE(recordsIn(records), QStringList());

    const QString report = here.filePath("report.xml");
    result = runCliProcess(Cli, common + QStringList { "--operator", "B-0042", "--junit", report });
    QCOMPARE(result.exitCode, 0);
    const QStringList names = recordsIn(records);
    QCOMPARE(names.size(), 1);
    const QJsonObject start = runStart(QDir(records).filePath(names.first()));
    const QJsonObject metadata = start.value("metadata").toObject();
    QCOMPARE(metadata.value("station").toString(), QStringLiteral("ST-04"));
    QCOMPARE(metadata.value("line").toString(), QStringLiteral("L2"));
    QCOMPARE(metadata.value("fixture").toString(), QStringLiteral("FX-11"));
    QCOMPARE(metadata.value("operator").toString(), QStringLiteral("B-0042"));
    QCOMPARE(metadata.value("port").toString(), sim.devicePath());
    QCOMPARE(metadata.value("baud").toInt(), 115200);
    // The refused call before this one left no record and does not count as an attempt.
    QCOMPARE(metadata.value("attempt").toInt(), 1);
    QCOMPARE(metadata.value("planFile").toString(), QFileInfo(plan).absoluteFilePath());
    // The digest is taken over the bytes of the plan file, so it can be compared with a hash of
    // the text written above. Any change to the file, even in a comment, gives another digest.
    QCOMPARE(metadata.value("planSha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(QuickPlan, QCryptographicHash::Sha256).toHex()));
    // The station, line and fixture are also put into one readable text in the platform
    // information, beside the separate keys in the metadata.
    QCOMPARE(start.value("dutInfo").toObject().value("platformInfos").toArray().first().toObject().value("info").toString(),
             QStringLiteral("station ST-04, line L2, fixture FX-11"));
    const QStringList problems = RecordCheck::folderProblems(records);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // The same facts in the report.
    const Junit junit = readJunit(report);
    QVERIFY(junit.green());
    QCOMPARE(junit.properties.value("station"), QStringLiteral("ST-04"));
    QCOMPARE(junit.properties.value("operator"), QStringLiteral("B-0042"));
    QCOMPARE(junit.properties.value("planSha256"), metadata.value("planSha256").toString());
    QCOMPARE(junit.properties.value("attempt"), QStringLiteral("1"));
    // The run's id is the same in both files, which is how a report can be matched to its record.
    QCOMPARE(junit.properties.value("runId"), metadata.value("runId").toString());
    QVERIFY(RecordCheck::junitProblems(report).isEmpty());
}

// The rows have the form of those in the plan reader's test: text, position and message. A missing
// key is reported at 1:1, since it has no place of its own.
void PlanRecordsTest::stationFileRefusals_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("what");

    QTest::newRow("empty") << QByteArray() << "1:1" << "the file is empty";
    QTest::newRow("unknown key") << QByteArray("station: S\nline: L\nfixture: F\ncolour: red\n") << "4:1"
                                 << "unknown key 'colour'";
    QTest::newRow("key twice") << QByteArray("station: S\nline: L\nstation: T\nfixture: F\n") << "3:1"
                               << "the key 'station' is given twice";
    QTest::newRow("no fixture") << QByteArray("station: S\nline: L\n") << "1:1" << "needs fixture";
    QTest::newRow("a list") << QByteArray("- station\n") << "1:1" << "must be a mapping";
    // The n after the escape is no hex digit, so this literal need not be split. The bad byte is
    // the eleventh of the line.
    QTest::newRow("Latin-1") << QByteArray("station: M\xfcnchen\nline: L\nfixture: F\n") << "1:11" << "not UTF-8";
    QTest::newRow("operator unknown") << QByteArray("station: S\nline: L\nfixture: F\noperator: card\n") << "4:11"
                                      << "operator must be login or badge";
    // The character is written as a YAML escape, so it appears only once the value is parsed. The
    // error points at the opening quote in column 10.
    QTest::newRow("invisible character") << QByteArray("station: \"S\\u200B1\"\nline: L\nfixture: F\n") << "1:10"
                                         << "(U+200B)";
}

void PlanRecordsTest::stationFileRefusals()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QFETCH(QString, what);
    // One path serves all rows, because writeFile empties the file before it writes.
    const QString path = dir.filePath("station.yaml");
    QVERIFY(writeFile(path, text));
    StationFile station;
    QString error;
    QVERIFY(!StationFile::read(path, station, error));
    QVERIFY2(error.startsWith(QStringLiteral("%1:%2: ").arg(path, where)), qPrintable(error));
    QVERIFY2(error.contains(what), qPrintable(error));
    // A usable one for contrast.
    QVERIFY(writeFile(path, "station: S\nline: L\nfixture: F\n"));
    // The same station and error objects are used again, so a refused read must not keep a later
    // good one from succeeding.
    QVERIFY2(StationFile::read(path, station, error), qPrintable(error));
    QCOMPARE(station.fixture, QStringLiteral("F"));
    // Without an operator key the operator is taken from the login. Asking for a badge has to be
    // written in the file.
    QCOMPARE(station.operatorFrom, StationFile::OperatorFrom::Login);
}

// Uses the classes directly instead of the program, so that a run can be ended before it starts
// without a port. The facts of the firmware image must reach the record and the report even then.
void PlanRecordsTest::firmwareImagesInTheRecord()
{
    QTemporaryDir here;
    const QByteArray image(3000, '\x5a');
    QVERIFY(writeFile(here.filePath("fw-2.4.bin"), image));
    const QString plan = here.filePath("plan.yaml");
    QVERIFY(writeFile(plan, "plan: upgrade and test\nsteps:\n  - name: upgrade\n    upgrade: fw-2.4.bin\n"
                            "  - name: check\n    command: selfcheck\n    expect: {alarm: 0}\n"));
    TestPlan testPlan;
    QString why;
    QVERIFY2(PlanReader::readFile(plan, testPlan, why), qPrintable(why));
    QVERIFY(testPlan.steps.at(0).isUpgrade());
    // The plan names the image without a folder, and the reader looks for it beside the plan file
    // and not in the current directory.
    QCOMPARE(testPlan.steps.at(0).upgradeFile, here.filePath("fw-2.4.bin"));
    QVERIFY(!testPlan.steps.at(1).isUpgrade());

    RunInfo info;
    info.serial = QStringLiteral("U10");
    info.operatorName = QStringLiteral("tester");
    // Adds the facts of the plan and its images to those set by hand above. It has to come before
    // the run is made, which is given info.
    QVERIFY2(RunFacts::describePlan(info, testPlan, &why), qPrintable(why));
    // The run never starts (no port): its sinks are ended as not started.
    ModuleSession session;
    // The session is never opened. It is declared before the run and so outlives it, as the run is
    // given a reference to it.
    PlanRun run(session, testPlan, info);
    // The run takes over the sinks, and they must be added before check and begin.
    run.addSink(std::make_unique<RunRecord>(here.path()));
    run.addSink(std::make_unique<JunitReport>(here.filePath("report.xml")));
    QVERIFY(run.check(&why));
    QVERIFY2(run.begin(&why), qPrintable(why));
    // The run has begun, so the sinks are open and must be closed with a verdict. This ends them
    // with ERROR and the reason given, without sending a step.
    run.notStarted(QStringLiteral("the port could not be opened"));
    QVERIFY(run.isEnded());
    QCOMPARE(run.ending().verdict, PlanRunner::Outcome::Error);

    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const QStringList names = recordsIn(here.path());
    QCOMPARE(names.size(), 1);
    QVERIFY(names.first().endsWith("_ERROR.jsonl"));
    const QJsonObject start = runStart(here.filePath(names.first()));
    QJsonObject firmware;
    for (const QJsonValue &value : start.value("dutInfo").toObject().value("softwareInfos").toArray()) {
        // The list can hold software other than the firmware, so the entry is picked by its type
        // and not by its position.
        if (value.toObject().value("softwareType").toString() == "FIRMWARE")
            firmware = value.toObject();
    }
    QCOMPARE(firmware.value("softwareInfoId").toString(), QStringLiteral("firmware-0"));
    QCOMPARE(firmware.value("name").toString(), QStringLiteral("fw-2.4.bin"));
    // The revision is the SHA-256 of the image's content, which identifies the image even if the
    // file is renamed.
    QCOMPARE(firmware.value("revision").toString(), sha);
    // No version was given: none is made up.
    QCOMPARE(start.value("version").toString(), QString());
    const QStringList problems = RecordCheck::folderProblems(here.path());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    const Junit junit = readJunit(here.filePath("report.xml"));
    QCOMPARE(junit.properties.value("firmware-0"), QStringLiteral("fw-2.4.bin"));
    QCOMPARE(junit.properties.value("firmware-0-sha256"), sha);
    QVERIFY(!junit.green());
    // contains on a string list compares whole entries, so one error message must be exactly this
    // reason with nothing added.
    QVERIFY(junit.errorMessages.contains(QStringLiteral("the port could not be opened")));
}

void PlanRecordsTest::aSinkThatFailsMakesEverySinkError_data()
{
    QTest::addColumn<int>("failing"); // which sink fails: 0 none, 1 the first, 2 the second
    QTest::addColumn<bool>("atCommit");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("verdict");

    // Staging goes in the order in which the sinks were added and committing goes in reverse.
    // Every sink is staged before the first commit, so a failure to stage is known while all of
    // them can still be changed.
    QTest::newRow("none fails") << 0 << false
                                << QStringList { "first stage PASS", "second stage PASS", "second commit", "first commit" }
                                << "PASS";
    // The second sink is still staged after the first one failed. Then both are staged again with
    // ERROR, and both are committed, so that neither is left saying PASS.
    QTest::newRow("the first cannot stage")
        << 1 << false
        << QStringList { "first stage PASS", "second stage PASS", "first stage ERROR", "second stage ERROR", "second commit",
                         "first commit" }
        << "ERROR";
    // The second sink commits first and fails. The first has not committed yet, so it can still be
    // staged again as ERROR before its own commit. The second gets no further call.
    QTest::newRow("the last cannot commit")
        << 2 << true
        << QStringList { "first stage PASS", "second stage PASS", "second commit", "first stage ERROR", "first commit" }
        << "ERROR";
}

void PlanRecordsTest::aSinkThatFailsMakesEverySinkError()
{
    QFETCH(int, failing);
    QFETCH(bool, atCommit);
    QFETCH(QStringList, calls);
    QFETCH(QString, verdict);
    TestPlan plan;
    QString why;
    QVERIFY2(PlanReader::readText("plan: p\nsteps:\n  - name: check\n    command: selfcheck\n    expect: {alarm: 0}\n",
                                  QStringLiteral("p.yaml"), plan, why),
             qPrintable(why));
    SimProcess sim;
    QVERIFY(sim.start(Sim, {}));
    ModuleSession session;
    session.open(sim.devicePath(), 115200);
    // Opening goes on in the background, so the test waits for the state before it starts a run.
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), ModuleSession::State::Open, 10000);
    // Declared before the run, whose sinks hold a reference to it, so it is destroyed after them.
    QStringList log;
    // Sinks are numbered from 1, so with failing at 0 no number matches and none of them fails.
    const auto failAt = [&](int sink) {
        return sink != failing ? NotingSink::FailAt::Nowhere : atCommit ? NotingSink::FailAt::Commit : NotingSink::FailAt::Stage;
    };
    PlanRun run(session, plan, RunInfo());
    run.addSink(std::make_unique<NotingSink>(log, QStringLiteral("first"), failAt(1)));
    run.addSink(std::make_unique<NotingSink>(log, QStringLiteral("second"), failAt(2)));
    QVERIFY(run.check(&why));
    QVERIFY(run.begin(&why));
    // The spy is set up before start, so that the signal cannot be missed however soon the run
    // ends.
    QSignalSpy finished(&run, &PlanRun::finished);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    // The whole list is compared, so a call too many, one too few or one out of order fails the
    // test.
    QCOMPARE(log, calls);
    QCOMPARE(PlanRunner::outcomeName(run.ending().verdict), verdict);
    QCOMPARE(run.sinkProblem().isEmpty(), failing == 0);
    if (failing)
        QVERIFY2(run.ending().reason.contains(failing == 1 ? "first is full" : "second went away"), qPrintable(run.ending().reason));
    session.close();
}

// Each row breaks a record in one way. schemaRefuses says whether the schema finds the fault as
// well: it does for a null value and an unknown status, but not for a missing line, a step left
// open or a skipped number, which show only across lines.
void PlanRecordsTest::checksCatchBrokenRecords_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("schemaRefuses");

    // A good beginning with the sequence numbers 0 to 2, so the lines of a row go on from 3. The
    // run's start has no metadata, which the last check of the test relies on.
    const QByteArray head = "{\"schemaVersion\":{\"major\":2,\"minor\":0},\"sequenceNumber\":0,\"timestamp\":\"2027-01-04T00:00:00.000Z\"}\n"
                            "{\"testRunArtifact\":{\"testRunStart\":{\"name\":\"p\",\"version\":\"\",\"commandLine\":\"\","
                            "\"parameters\":{},\"dutInfo\":{\"dutInfoId\":\"U1\"}}},\"sequenceNumber\":1,"
                            "\"timestamp\":\"2027-01-04T00:00:00.000Z\"}\n"
                            "{\"testStepArtifact\":{\"testStepId\":\"0\",\"testStepStart\":{\"name\":\"a\"}},\"sequenceNumber\":2,"
                            "\"timestamp\":\"2027-01-04T00:00:00.000Z\"}\n";
    // Builds one line of a record from its body and number. The time is fixed because no row
    // depends on it.
    auto line = [](int n, const QByteArray &body) {
        return "{" + body + ",\"sequenceNumber\":" + QByteArray::number(n) + ",\"timestamp\":\"2027-01-04T00:00:00.000Z\"}\n";
    };
    const QByteArray stepEnd = line(4, "\"testStepArtifact\":{\"testStepId\":\"0\",\"testStepEnd\":{\"status\":\"COMPLETE\"}}");
    const QByteArray runEnd = line(5, "\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"PASS\"}}");
    QTest::newRow("a measurement without a value")
        << head + line(3, "\"testStepArtifact\":{\"testStepId\":\"0\",\"measurement\":{\"name\":\"d\",\"value\":null}}") + stepEnd + runEnd
        << "a measurement without a name and a value" << true;
    QTest::newRow("a diagnosis without a message")
        << head + line(3, "\"testStepArtifact\":{\"testStepId\":\"0\",\"diagnosis\":{\"verdict\":\"a-pass\",\"type\":\"PASS\"}}") + stepEnd
               + runEnd
        << "a diagnosis without a message" << false;
    QTest::newRow("no run end")
        << head + line(3, "\"testStepArtifact\":{\"testStepId\":\"0\",\"log\":{\"severity\":\"INFO\",\"message\":\"m\"}}") + stepEnd
        << "no testRunEnd" << false;
    QTest::newRow("a step never ended")
        << head + line(3, "\"testStepArtifact\":{\"testStepId\":\"0\",\"log\":{\"severity\":\"INFO\",\"message\":\"m\"}}")
               + line(4, "\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"PASS\"}}")
        << "the run ends while step 0 is open" << false;
    // The head ends with 2 and the next line has 4, so 3 is missing. The content of each line is
    // good, and nothing but the numbering can be refused.
    QTest::newRow("a sequence number skipped")
        << head + line(4, "\"testStepArtifact\":{\"testStepId\":\"0\",\"testStepEnd\":{\"status\":\"COMPLETE\"}}") + runEnd
        << "sequenceNumber is not 3" << false;
    QTest::newRow("a status OCP does not have")
        << head + line(3, "\"testStepArtifact\":{\"testStepId\":\"0\",\"testStepEnd\":{\"status\":\"SKIPPED\"}}")
               + line(4, "\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"PASS\"}}")
        << "testStepEnd without a known status" << true;
}

void PlanRecordsTest::checksCatchBrokenRecords()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QFETCH(bool, schemaRefuses);
    const OcpRun run = OcpRun::parse(text);
    QVERIFY2(run.problems.join('\n').contains(problem), qPrintable(run.problems.join('\n')));
    // The schema check reads a file, so the text that was parsed from memory above is written out
    // for it.
    const QString path = dir.filePath("broken.jsonl");
    QVERIFY(writeFile(path, text));
    // Compared in both directions: the schema must refuse where the row says so and must find
    // nothing where it does not. The second part shows why the other check is needed.
    QCOMPARE(!RecordCheck::schemaProblems(path).isEmpty(), schemaRefuses);
    // The facts a record must carry are missing here.
    QVERIFY(RecordCheck::factProblems(run).join('\n').contains("testRunStart.metadata.station is not a text"));
}

QTEST_GUILESS_MAIN(PlanRecordsTest)
#include "tst_planrecords.moc"
