/*
 * Drives a plan as a state machine: phase says what is awaited, and the handlers check it so that
 * late signals fall through. A run first brings the module to rest; then each step goes from
 * startStep(), past an optional prompt, to sendCommand(), which hands it to the command exchange
 * or to the firmware upgrade. The outcome comes back in exchanged() or transferEnded(), becomes a
 * StepResult and passes through endStep(), which stores it and starts the next step or finishes. A
 * lost port and abort() cut in from outside, and finish() closes the run once.
 */
#include "planrunner.h"

#include "session/modulesession.h"

namespace {

// At most six significant digits and no trailing zeros: 1500 gives "1.5 s", 2000 gives "2 s".
QString seconds(int ms)
{
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'g', 6);
}

// With a value of 12 outside its limit and one of five shots empty this reads "12, no value in 1
// of 5 shots"; with the value inside the limit the gaps stand alone.
QString measuredText(const Measurement &m)
{
    const QString value = m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("no value");
    if (m.missing == 0)
        return value;
    const QString gaps = QStringLiteral("no value in %1 of %2 shots").arg(m.missing).arg(m.shots);
    // A value outside the limit is named beside the gaps.
    return m.value && !m.expectation.limit.holds(*m.value) ? value + QStringLiteral(", ") + gaps : gaps;
}

} // namespace

// stepResults has one entry per step from the start, each Skipped until the step ends, so finish()
// and verdict() can read steps that were not reached.
PlanRunner::PlanRunner(ModuleSession &moduleSession, const TestPlan &plan, QObject *parent)
    : QObject(parent), session(moduleSession), exchange(moduleSession), testPlan(plan), stepResults(plan.steps.size())
{
    // stepEnded carries a StepResult; a queued connection can pass it on only when the type is
    // registered.
    qRegisterMetaType<PlanRunner::StepResult>();
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (phase == Phase::Aborting)
            finish();
    });
    connect(&exchange, &CommandExchange::sent, this, &PlanRunner::frameSent);
    connect(&exchange, &CommandExchange::finished, this, &PlanRunner::exchanged);
    connect(&session, &ModuleSession::lost, this, &PlanRunner::portGone);
    connect(&session, &ModuleSession::sendFailed, this, &PlanRunner::portGone);
    connect(&session, &ModuleSession::followUpSent, this, &PlanRunner::startUpgrade);
    connect(&session, &ModuleSession::transferStatus, this, &PlanRunner::transferEnded);
    // An abort ends on this or on the deadline, whichever comes first; finish() stops the timer
    // and ignores a second call.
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
    // A module left ranging (a killed run, a lost port) would answer the
    // first steps with its ranging: it is stopped and the line drained first.
    phase = Phase::Resting;
    exchange.rest();
}

