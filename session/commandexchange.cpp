/*
 * Sends a command through the module session and sorts the decoded events that follow into
 * answers, late pieces, damaged frames and others. start() or rest() sets the phase; session
 * signals, the deadline and the quiet timer then move it until finish() returns it to Idle and
 * emits the result. The phase decides what an event means, and nothing that arrives before the
 * command is written counts as its answer. attemptOver() is where an attempt with damaged frames
 * is either repeated or finished.
 */
#include "commandexchange.h"

#include "modulesession.h"

#include "net/portname.h"
#include "protocol/commandframes.h"

CommandExchange::CommandExchange(ModuleSession &moduleSession, QObject *parent)
    : QObject(parent), session(moduleSession)
{
    qRegisterMetaType<CommandExchange::Result>();
    deadline.setSingleShot(true);
    quiet.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &CommandExchange::onDeadline);
    connect(&quiet, &QTimer::timeout, this, &CommandExchange::onQuiet);
    connect(&session, &ModuleSession::allWritten, this, &CommandExchange::written);
    connect(&session, &ModuleSession::received, this, &CommandExchange::received);
    connect(&session, &ModuleSession::settled, this, &CommandExchange::take);
    connect(&session, &ModuleSession::lost, this, &CommandExchange::portGone);
    connect(&session, &ModuleSession::sendFailed, this, &CommandExchange::portGone);
}

// Twice the longest delay seen, held between the floor and answerMs: 80 ms of delay gives 160 ms
// if both limits allow it. The inner qMax keeps the upper limit from falling below the lower one,
// which qBound requires.
int CommandExchange::settleMs() const
{
    const int floor = NetworkPortName::isNetworkName(session.portName()) ? NetworkSettleMs : LocalSettleMs;
    return int(qBound<qint64>(floor, 2 * linkDelayMs, qMax(floor, answerMs)));
}

void CommandExchange::start(const ModuleCommand &moduleCommand, int runMs)
{
    command = moduleCommand;
    forMs = runMs;
    result = Result();
    // Events that were taken while Idle are charged to this exchange as late.
    result.late = lateBetween;
    lateBetween = 0;
    clock.start();
    attempt();
}

void CommandExchange::attempt()
{
    ++result.attempts;
    result.readings.clear();
    result.damaged = 0;
    result.others = 0;
    result.bytesSeen = false;
    result.damagedFrame.clear();
    result.otherFrame.clear();
    haveAnswer = false;
    pendingAA = false;
    quiet.stop();
    // Set before send(): coming from Stopping, send() would otherwise keep the old isWritten and
    // straddler and not wait for this write.
    phase = isRun() ? Phase::Running : Phase::Awaiting;
    // Time runs from the send, not from the finished write, so a slow write uses up part of
    // answerMs.
    deadline.start(isRun() ? forMs : answerMs);
    send(command.frame, command.meaning);
}

void CommandExchange::rest()
{
    command = ModuleCommand();
    command.id = CommandTable::Id::Stop;
    result = Result();
    result.late = lateBetween;
    lateBetween = 0;
    result.attempts = 1;
    clock.start();
    phase = Phase::Resting;
    deadline.start(answerMs);
    const CommandTable::Row &stop = CommandTable::row(CommandTable::Id::Stop);
    send(CommandTable::frame(stop.id), QLatin1String(stop.meaning));
}

void CommandExchange::send(const QByteArray &frame, const QString &meaning)
{
    // A run's stop goes out while its answers still come: those are the
    // run's, written or not the stop is.
    if (phase != Phase::Stopping) {
        isWritten = false;
        straddler = false;
    }
    lastBlockMs = -1;
    // written() restarts this clock for an ordinary command. For a stop sent after the run's
    // command was written it returns early, and this start is the one that counts.
    sinceWrite.start();
    emit sent(frame, meaning);
    session.send(frame);
}

void CommandExchange::written()
{
    if (phase == Phase::Idle || isWritten)
        return;
    isWritten = true;
    // A frame already begun came before the command: whatever it completes
    // is not an answer to it.
    straddler = session.frameInProgress();
    sinceWrite.start();
}

