// Verdicts a production line acts on: the plan/module cases that once gave a
// false PASS, a FAIL on values the module never reported, or answers
// credited to the wrong step, each with the verdict and exit code it must
// give; and the plan's own exchanges (retry, the upgrade step) run in-process.
#include "cliprocess.h"
#include "jitterrelay.h"
#include "ser2netprocess.h"
#include "simprocess.h"

#include "plan/planreader.h"
#include "plan/planrunner.h"
#include "session/modulesession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Both paths come from compile definitions and must expand to string literals, or QStringLiteral
// does not compile.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

// Gives every step the same limits but a name of its own, "range 1" up to "range 30" for 30 steps,
// so a failing step can be told apart in the output.
QByteArray repeatedRanging(int steps)
{
    QByteArray plan = "plan: repeated ranging\nsteps:\n";
    for (int i = 1; i <= steps; ++i)
        plan += "  - name: range " + QByteArray::number(i) + "\n    command: range\n"
                "    expect: {distance1_m: 300, distance2_m: 1250}\n";
    return plan;
}

// The limits apply to each reading of the continuous run, so one shot without a value is enough to
// fail the only step.
const QByteArray EveryReading = "plan: every reading\nsteps:\n  - name: board\n    command: range-continuous 5\n"
                                "    for: 3\n    expect: {distance1_m: [299, 301]}\n";
// The selfcheck comes first because its frame occurs nowhere else in the plan: verdictsAgree()
// finds it in the simulator's trace and looks at the frame just before it.
const QByteArray SelfCheckThenRange = "plan: check and range\nsteps:\n  - name: check\n    command: selfcheck\n"
                                      "    expect: {value: 0}\n  - name: board\n    command: range\n"
                                      "    expect: {distance1_m: 300}\n";
const QByteArray OneRange = "plan: one range\nsteps:\n  - name: board\n    command: range\n"
                            "    expect: {distance1_m: 300}\n";

// Runs corvane-cli to range continuously and kills it mid-run: the module
// is left ranging with emission, as after a crash.
bool leaveRanging(const QString &port)
{
    QProcess cli;
    cli.start(Cli, { "--port", port, "range-continuous", "5", "--for", "30" });
    if (!cli.waitForStarted())
        return false;
    QByteArray out;
    // Waits at most 100 times 100 ms, about 10 s. The output is gathered in one buffer because
    // "answer " may arrive split over two reads.
    for (int i = 0; i < 100 && !out.contains("answer "); ++i) {
        cli.waitForReadyRead(100);
        out += cli.readAllStandardOutput();
    }
    // kill() gives the process no chance to send a stop. Waiting for its end matters too: the next
    // run opens the same port.
    cli.kill();
    cli.waitForFinished(5000);
    // False means that no answer was seen, so the module may never have started ranging and the
    // caller's test must not go on.
    return out.contains("answer ");
}

// A short write counts as failure. The file is flushed and closed when the function returns,
// before another process reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A plan run in this process, on a session of its own opened on device.
struct InProcessRun
{
    // Declared before runner so that it is destroyed after it: the runner works on this session.
    ModuleSession session;
    std::unique_ptr<PlanRunner> runner;

    // True means only that the runner finished in time, whatever the verdict; callers read that
    // from runner, which stays alive for it. When the device does not open, runner stays null.
    bool run(const QString &device, const TestPlan &plan, int timeoutMs)
    {
        session.setWaitsForReturn(false);
        // wait() counts only signals that arrive after it is called, so this relies on opened
        // coming from the event loop and not from inside open(). The same holds for finished and
        // start() below.
        QSignalSpy opened(&session, &ModuleSession::opened);
        session.open(device, 115200);
        if (!opened.wait(5000))
            return false;
        runner.reset(new PlanRunner(session, plan));
        QSignalSpy finished(runner.get(), &PlanRunner::finished);
        runner->start();
        return finished.wait(timeoutMs);
    }
};

// Splits at single spaces, so "range-continuous 5" becomes two words and a double space would add
// an empty one. The words must be valid, as the parse result is not passed on.
ModuleCommand command(const QString &words)
{
    ModuleCommand c;
    QString error;
    ModuleCommand::parse(words.split(QLatin1Char(' ')), false, c, error);
    return c;
}

} // namespace

