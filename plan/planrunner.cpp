#include "planrunner.h"

#include "protocol/commandframes.h"
#include "session/modulesession.h"

namespace {

QString seconds(int ms)
{
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'g', 6);
}

// The stop's answer: a 0x55 answer without a distance and without emission
// (ranging and designation answers both carry the emission bit).
bool isStopAnswer(const DecodedAnswer &answer)
{
    return answer.kind == DecodedAnswer::Answer55 && (answer.status & 0x87) == 0;
}

QString measuredText(const Measurement &m)
{
    return m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("no value");
}

} // namespace

PlanRunner::PlanRunner(ModuleSession &moduleSession, const TestPlan &plan, QObject *parent)
    : QObject(parent), session(moduleSession), testPlan(plan), stepResults(plan.steps.size())
{
    qRegisterMetaType<PlanRunner::StepResult>();
    deadline.setSingleShot(true);
    quiet.setSingleShot(true);
    quiet.setInterval(SettleMs);
    connect(&deadline, &QTimer::timeout, this, &PlanRunner::onDeadline);
    connect(&quiet, &QTimer::timeout, this, &PlanRunner::judgeStep);
    connect(&session, &ModuleSession::settled, this, &PlanRunner::take);
    connect(&session, &ModuleSession::lost, this, &PlanRunner::portGone);
    connect(&session, &ModuleSession::sendFailed, this, &PlanRunner::portGone);
    connect(&session, &ModuleSession::allWritten, this, [this] {
        if (phase == Phase::Aborting)
            finish();
    });
}

void PlanRunner::start()
{
    if (phase != Phase::Idle)
        return;
    if (testPlan.steps.isEmpty()) {
        finish();
        return;
    }
    startStep(0);
}

void PlanRunner::startStep(int index)
{
    current = index;
    taken.clear();
    droppedSeen = false;
    otherSeen = false;
    emit stepStarted(index);
    const PlanStep &step = testPlan.steps.at(index);
    if (!step.prompt.isEmpty()) {
        phase = Phase::Prompting;
        emit promptShown(index, step.prompt);
        return;
    }
    sendCommand();
}

void PlanRunner::confirm()
{
    if (phase == Phase::Prompting)
        sendCommand();
}

void PlanRunner::sendCommand()
{
    const PlanStep &step = testPlan.steps.at(current);
    phase = step.isRun() ? Phase::Running : Phase::Waiting;
    session.resetShared();
    deadline.start(step.isRun() ? step.forMs : answerMs);
    send(step.command.frame, step.command.meaning);
}

void PlanRunner::send(const QByteArray &frame, const QString &meaning)
{
    emit frameSent(frame, meaning);
    session.send(frame);
}

void PlanRunner::take(const QVector<ReadingSource::Event> &events)
{
    if (phase != Phase::Waiting && phase != Phase::Settling && phase != Phase::Running && phase != Phase::Stopping)
        return;
    const PlanStep &step = testPlan.steps.at(current);
    for (const ReadingSource::Event &event : events) {
        if (event.decoded.type == AnswerEvent::Dropped) {
            if (event.decoded.layout == FrameLayout::Answer55 || event.decoded.layout == FrameLayout::AnswerAA)
                droppedSeen = true;
            continue;
        }
        const DecodedAnswer &answer = event.decoded.answer;
        switch (phase) {
        case Phase::Waiting:
            if (ModuleCommand::fits(step.command.awaited, answer)) {
                taken.append(event.reading);
                phase = Phase::Settling;
            } else {
                otherSeen = true;
            }
            break;
        case Phase::Settling:
        case Phase::Running:
            taken.append(event.reading);
            break;
        case Phase::Stopping:
            if (isStopAnswer(answer)) {
                deadline.stop();
                judgeStep();
                return;
            }
            break;
        default:
            return;
        }
    }
    if (phase == Phase::Settling) {
        deadline.stop();
        quiet.start();
    }
}

void PlanRunner::onDeadline()
{
    switch (phase) {
    case Phase::Waiting:
        endStep(unanswered(QStringLiteral("no answer within %1").arg(seconds(answerMs))));
        return;
    case Phase::Running:
        sendStop(Phase::Stopping);
        return;
    case Phase::Stopping: {
        StepResult result;
        result.outcome = Outcome::Error;
        result.problem = Problem::NoAnswer;
        result.reason = QStringLiteral("no answer to stop within %1").arg(seconds(answerMs));
        endStep(result);
        return;
    }
    case Phase::Aborting:
        finish();
        return;
    default:
        return;
    }
}

void PlanRunner::sendStop(Phase next)
{
    phase = next;
    deadline.start(next == Phase::Aborting ? AbortStopMs : answerMs);
    send(CommandFrames::stop(), QStringLiteral("stop ranging/designation"));
}