void CommandExchange::received()
{
    if (phase == Phase::Idle || !isWritten)
        return;
    result.bytesSeen = true;
    // Blocks 30 ms and 75 ms after the write give delays of 30 and 45, so linkDelayMs ends at 45
    // or more; this method only raises it.
    const qint64 now = sinceWrite.elapsed();
    // The round trip of the link and the gaps inside an answer are what the
    // quiet line must outlast; a run's steady answers say nothing of them.
    if (phase != Phase::Running)
        linkDelayMs = qMax(linkDelayMs, lastBlockMs < 0 ? now : now - lastBlockMs);
    lastBlockMs = now;
    if (quiet.isActive())
        quiet.start(settleMs());
}

void CommandExchange::take(const QVector<ReadingSource::Event> &events)
{
    for (const ReadingSource::Event &event : events) {
        // Tested for each event, because an earlier one in the same batch may have finished the
        // exchange; the rest then count towards the next one.
        if (phase == Phase::Idle) {
            ++lateBetween;
            continue;
        }
        const bool isAnswer = event.decoded.type != AnswerEvent::Dropped;
        if (!isAnswer && event.decoded.layout != FrameLayout::Answer55 && event.decoded.layout != FrameLayout::AnswerAA)
            continue; // long and DD frames are no answers
        // None of these can be taken as a reply to the command. Only one frame can be half
        // received at the moment of writing, so straddler is cleared once an answer has used it
        // up.
        if (!isWritten || phase == Phase::Draining || (straddler && isAnswer)) {
            straddler = false;
            ++result.late;
            note(event, isAnswer ? Role::Late : Role::Damaged);
            continue;
        }
        if (!isAnswer) {
            // A frame lost inside the attempt: the answer it was may never
            // come whole; the attempt ends once the line is quiet.
            if (phase == Phase::Resting) {
                // Counting it as late makes takeAnswer() drain the line after the stop's answer.
                // Since damaged is left alone, a rest is not repeated.
                ++result.late;
            } else {
                ++result.damaged;
                result.damagedFrame = event.decoded.frame;
                result.damagedCutShort = event.decoded.cutShort;
                if (phase == Phase::Awaiting)
                    quiet.start(settleMs());
            }
            note(event, Role::Damaged);
            continue;
        }
        takeAnswer(event);
    }
    // Checked after the whole batch, so a damaged frame that came with the answer is counted first
    // and can still cause a repeat. An announced AA keeps the attempt open.
    if (phase == Phase::Awaiting && haveAnswer && !pendingAA)
        attemptOver(End::Complete);
}

void CommandExchange::takeAnswer(const ReadingSource::Event &event)
{
    const DecodedAnswer &answer = event.decoded.answer;
    const CommandTable::Row &row = CommandTable::row(command.id);
    const bool isAA = answer.kind == DecodedAnswer::AnswerAA;
    switch (phase) {
    case Phase::Resting:
        if (CommandTable::fits(CommandTable::Awaited::Rest, answer)) {
            note(event, Role::StopAnswer);
            // A module that was at rest answered at once: nothing is left
            // to drain. One that was busy may still have bytes under way.
            if (result.late == 0) {
                finish(End::Complete);
                return;
            }
            // late also holds what came between exchanges, so such traffic leads here too. The
            // stop is answered, so only the quiet timer may end the phase.
            phase = Phase::Draining;
            deadline.stop();
            quiet.start(settleMs());
        } else {
            ++result.late;
            note(event, Role::Late);
        }
        return;
    case Phase::Stopping:
        // An announced AA goes to the run before it is tried as the stop's answer. Whatever is not
        // the stop's answer falls through and may still be a reading.
        if (!(isAA && pendingAA) && CommandTable::fits(CommandTable::Awaited::Rest, answer)) {
            note(event, Role::StopAnswer);
            attemptOver(End::Complete);
            return;
        }
        Q_FALLTHROUGH();
    case Phase::Running:
        if (isAA ? pendingAA : CommandTable::fits(command.awaited, answer)) {
            result.readings.append(event.reading);
            // An answer that announces an AA sets the flag and the AA clears it, so a second AA in
            // a row is late. A new answer sets it afresh, so a missing AA does not hold up the
            // run.
            pendingAA = !isAA && CommandTable::announcesAA(row, answer);
            note(event, Role::Answer);
            return;
        }
        break;
    case Phase::Awaiting:
        if (isAA ? pendingAA : (!haveAnswer && CommandTable::fits(command.awaited, answer))) {
            result.readings.append(event.reading);
            haveAnswer = true;
            pendingAA = !isAA && CommandTable::announcesAA(row, answer);
            note(event, Role::Answer);
            return;
        }
        break;
    case Phase::Idle:
    case Phase::Draining:
        return;
    }
    // An AA answer with no shot of this attempt before it is a late piece of
    // an earlier one.
    if (isAA) {
        ++result.late;
        note(event, Role::Late);
        return;
    }
    // A whole answer that does not fit leaves the attempt waiting; unlike damage, it neither
    // starts the quiet timer nor causes a repeat.
    ++result.others;
    result.otherFrame = event.decoded.frame;
    note(event, Role::Other);
}

