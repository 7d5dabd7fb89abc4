/*
 * Ties one plan runner to the sinks a run is written to and carries a single ending to them. Step
 * signals of the runner go first to the sinks that began and then out as signals of the run
 * itself. Whether the run ends by verdict, by cancel or before it started, the path leads through
 * endSinks(), which acts once and settles the verdict in two rounds, stage() and then commit().
 * The order of calls is addSink(), check(), begin(), then start() or notStarted().
 */
#include "planrun.h"

#include <QDateTime>

PlanRun::PlanRun(ModuleSession &session, const TestPlan &plan, const RunInfo &info, QObject *parent)
    : QObject(parent), planRunner(session, plan), runInfo(info)
{
    connect(&planRunner, &PlanRunner::stepStarted, this, &PlanRun::onStepStarted);
    connect(&planRunner, &PlanRunner::stepEnded, this, &PlanRun::onStepEnded);
    connect(&planRunner, &PlanRunner::finished, this, &PlanRun::onRunnerFinished);
}

PlanRun::~PlanRun() = default;

void PlanRun::addSink(std::unique_ptr<RunSink> sink)
{
    sinks.push_back(std::move(sink));
}

bool PlanRun::check(QString *why)
{
    for (const auto &sink : sinks) {
        if (!sink->check(runInfo, plan(), why))
            return false;
    }
    return true;
}

bool PlanRun::begin(QString *why)
{
    if (!runInfo.start.isValid())
        runInfo.start = QDateTime::currentDateTimeUtc();
    QString problem;
    // The loop goes on after a sink has failed, but the first reason is the one kept. begun holds
    // plain pointers to what sinks owns, so a sink that did not begin is told neither of steps nor
    // of the end.
    for (const auto &sink : sinks) {
        if (sink->begin(runInfo, plan()))
            begun.push_back(sink.get());
        else if (problem.isEmpty())
            problem = sink->errorText();
    }
    if (problem.isEmpty())
        return true;
    if (why)
        *why = problem;
    // The sinks that began say that the run did not start.
    RunEnding ending;
    ending.kind = RunEnding::Kind::NotStarted;
    ending.reason = problem;
    endSinks(ending, false);
    return false;
}

void PlanRun::start()
{
    if (ended || started)
        return;
    started = true;
    planRunner.start();
}

void PlanRun::confirm()
{
    planRunner.confirm();
}

void PlanRun::cancel(const QString &reason)
{
    if (ended)
        return;
    // Kept before abort(), which can finish the run at once and so reach onRunnerFinished() before
    // it returns.
    cancelReason = reason;
    if (planRunner.isRunning()) {
        planRunner.abort(reason);
        return;
    }
    RunEnding ending;
    ending.kind = RunEnding::Kind::Cancelled;
    ending.reason = reason;
    endSinks(ending);
}

void PlanRun::notStarted(const QString &reason)
{
    if (ended || started)
        return;
    RunEnding ending;
    ending.kind = RunEnding::Kind::NotStarted;
    ending.reason = reason;
    endSinks(ending);
}

void PlanRun::onStepStarted(int index)
{
    for (RunSink *sink : begun)
        sink->stepStarted(index);
    emit stepStarted(index);
}

void PlanRun::onStepEnded(int index, const PlanRunner::StepResult &result)
{
    for (RunSink *sink : begun)
        sink->stepEnded(index, result);
    emit stepEnded(index, result);
}

void PlanRun::onRunnerFinished(PlanRunner::Outcome verdict)
{
    RunEnding ending;
    if (planRunner.wasAborted()) {
        ending.kind = RunEnding::Kind::Cancelled;
        ending.reason = cancelReason;
    } else {
        ending.verdict = verdict;
    }
    endSinks(ending);
}

QString PlanRun::sinkProblem() const
{
    for (RunSink *sink : begun) {
        if (sink->failed())
            return sink->errorText();
    }
    return QString();
}

void PlanRun::endSinks(RunEnding ending, bool announce)
{
    if (ended)
        return;
    ended = true;
    runInfo.end = QDateTime::currentDateTimeUtc();
    if (ending.kind != RunEnding::Kind::Judged)
        ending.verdict = PlanRunner::Outcome::Error;
    auto toError = [&ending](const QString &why) {
        ending.verdict = PlanRunner::Outcome::Error;
        if (ending.reason.isEmpty())
            ending.reason = why;
    };
    // A line that could not be written during the run already makes it ERROR.
    if (!sinkProblem().isEmpty())
        toError(sinkProblem());
    bool staged = true;
    // stage() stands left of the && so that a sink is staged even after an earlier one failed.
    for (RunSink *sink : begun)
        staged = sink->stage(runInfo, ending) && staged;
    if (!staged && ending.verdict != PlanRunner::Outcome::Error) {
        toError(sinkProblem());
        for (RunSink *sink : begun)
            sink->stage(runInfo, ending);
    }
    // The sinks are made final last one first (a sink whose commit can fail,
    // a database, is added last); one that cannot be has the others staged
    // again as ERROR before they are.
    for (size_t i = begun.size(); i-- > 0;) {
        // With three sinks, a failed commit of sink 2 turns the verdict to ERROR and stages 0 and
        // 1 again before their own commit. Once the verdict is ERROR, a further failure cannot
        // change it and nothing is staged again.
        if (begun[i]->commit() || ending.verdict == PlanRunner::Outcome::Error)
            continue;
        toError(begun[i]->errorText());
        for (size_t j = 0; j < i; ++j)
            begun[j]->stage(runInfo, ending);
    }
    if (ending.reason.isEmpty())
        ending.reason = sinkProblem();
    runEnding = ending;
    if (announce)
        emit finished(runEnding);
}