PlanRunner::StepResult PlanRunner::unanswered(const QString &what) const
{
    StepResult result;
    result.outcome = Outcome::Error;
    if (droppedSeen) {
        result.problem = Problem::BadAnswer;
        result.reason = what + QStringLiteral("; an answer with a bad check byte was dropped");
    } else if (otherSeen) {
        result.problem = Problem::BadAnswer;
        result.reason = what + QStringLiteral("; only answers of another kind came");
    } else {
        result.problem = Problem::NoAnswer;
        result.reason = what;
    }
    return result;
}

void PlanRunner::judgeStep()
{
    const PlanStep &step = testPlan.steps.at(current);
    if (taken.isEmpty()) {
        endStep(unanswered(QStringLiteral("no answer during %1").arg(seconds(step.forMs))));
        return;
    }
    StepResult result;
    result.measurements = StepJudge::judge(step, taken);
    result.outcome = Outcome::Pass;
    QStringList missed;
    for (const Measurement &m : result.measurements) {
        if (m.passed)
            continue;
        result.outcome = Outcome::Fail;
        missed << QStringLiteral("%1 %2 (limit %3)").arg(m.expectation.name(), measuredText(m), m.expectation.limit.text());
    }
    result.reason = missed.join(QStringLiteral("; "));
    endStep(result);
}

void PlanRunner::endStep(StepResult result)
{
    if (session.wasShared() && result.outcome != Outcome::Skipped
        && (result.outcome != Outcome::Error || result.problem == Problem::NoAnswer
            || result.problem == Problem::BadAnswer)) {
        result.outcome = Outcome::Error;
        result.problem = Problem::Shared;
        result.reason = QStringLiteral("another program shared the port: answers may be missing");
    }
    deadline.stop();
    quiet.stop();
    stepResults[current] = result;
    emit stepEnded(current, result);
    if (phase == Phase::Done || phase == Phase::Aborting)
        return;
    const bool lostPort = result.problem == Problem::PortLost;
    const bool stopHere = lostPort || (result.outcome != Outcome::Pass && testPlan.stopOnFail);
    if (stopHere || current + 1 >= testPlan.steps.size()) {
        finish();
        return;
    }
    startStep(current + 1);
}

void PlanRunner::portGone(const QString &reason)
{
    if (!isRunning())
        return;
    StepResult result;
    result.outcome = Outcome::Error;
    result.problem = Problem::PortLost;
    result.reason = QStringLiteral("the port went away: %1").arg(reason);
    // The module does not hear the link go: a run it was on goes on.
    if (session.moduleMayBeActive())
        result.reason += QStringLiteral("; the module may still be ranging with emission: send stop once the port "
                                        "is back");
    if (phase == Phase::Aborting) {
        finish();
        return;
    }
    endStep(result);
}

void PlanRunner::abort(const QString &reason)
{
    if (!isRunning() || phase == Phase::Aborting)
        return;
    aborted = true;
    abortReason = reason;
    const Phase was = phase;
    deadline.stop();
    quiet.stop();
    StepResult result;
    result.outcome = Outcome::Error;
    result.problem = Problem::Aborted;
    result.reason = reason;
    stepResults[current] = result;
    emit stepEnded(current, result);
    if ((was == Phase::Running || was == Phase::Stopping) && session.state() == ModuleSession::State::Open) {
        sendStop(Phase::Aborting);
        return;
    }
    finish();
}

void PlanRunner::finish()
{
    if (phase == Phase::Done)
        return;
    phase = Phase::Done;
    deadline.stop();
    quiet.stop();
    // The steps never reached are reported as skipped, in order.
    for (int i = current + 1; i < testPlan.steps.size(); ++i)
        emit stepEnded(i, stepResults.at(i));
    emit finished(verdict());
}

PlanRunner::Outcome PlanRunner::verdict() const
{
    if (aborted)
        return Outcome::Error;
    bool error = false;
    for (const StepResult &result : stepResults) {
        if (result.outcome == Outcome::Fail)
            return Outcome::Fail;
        error = error || result.outcome == Outcome::Error;
    }
    // A plan stopped early has skipped steps: never a PASS for those.
    for (const StepResult &result : stepResults) {
        if (result.outcome == Outcome::Skipped)
            error = true;
    }
    return error ? Outcome::Error : Outcome::Pass;
}

PlanRunner::Problem PlanRunner::firstProblem() const
{
    for (const StepResult &result : stepResults) {
        if (result.problem != Problem::None)
            return result.problem;
    }
    return Problem::None;
}

QString PlanRunner::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pass:
        return QStringLiteral("PASS");
    case Outcome::Fail:
        return QStringLiteral("FAIL");
    case Outcome::Error:
        return QStringLiteral("ERROR");
    case Outcome::Skipped:
        return QStringLiteral("SKIPPED");
    }
    return QString();
}