// Each row starts a simulator of its own, so no module state carries over from one row to the
// next. Qt Test pairs every function ending in _data with the test of the same name and runs that
// test once per row.
class PlanVerdictsTest : public QObject
{
    Q_OBJECT
private slots:
    void verdictsAgree_data();
    void verdictsAgree();
    void damagedAnswerIsRetriedOrAnError_data();
    void damagedAnswerIsRetriedOrAnError();
    void upgradeStepSendsTheImage_data();
    void upgradeStepSendsTheImage();
    void abortedUpgradeSendsNoMore();
};

void PlanVerdictsTest::verdictsAgree_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<QString>("link");     // "pty", or "tcp-jitter": raw TCP through ser2net, 0-150 ms per chunk
    QTest::addColumn<bool>("leftRanging"); // a killed run left the module ranging
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("passedSteps");
    // Left empty when the row expects no failing step; the text is then not looked for.
    QTest::addColumn<QString>("reason"); // in the failing step's line

    QTest::newRow("every reading, none missed") << EveryReading << QStringList { "--scene", "300" } << "pty" << false
                                                << 0 << "PASS" << 1 << "";
    // The reason is cut off before the count of readings, which depends on how many shots fit into
    // the run. The shots that did give 300 must not turn the step into a PASS.
    QTest::newRow("every reading, every 2nd shot missed")
        << EveryReading << QStringList { "--scene", "300", "--miss", "2" } << "pty" << false << 1 << "FAIL" << 0
        << "distance1_m no value in ";
    QTest::newRow("split answers, local pty") << repeatedRanging(30)
                                              << QStringList { "--scene", "300,1250", "--split-answers" } << "pty"
                                              << false << 0 << "PASS" << 30 << "";
    QTest::newRow("split answers, tcp with jitter") << repeatedRanging(30)
                                                    << QStringList { "--scene", "300,1250", "--split-answers" }
                                                    << "tcp-jitter" << false << 0 << "PASS" << 30 << "";
    QTest::newRow("module left ranging by a killed run") << SelfCheckThenRange << QStringList { "--scene", "300" }
                                                         << "pty" << true << 0 << "PASS" << 2 << "";
    // The stop before the plan takes the first answer; the range's is the second.
    QTest::newRow("one corrupt frame, repeated") << OneRange << QStringList { "--scene", "300", "--corrupt-check", "2" }
                                                 << "pty" << false << 0 << "PASS" << 1 << "";
    // With every frame damaged the repeat is used up as well. No reading could be judged, so this
    // is ERROR with exit code 5 and not FAIL with 1.
    QTest::newRow("every frame corrupt") << OneRange << QStringList { "--scene", "300", "--corrupt-check", "1" } << "pty"
                                         << false << 5 << "ERROR" << 0 << "answer damaged on the line (2 attempts)";
}

