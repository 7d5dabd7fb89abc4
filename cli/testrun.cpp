/*
 * Carries one plan run from the request to a single exit code. The constructor ties the session,
 * the run and its sinks together by signals; start() checks the plan and begins the record before
 * it opens the port, and the session's opened signal then starts the run. Steps and prompts arrive
 * as signals and are printed as they come. runEnded() turns the ending into a code and a message,
 * and finish() reports them once, also for a plan refused before the port was opened.
 */
#include "testrun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "portwait.h"

#include "history/historysink.h"
#include "plan/junitreport.h"
#include "plan/runrecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <unistd.h>

namespace {

// Twelve significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. A missing value becomes
// a word here and null in the JSON form.
QString valueText(const Measurement &m)
{
    return m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("none");
}

QJsonObject measurementJson(const Measurement &m)
{
    return { { QStringLiteral("name"), m.expectation.name() },
             { QStringLiteral("value"), m.value ? QJsonValue(*m.value) : QJsonValue() },
             { QStringLiteral("limit"), m.expectation.limit.text() },
             { QStringLiteral("passed"), m.passed } };
}

RunInfo runInfoOf(const CliRequest &req)
{
    RunInfo info;
    info.serial = req.serial;
    info.station = req.station.station;
    info.line = req.station.line;
    info.fixture = req.station.fixture;
    info.socket = req.socketName;
    info.operatorName = req.operatorName;
    info.port = req.portName;
    info.baud = req.baudRate;
    info.commandLine = req.commandLine;
    // Worked out from the records folder while the TestRun is being constructed, before this run
    // has begun a record of its own.
    info.attempt = RunRecord::attemptOf(req.recordsFolder, req.serial, req.plan.name, info.station);
    return info;
}

} // namespace

TestRun::TestRun(const CliRequest &request, CliOutput &output, HistoryService *history, QObject *parent)
    : QObject(parent), req(request), out(output)
{
    run = std::make_unique<PlanRun>(session, req.plan, runInfoOf(req));
    auto recordSink = std::make_unique<RunRecord>(req.recordsFolder);
    // Taken before the pointer is moved into the run. The run owns the sink from then on, so
    // record is valid for as long as run is.
    record = recordSink.get();
    if (history) {
        // Added first, so committed last: it hands over the run's final
        // verdict and the record's final name, and its commit never fails.
        const RunRecord *kept = record;
        auto sink = std::make_unique<HistorySink>(*history, [kept]() { return kept->path(); });
        // Before anything is sent: a unit with too many failed attempts is refused.
        sink->checkRetests();
        run->addSink(std::move(sink));
    }
    run->addSink(std::move(recordSink));
    if (!req.junitPath.isEmpty())
        run->addSink(std::make_unique<JunitReport>(req.junitPath));
    run->runner().setAnswerTimeoutMs(req.timeoutMs);
    session.setWaitsForReturn(false);
    // The run waits for the port. A failed open is handed to the run as well, so that it ends
    // through runEnded() like the others.
    connect(&session, &ModuleSession::opened, run.get(), &PlanRun::start);
    PortWait::nameSharers(session, out);
    connect(&session, &ModuleSession::openFailed, run.get(), &PlanRun::notStarted);
    connect(&run->runner(), &PlanRunner::frameSent, this, [this](const QByteArray &frame, const QString &meaning) {
        const QString bytes = CliOutput::hex(frame);
        out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
                 QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
    });
    connect(&run->runner(), &PlanRunner::promptShown, this, &TestRun::prompt);
    connect(run.get(), &PlanRun::stepEnded, this, &TestRun::stepEnded);
    connect(run.get(), &PlanRun::finished, this, &TestRun::runEnded);
}

TestRun::~TestRun() = default;

// A pipe, a file or a closed input counts as no terminal.
bool TestRun::inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