void PlanRunner::startStep(int index)
{
    current = index;
    // The clock starts ahead of the prompt, so a step's duration includes the operator's wait.
    stepClock.start();
    emit stepStarted(index);
    const PlanStep &step = testPlan.steps.at(index);
    if (!step.prompt.isEmpty()) {
        // Set before the signal, so that a slot calling confirm() straight away is heard.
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
    // Sharing is noted per step: cleared before the command goes out, asked for in endStep().
    session.resetShared();
    if (step.isUpgrade()) {
        phase = Phase::Upgrading;
        // The file itself follows in startUpgrade(), once the session reports the follow-up sent.
        session.prepareUpgrade();
        return;
    }
    phase = Phase::Exchanging;
    // A count of 0 or more in the plan holds for every command, so 0 turns retries off. With a
    // negative one a run step gets 0 and any other command 1.
    exchange.setRetry(testPlan.retry >= 0 ? testPlan.retry : (step.isRun() ? 0 : 1));
    exchange.start(step.command, step.forMs);
}

void PlanRunner::exchanged(const CommandExchange::Result &ex)
{
    if (phase == Phase::Resting) {
        if (ex.end == CommandExchange::End::PortLost) {
            // No step has started yet: the loss is booked on the first one, so that a step carries
            // the reason.
            current = 0;
            portGone(ex.lossReason);
            return;
        }
        // A module that does not answer the stop is judged by its steps.
        startStep(0);
        return;
    }
    // A result that arrives after an abort finds another phase here and is dropped.
    if (phase != Phase::Exchanging)
        return;
    const PlanStep &step = testPlan.steps.at(current);
    StepResult result;
    switch (ex.end) {
    case CommandExchange::End::PortLost:
        portGone(ex.lossReason);
        return;
    // Cancelling comes from abort(), which has stored the step's result itself.
    case CommandExchange::End::Cancelled:
        return;
    // An exchange that ran its course without a reading is an ERROR and not a FAIL: there is
    // nothing to hold against the limits.
    case CommandExchange::End::Complete:
        if (ex.readings.isEmpty())
            result = unanswered(QStringLiteral("no answer during %1").arg(seconds(step.forMs)), ex);
        else
            result = judged(step, ex.readings);
        break;
    case CommandExchange::End::Incomplete:
        result = unanswered(QStringLiteral("no AA answer within %1 after a shot with several echoes")
                                .arg(seconds(answerMs)), ex);
        break;
    case CommandExchange::End::NoAnswer:
        result = unanswered(QStringLiteral("no answer within %1").arg(seconds(answerMs)), ex);
        break;
    case CommandExchange::End::StopUnanswered:
        result.outcome = Outcome::Error;
        result.problem = Problem::NoAnswer;
        result.reason = QStringLiteral("no answer to stop within %1").arg(seconds(answerMs));
        break;
    }
    // A frame lost on the line leaves the step unjudged, whatever the rest
    // of its answers said.
    if (ex.damaged > 0) {
        // Starting from a fresh result also drops the measurements, so no values stand beside this
        // ERROR.
        result = StepResult();
        result.outcome = Outcome::Error;
        result.problem = Problem::Damaged;
        result.reason = QStringLiteral("answer damaged on the line");
        if (ex.attempts > 1)
            result.reason += QStringLiteral(" (%1 attempts)").arg(ex.attempts);
    }
    result.attempts = ex.attempts;
    endStep(result);
}

// Tells a silent module from one that answered with something else: any answer of another kind
// makes it BadAnswer, none at all NoAnswer.
PlanRunner::StepResult PlanRunner::unanswered(const QString &what, const CommandExchange::Result &ex) const
{
    StepResult result;
    result.outcome = Outcome::Error;
    if (ex.others > 0) {
        result.problem = Problem::BadAnswer;
        result.reason = what + QStringLiteral("; only answers of another kind came");
    } else {
        result.problem = Problem::NoAnswer;
        result.reason = what;
    }
    return result;
}

// The step passes until a measurement misses; the loop goes on after the first miss so that the
// reason names them all. With no measurements the result is a PASS with an empty reason.
PlanRunner::StepResult PlanRunner::judged(const PlanStep &step, const QVector<Reading> &readings) const
{
    StepResult result;
    result.measurements = StepJudge::judge(step, readings);
    result.outcome = Outcome::Pass;
    QStringList missed;
    for (const Measurement &m : result.measurements) {
        if (m.passed)
            continue;
        result.outcome = Outcome::Fail;
        missed << QStringLiteral("%1 %2 (limit %3)").arg(m.expectation.name(), measuredText(m), m.expectation.limit.text());
    }
    result.reason = missed.join(QStringLiteral("; "));
    return result;
}

void PlanRunner::startUpgrade()
{
    if (phase != Phase::Upgrading)
        return;
    const PlanStep &step = testPlan.steps.at(current);
    // The transfer runs on the link the session holds, after the follow-up.
    if (!session.startTransfer(step.upgradeFile, session.portName(), session.baudRate()))
        portGone(QStringLiteral("the port was not open for the transfer"));
}

// StatusStart and StatusData report progress and leave the step open; any other status ends it.
void PlanRunner::transferEnded(YmodemFileTransmit::Status status)
{
    if (phase != Phase::Upgrading || status == YmodemFileTransmit::StatusStart
            || status == YmodemFileTransmit::StatusData)
        return;
    StepResult result;
    if (status == YmodemFileTransmit::StatusDone) {
        result.outcome = Outcome::Pass;
    } else {
        result.outcome = Outcome::Error;
        // PortLost counts beyond the wording: endStep() stops the run on it even when the plan
        // goes on after failures.
        result.problem = session.transferLossReason().isEmpty() ? Problem::BadAnswer : Problem::PortLost;
        result.reason = transferFailure(status);
    }
    endStep(result);
}

// The order of the checks decides the message when several apply: a cancel or a missing request
// comes first, then the lost port, then a refused file, then a port error.
QString PlanRunner::transferFailure(YmodemFileTransmit::Status status) const
{
    const QString file = testPlan.steps.at(current).upgradeFile;
    if (status == YmodemFileTransmit::StatusCancelled)
        return QStringLiteral("upgrade cancelled by the module");
    if (status == YmodemFileTransmit::StatusNoAnswer)
        return QStringLiteral("upgrade failed: the module never asked for the file");
    const FirmwareFile::Refusal refusal = session.transferFileRefusal();
    if (!session.transferLossReason().isEmpty())
        return QStringLiteral("the port went away during the transfer: %1").arg(session.transferLossReason());
    if (refusal.problem == FirmwareFile::NotRegular)
        return QStringLiteral("upgrade failed: '%1' is not a regular file").arg(file);
    if (refusal.problem == FirmwareFile::CannotOpen)
        return QStringLiteral("upgrade failed: cannot use '%1': %2").arg(file, refusal.detail);
    if (!session.transferPortError().isEmpty())
        return QStringLiteral("upgrade failed: %1").arg(session.transferPortError());
    return QStringLiteral("upgrade of %1 failed").arg(file);
}

void PlanRunner::endStep(StepResult result)
{
    result.ms = stepClock.elapsed();
    // A shared port overrides a PASS or FAIL, and also a missing, wrong or damaged answer, because
    // the other program may have caused it. A lost port keeps its own reason, on which the stop
    // below depends.
    if (session.wasShared() && result.outcome != Outcome::Skipped
        && (result.outcome != Outcome::Error || result.problem == Problem::NoAnswer
            || result.problem == Problem::BadAnswer
            || result.problem == Problem::Damaged)) {
        result.outcome = Outcome::Error;
        result.problem = Problem::Shared;
        result.reason = QStringLiteral("another program shared the port: answers may be missing");
    }
    stepResults[current] = result;
    emit stepEnded(current, result);
    // A slot of stepEnded may have aborted the run; the next step must not start then.
    if (phase == Phase::Done || phase == Phase::Aborting)
        return;
    const bool lostPort = result.problem == Problem::PortLost;
    const bool stopHere = lostPort || (result.outcome != Outcome::Pass && testPlan.stopOnFail);
    // With three steps and stopOnFail, a FAIL of the second calls finish() with current at 1, and
    // the third is reported as skipped.
    if (stopHere || current + 1 >= testPlan.steps.size()) {
        finish();
        return;
    }
    startStep(current + 1);
}

// One loss can arrive here more than once, from the session's signals and from the exchange or the
// transfer. The first call ends the run through endStep(), and the next ones return because
// nothing is running any more.
void PlanRunner::portGone(const QString &reason)
{
    if (!isRunning())
        return;
    // The aborted step already has its result, and a stop cannot leave on a lost port, so the wait
    // ends.
    if (phase == Phase::Aborting) {
        finish();
        return;
    }
    // The exchange under way reports the loss itself.
    if (exchange.isRunning())
        return;
    StepResult result;
    result.outcome = Outcome::Error;
    result.problem = Problem::PortLost;
    result.reason = QStringLiteral("the port went away: %1").arg(reason);
    // The module does not hear the link go: a run it was on goes on.
    if (session.moduleMayBeActive())
        result.reason += QStringLiteral("; the module may still be ranging with emission: send stop once the port "
                                        "is back");
    if (current < 0)
        current = 0;
    endStep(result);
}

void PlanRunner::abort(const QString &reason)
{
    if (!isRunning() || phase == Phase::Aborting)
        return;
    aborted = true;
    abortReason = reason;
    // Aborted while the module was still brought to rest: the first step takes the result.
    if (current < 0)
        current = 0;
    StepResult result;
    result.outcome = Outcome::Error;
    result.problem = Problem::Aborted;
    result.reason = reason;
    // The clock has no start time until a first step has begun.
    result.ms = stepClock.isValid() ? stepClock.elapsed() : 0;
    stepResults[current] = result;
    const Phase was = phase;
    // Changed before the signal and the cancels below, so that whatever they set off is not taken
    // for a step's outcome; the earlier phase is kept because the upgrade check needs it.
    phase = Phase::Aborting;
    emit stepEnded(current, result);
    // An upgrade given up sends no more of itself: neither the follow-up
    // still to come nor the rest of the file.
    if (was == Phase::Upgrading)
        session.cancelPreparation();
    if (session.state() == ModuleSession::State::Transferring)
        session.cancelTransfer();
    // A run under way gets its stop, given a moment to reach the line.
    if (exchange.cancel()) {
        deadline.start(AbortStopMs);
        return;
    }
    finish();
}

void PlanRunner::finish()
{
    if (phase == Phase::Done)
        return;
    // Set before the signals, so that their slots see a run that is over and a second call returns
    // above.
    phase = Phase::Done;
    deadline.stop();
    // The steps never reached are reported as skipped, in order.
    for (int i = current + 1; i < testPlan.steps.size(); ++i)
        emit stepEnded(i, stepResults.at(i));
    emit finished(verdict());
}

// An abort outweighs everything, then one FAIL outweighs any ERROR: PASS, ERROR, FAIL gives FAIL,
// while PASS, ERROR, SKIPPED gives ERROR.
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

// Goes by the order of the steps, not by time or weight. A missed limit sets no problem, so a plan
// that merely failed gives None.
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