// Runs the real command line tool and checks that its exit code, last output line, record file
// name and step lines all tell the same result, then checks in the simulator's trace what the
// module was sent.
void PlanVerdictsTest::verdictsAgree()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, simExtra);
    QFETCH(QString, link);
    QFETCH(bool, leftRanging);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(int, passedSteps);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString planPath = dir.filePath("plan.yaml");
    QVERIFY(writeFile(planPath, plan));
    // A directory apart from the plan file, so that the record is the only thing counted in it.
    QVERIFY(QDir(dir.path()).mkdir("records"));
    SimProcess sim;
    QVERIFY(sim.start(Sim, QStringList { "--drift", "0", "--seed", "11" } + simExtra));
    QString port = sim.devicePath();
    // Declared after sim, so the relay goes first, then ser2net, and the simulator whose device
    // they lead to goes last.
    Ser2netProcess ser2net;
    std::unique_ptr<JitterRelay> relay;
    // The tool then talks to the relay, the relay to ser2net's raw port, and ser2net to the
    // simulator's device. On "pty" rows the relay stays null and the tool opens the device itself.
    if (link == QLatin1String("tcp-jitter")) {
        QVERIFY(ser2net.start(sim.devicePath()));
        relay.reset(new JitterRelay(ser2net.rawPort(), 150, 5));
        port = relay->name(QStringLiteral("tcp"));
    }
    if (leftRanging)
        QVERIFY(leaveRanging(port));

    const CliResult result = runCliProcess(Cli, { "--port", port, "test", planPath, "--serial", "V1",
                                                  "--records", dir.filePath("records") },
                                           120000);
    const QStringList lines = result.outLines();
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    QVERIFY2(lines.last().startsWith(QStringLiteral("verdict %1").arg(verdict)), qPrintable(result.out));
    // Exactly one record is expected for every verdict, ERROR included, with a name such as ending
    // in "_PASS.jsonl".
    const QStringList records = QDir(dir.filePath("records")).entryList({ "*.jsonl" });
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().endsWith(QStringLiteral("_%1.jsonl").arg(verdict)), qPrintable(records.first()));
    // Counts only lines that start with "step ", so the closing verdict line does not add one.
    int passed = 0;
    for (const QString &line : lines)
        passed += line.startsWith(QLatin1String("step ")) && line.contains(QLatin1String(": PASS"));
    QVERIFY2(passed == passedSteps, qPrintable(result.out));
    if (!reason.isEmpty())
        QVERIFY2(result.out.contains(reason), qPrintable(result.out));
    // Stopped before the trace is read, so that it can no longer grow.
    sim.stop();
    const QStringList received = moduleReceived(sim.trace());
    // The killed run's frames stand first in the trace, so index 0 says nothing about this run.
    if (leftRanging) {
        // The stop went out before the plan's first command.
        const int check = received.indexOf(QStringLiteral("55 01 00 00 54"));
        // check > 0 covers both a missing selfcheck (-1) and one with nothing before it, and keeps
        // at(check - 1) in range.
        QVERIFY2(check > 0 && received.at(check - 1) == QLatin1String("55 08 00 00 5D"), qPrintable(received.join(", ")));
    } else {
        // value(0) gives an empty string when nothing was received, so the comparison fails
        // instead of reading past the end.
        QCOMPARE(received.value(0), QStringLiteral("55 08 00 00 5D"));
    }
}

// The simulator damages every second answer: the stop takes the first, the range gets the damaged
// second, and a repeat gets the good third. So retry 0 ends after one attempt, while retry 2 still
// needs only two because the first good answer ends the step.
void PlanVerdictsTest::damagedAnswerIsRetriedOrAnError_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<PlanRunner::Outcome>("outcome");
    QTest::addColumn<PlanRunner::Problem>("problem");
    QTest::addColumn<int>("attempts");

    QTest::newRow("retry not given") << -1 << PlanRunner::Outcome::Pass << PlanRunner::Problem::None << 2;
    QTest::newRow("retry: 0") << 0 << PlanRunner::Outcome::Error << PlanRunner::Problem::Damaged << 1;
    QTest::newRow("retry: 2") << 2 << PlanRunner::Outcome::Pass << PlanRunner::Problem::None << 2;
}

void PlanVerdictsTest::damagedAnswerIsRetriedOrAnError()
{
    QFETCH(int, retry);
    QFETCH(PlanRunner::Outcome, outcome);
    QFETCH(PlanRunner::Problem, problem);
    QFETCH(int, attempts);

    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--scene", "300", "--corrupt-check", "2" }));
    TestPlan plan;
    QString error;
    QVERIFY2(PlanReader::readText(OneRange, "plan.yaml", plan, error), qPrintable(error));
    // Replaces whatever the reader set, so the first row runs with -1 itself.
    plan.retry = retry;
    InProcessRun run;
    QVERIFY(run.run(sim.devicePath(), plan, 10000));
    const PlanRunner::StepResult result = run.runner->results().first();
    QVERIFY2(result.outcome == outcome, qPrintable(result.reason));
    QCOMPARE(result.problem, problem);
    QCOMPARE(result.attempts, attempts);
    QVERIFY(result.ms > 0);
    // A damaged answer must be reported as such and not as a wrong distance; after a repeat, the
    // value must be the 300 of the good answer.
    if (problem == PlanRunner::Problem::Damaged)
        QCOMPARE(result.reason, QStringLiteral("answer damaged on the line"));
    else
        QCOMPARE(*result.measurements.first().value, 300.0);
}

void PlanVerdictsTest::upgradeStepSendsTheImage_data()
{
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<PlanRunner::Outcome>("outcome");
    QTest::addColumn<QString>("reason");

    QTest::newRow("complete transfer") << QStringList() << PlanRunner::Outcome::Pass << "";
    QTest::newRow("cancelled by the module") << QStringList { "--cancel-at", "1" } << PlanRunner::Outcome::Error
                                             << "upgrade cancelled by the module";
}