// The port is opened last, which is what makes "nothing was sent" true for each refusal above it.
// A refusal emits finished before start() returns.
void TestRun::start()
{
    // Checked up front, so that a plan does not stop halfway at a prompt nobody can answer.
    if (req.plan.hasPrompts() && !req.confirmPrompts && !inputIsTerminal()) {
        finish(CliExit::Usage, QStringLiteral("the plan has prompts and standard input is no terminal: "
                                              "give --yes to confirm them; nothing was sent"));
        return;
    }
    QString why;
    // The copy is completed from the plan and set back before check() and begin(), so both see the
    // full facts.
    RunInfo info = run->info();
    if (!RunFacts::describePlan(info, req.plan, &why)) {
        finish(CliExit::Usage, why + QStringLiteral("; nothing was sent"));
        return;
    }
    run->setInfo(info);
    if (!run->check(&why)) {
        finish(CliExit::Usage, why + QStringLiteral("; nothing was sent"));
        return;
    }
    if (!run->begin(&why)) {
        finish(CliExit::RecordFailed, why + QStringLiteral("; nothing was sent"));
        return;
    }
    // Printed before the port is opened, so the path is known even if the open fails.
    out.line(QStringLiteral("record"), QStringLiteral("record %1").arg(record->path()),
             QJsonObject { { QStringLiteral("path"), record->path() } });
    session.open(req.portName, req.baudRate);
}

void TestRun::prompt(int index, const QString &text)
{
    const QString step = req.plan.steps.at(index).name;
    QJsonObject object { { QStringLiteral("step"), step }, { QStringLiteral("text"), text },
                         { QStringLiteral("confirmed"), req.confirmPrompts } };
    if (req.confirmPrompts) {
        out.line(QStringLiteral("prompt"), QStringLiteral("prompt (%1): %2 [confirmed by --yes]").arg(step, text), object);
        run->confirm();
        return;
    }
    out.line(QStringLiteral("prompt"), QStringLiteral("prompt (%1): %2 [press Enter]").arg(step, text), object);
    // Made at the first prompt and used again for later ones. It is enabled only while a prompt
    // waits, so nothing is read from standard input between prompts.
    if (!enter) {
        enter = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(enter, &QSocketNotifier::activated, this, &TestRun::readEnter);
    }
    enter->setEnabled(true);
}

// Runs when input is ready, so read() takes what is there without holding up the event loop. Input
// without a line feed is dropped and the wait goes on: "ab" changes nothing, a following "\n"
// confirms.
void TestRun::readEnter()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input the notifier would fire again and again, so it is turned off before the
        // cancel.
        enter->setEnabled(false);
        run->cancel(QStringLiteral("standard input closed at a prompt"));
        return;
    }
    if (QByteArray(buffer, int(n)).contains('\n')) {
        // Turned off before confirm(), because the next prompt may be shown from within that call
        // and turn it on again; in the other order that prompt would never see Enter.
        enter->setEnabled(false);
        run->confirm();
    }
}