void CommandExchange::note(const ReadingSource::Event &event, Role role)
{
    emit seen(event, role);
}

void CommandExchange::onDeadline()
{
    switch (phase) {
    case Phase::Awaiting:
        // With haveAnswer set, only an announced AA can still be missing, as take() ends the
        // attempt otherwise.
        attemptOver(haveAnswer ? End::Incomplete : End::NoAnswer);
        return;
    case Phase::Running:
        sendStop(Phase::Stopping);
        return;
    case Phase::Stopping:
    case Phase::Resting:
        attemptOver(End::StopUnanswered);
        return;
    case Phase::Draining:
    case Phase::Idle:
        return;
    }
}

void CommandExchange::onQuiet()
{
    if (phase == Phase::Draining) {
        finish(End::Complete);
        return;
    }
    // Damaged, and nothing more came: what was awaited is not coming whole.
    if (phase == Phase::Awaiting)
        attemptOver(haveAnswer ? End::Incomplete : End::NoAnswer);
}

void CommandExchange::stopRun()
{
    if (phase == Phase::Running)
        sendStop(Phase::Stopping);
}

void CommandExchange::sendStop(Phase next)
{
    // Set before send(), which then keeps isWritten, so readings that arrive ahead of the stop's
    // own write still count.
    phase = next;
    deadline.start(answerMs);
    const CommandTable::Row &stop = CommandTable::row(CommandTable::row(command.id).stop);
    send(CommandTable::frame(stop.id), QLatin1String(stop.meaning));
}

bool CommandExchange::cancel(bool stopRun)
{
    if (phase == Phase::Idle)
        return false;
    const bool running = stopRun && (phase == Phase::Running || phase == Phase::Stopping);
    // Sent past send(), as nothing waits for the reply: it arrives in Idle and adds to
    // lateBetween.
    const bool stopSent = running && session.state() == ModuleSession::State::Open
                          && session.send(CommandFrames::stop());
    finish(End::Cancelled);
    return stopSent;
}

void CommandExchange::portGone(const QString &reason)
{
    if (phase == Phase::Idle)
        return;
    result.lossReason = reason;
    finish(End::PortLost);
}

void CommandExchange::attemptOver(End end)
{
    // attempts includes the first, so retries of 2 allows three sends. Even a Complete end is
    // repeated when a frame was damaged.
    const bool again = result.damaged > 0 && result.attempts <= retries && end != End::PortLost
                       && end != End::Cancelled && session.state() == ModuleSession::State::Open;
    if (!again) {
        finish(end);
        return;
    }
    deadline.stop();
    attempt();
}

void CommandExchange::finish(End end)
{
    // Lets an exchange end only once, for instance if the stop sent by cancel() fails and
    // portGone() has already finished it.
    if (phase == Phase::Idle)
        return;
    // Phase and timers are settled before the signal, because a slot called directly may start the
    // next command, which must not be undone here.
    phase = Phase::Idle;
    deadline.stop();
    quiet.stop();
    result.end = end;
    result.ms = clock.elapsed();
    emit finished(result);
}