void PlanVerdictsTest::upgradeStepSendsTheImage()
{
    QFETCH(QStringList, simExtra);
    QFETCH(PlanRunner::Outcome, outcome);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString image = dir.filePath("vantor-2.1.bin");
    // As 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so a byte value
    // altered on the way shows up in the comparison.
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += char(i * 7);
    QVERIFY(writeFile(image, bytes));
    // The stored image has the same file name as the source, so it needs a directory of its own;
    // otherwise the test could read back its own input.
    QVERIFY(QDir(dir.path()).mkdir("stored"));
    SimProcess sim;
    QVERIFY(sim.start(Sim, QStringList { "--drift", "0", "--scene", "300", "--firmware-dir", dir.filePath("stored") }
                               + simExtra));

    TestPlan plan;
    plan.name = QStringLiteral("upgrade and range");
    PlanStep upgrade;
    upgrade.name = QStringLiteral("firmware");
    upgrade.upgradeFile = image;
    // Follows the upgrade to show that ordinary commands work again on the same open session.
    PlanStep range;
    range.name = QStringLiteral("board");
    range.command = command(QStringLiteral("range"));
    range.expectations.append(Expectation { QStringLiteral("distance1_m"), Expectation::Statistic::Each,
                                            Limit { Limit::Kind::Equal, 300, 300 } });
    plan.steps = { upgrade, range };

    InProcessRun run;
    QVERIFY(run.run(sim.devicePath(), plan, 60000));
    const PlanRunner &runner = *run.runner;
    const PlanRunner::StepResult result = runner.results().first();
    QVERIFY2(result.outcome == outcome, qPrintable(result.reason));
    QCOMPARE(result.reason, reason);
    if (outcome == PlanRunner::Outcome::Pass) {
        // The image arrived whole, and the module answers on the same link after it.
        QFile stored(QDir(dir.filePath("stored")).filePath("vantor-2.1.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        QCOMPARE(runner.results().at(1).outcome, PlanRunner::Outcome::Pass);
        QCOMPARE(runner.verdict(), PlanRunner::Outcome::Pass);
    } else {
        // The upgrade's error decides the whole plan; the range step's own result is not checked
        // here.
        QCOMPARE(runner.verdict(), PlanRunner::Outcome::Error);
    }
}

// Drives the session directly, since InProcessRun::run() returns only once the plan has finished
// or timed out, and the abort has to fall in between.
void PlanVerdictsTest::abortedUpgradeSendsNoMore()
{
    QTemporaryDir dir;
    const QString image = dir.filePath("vantor-2.1.bin");
    QVERIFY(writeFile(image, QByteArray(3000, 'x')));
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--firmware-dir", dir.path() }));
    TestPlan plan;
    PlanStep upgrade;
    upgrade.name = QStringLiteral("firmware");
    upgrade.upgradeFile = image;
    plan.steps = { upgrade };
    ModuleSession session;
    session.setWaitsForReturn(false);
    QSignalSpy opened(&session, &ModuleSession::opened);
    session.open(sim.devicePath(), 115200);
    QVERIFY(opened.wait(5000));
    PlanRunner runner(session, plan);
    // Set up before start(), so it counts the runner's blocks from the very first one.
    QSignalSpy sent(&session, &ModuleSession::blockSent);
    runner.start();
    // The stop before the plan, then the upgrade request: the operator
    // aborts within the second before the follow-up.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 5000);
    runner.abort(QStringLiteral("the operator aborted the test"));
    // Read without returning to the event loop, so abort() must have recorded the step's result by
    // the time it returns.
    QCOMPARE(runner.results().first().problem, PlanRunner::Problem::Aborted);
    // Longer than the second before the follow-up, with the event loop running, so a timer left
    // pending would fire and raise the count to 3.
    QTest::qWait(1500);
    QCOMPARE(sent.size(), 2);
    sim.stop();
    // Shows that the request did reach the module; without this, the next check would also pass on
    // an empty trace.
    QVERIFY2(sim.trace().contains(QLatin1String("rx AA 55 04 70")), qPrintable(sim.trace()));
    QVERIFY2(!sim.trace().contains(QLatin1String("rx 32 0A")), qPrintable(sim.trace()));
}

// Supplies the event loop that the signal spies need, without a display.
QTEST_GUILESS_MAIN(PlanVerdictsTest)
#include "tst_planverdicts.moc"