void TestRun::stepEnded(int index, const PlanRunner::StepResult &result)
{
    const QString name = req.plan.steps.at(index).name;
    const QString outcome = PlanRunner::outcomeName(result.outcome);
    QJsonArray measured;
    QStringList values;
    for (const Measurement &m : result.measurements) {
        measured.append(measurementJson(m));
        values << QStringLiteral("%1 %2").arg(m.expectation.name(), valueText(m));
    }
    // The index counts from 0, so index 2 is printed as step 3. Name and outcome go into one arg()
    // call, so that a "%3" inside a step's name is not replaced.
    QString words = QStringLiteral("step %1 '%2': %3").arg(index + 1).arg(name, outcome);
    // A reason takes the place of the values in the words; the JSON object carries both.
    if (!result.reason.isEmpty())
        words += QStringLiteral(": ") + result.reason;
    else if (!values.isEmpty())
        words += QStringLiteral(" (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
    out.line(QStringLiteral("step"), words,
             QJsonObject { { QStringLiteral("step"), name }, { QStringLiteral("outcome"), outcome },
                           { QStringLiteral("reason"), result.reason }, { QStringLiteral("measurements"), measured } });
}

// The order sets the precedence: a cancel first, then a run that did not start, then a sink's
// problem, and the verdict last. A run that passed but whose record could not be kept therefore
// ends with RecordFailed, not Success.
int TestRun::exitCodeFor(const RunEnding &ending) const
{
    if (ending.kind == RunEnding::Kind::Cancelled)
        return CliExit::OperatorCancelled;
    if (ending.kind == RunEnding::Kind::NotStarted)
        return run->sinkProblem().isEmpty() ? CliExit::PortNotOpened : CliExit::RecordFailed;
    if (!run->sinkProblem().isEmpty())
        return CliExit::RecordFailed;
    if (ending.verdict == PlanRunner::Outcome::Pass)
        return CliExit::Success;
    if (ending.verdict == PlanRunner::Outcome::Fail)
        return CliExit::TestFailed;
    // Reached for a verdict that is neither Pass nor Fail. The runner's first problem picks the
    // code, and a problem without a case of its own counts as NoAnswer.
    switch (run->runner().firstProblem()) {
    case PlanRunner::Problem::BadAnswer:
    case PlanRunner::Problem::Damaged:
        return CliExit::BadAnswer;
    case PlanRunner::Problem::PortLost:
        return CliExit::PortLost;
    case PlanRunner::Problem::Aborted:
        return CliExit::OperatorCancelled;
    case PlanRunner::Problem::Shared:
        return CliExit::Shared;
    default:
        break;
    }
    return CliExit::NoAnswer;
}

void TestRun::runEnded(const RunEnding &ending)
{
    // Asked before close(), so the answer describes the module as the run left it.
    mayBeActive = session.moduleMayBeActive();
    session.close();
    const int exit = exitCodeFor(ending);
    QString message;
    // A sink's problem is told first, even for a cancelled run, whose code is still
    // OperatorCancelled. A plain Fail leaves the message empty, since the step and verdict lines
    // have told it.
    if (!run->sinkProblem().isEmpty())
        message = run->sinkProblem();
    else if (ending.kind == RunEnding::Kind::Cancelled)
        message = QStringLiteral("cancelled: the record %1 ends as cancelled").arg(record->path());
    else if (ending.kind == RunEnding::Kind::NotStarted)
        message = ending.reason;
    else if (exit == CliExit::PortLost && mayBeActive)
        // The step's reason said why; this names the command.
        message = QStringLiteral("to stop the module once the port is back: corvane-cli --port %1 stop")
                          .arg(req.portName);
    // Cancelled and unstarted runs get no verdict line. The exit value can differ from the
    // verdict, as when a sink had a problem.
    if (ending.kind == RunEnding::Kind::Judged) {
        const QString name = PlanRunner::outcomeName(ending.verdict);
        out.line(QStringLiteral("verdict"), QStringLiteral("verdict %1 (record %2)").arg(name, record->path()),
                 QJsonObject { { QStringLiteral("verdict"), name }, { QStringLiteral("record"), record->path() },
                               { QStringLiteral("exit"), exit } });
    }
    finish(exit, message);
}

void TestRun::interrupt()
{
    if (done)
        return;
    // A run that is under way keeps its session open, because cancel() still has to stop the
    // ranging over it.
    if (!run->isRunning())
        // Still opening: nothing was sent.
        session.close();
    run->cancel(QStringLiteral("cancelled by the operator"));
}

void TestRun::finish(int exitCode, const QString &message)
{
    if (done)
        return;
    // Set together with the code before finished is emitted, so receivers can read both, and a
    // second ending is ignored.
    done = true;
    code = exitCode;
    if (enter)
        enter->setEnabled(false);
    if (!message.isEmpty())
        out.error(message);
    emit finished(code);
}
