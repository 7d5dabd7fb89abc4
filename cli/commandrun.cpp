/*
 * Runs one command, a continuous ranging or a send of typed bytes on a module's port, and turns
 * its course into output lines and one exit code. start() opens the recording, if there is one,
 * and then the port; opened() hands the command to the exchange or sends the typed bytes itself,
 * and the results come back as signals. The phase decides what a signal, the one deadline timer or
 * an interrupt means at that moment. A port lost during continuous ranging can be waited for,
 * after which stop is sent and a recorded ranging goes on. Endings go through finish(), which acts
 * once.
 */
#include "commandrun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "portwait.h"

#include <QJsonObject>

CommandRun::CommandRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &CommandRun::onDeadline);
    exchange.setAnswerTimeoutMs(req.timeoutMs);
    // Nothing is sent that the operator did not ask for: a damaged answer is
    // reported, not asked for again.
    exchange.setRetry(0);
    connect(&exchange, &CommandExchange::sent, this, &CommandRun::printSent);
    connect(&exchange, &CommandExchange::seen, this, &CommandRun::print);
    connect(&exchange, &CommandExchange::finished, this, &CommandRun::exchanged);
    // Only continuous ranging waits for a lost port, and only when told how
    // long (--wait): to send the stop the module never heard.
    session.setWaitsForReturn(req.kind == CliRequest::Kind::Continuous && req.waitMs > 0);
    PortWait::waitForServer(session, req.portName, req.waitMs, out);
    PortWait::nameSharers(session, out);
    connect(&session, &ModuleSession::opened, this, &CommandRun::opened);
    // A failed open also ends in finish(), so a recording that start() had already begun is
    // stopped as well.
    connect(&session, &ModuleSession::openFailed, this,
            [this](const QString &reason) { finish(CliExit::PortNotOpened, reason); });
    connect(&session, &ModuleSession::received, this, &CommandRun::onReceived);
    connect(&session, &ModuleSession::settled, this, &CommandRun::listened);
    connect(&session, &ModuleSession::allWritten, this, &CommandRun::onWritten);
    connect(&session, &ModuleSession::lost, this, &CommandRun::portLost);
    connect(&session, &ModuleSession::sendFailed, this, [this](const QString &reason) {
        finish(CliExit::PortLost, QStringLiteral("sending to %1 failed: %2").arg(req.portName, reason));
    });
    // One reading goes to three places: the totals of the whole run, the report and the CSV
    // recording. Dropped frames are added to the totals only, by the connection below.
    connect(&session, &ModuleSession::readingMade, this, [this](const Reading &r) {
        wholeRun.add(r);
        report.add(r);
        recording.write(r);
    });
    connect(session.readings(), &ReadingSource::frameDropped, this, [this] { wholeRun.addDropped(); });
    // A recording that cannot go on (a full disk) ends the run, its lines
    // written so far kept whole.
    connect(&recording, &CsvRecorder::failed, this,
            [this](const QString &message) { finish(CliExit::RecordFailed, message.simplified()); });
}

// The recording is opened before the port, so a file that cannot be started ends the run with
// nothing sent. From here the run goes on in opened() or ends through openFailed.
void CommandRun::start()
{
    if (!req.csvFile.isEmpty()) {
        recording.setRotation(req.rotation);
        QString error;
        if (!recording.start(req.csvFile, &error)) {
            // Queued: the caller connects to finished after start().
            QMetaObject::invokeMethod(this, [this, error] { finish(CliExit::RecordFailed, error.simplified()); },
                                      Qt::QueuedConnection);
            return;
        }
    }
    session.open(req.portName, req.baudRate);
}

// Reached from the session's own signal and from the exchange's result, so one loss can be
// reported twice. The first report moves the phase to Reconnecting or Done, and the guard drops
// the second.
void CommandRun::portLost(const QString &reason)
{
    if (phase == Phase::Done || phase == Phase::Reconnecting)
        return;
    const QString went = QStringLiteral("the port %1 went away: %2").arg(req.portName, reason);
    // Written before it is decided whether to wait, so the gap carries the time of the loss in
    // either case.
    recording.writeGap(QDateTime::currentDateTime());
    // Waiting needs all three: a session that is waiting for the device, continuous ranging, and
    // the Exchanging phase. A loss seen here in any other phase ends the run below.
    if (session.state() == ModuleSession::State::WaitingForDevice && req.kind == CliRequest::Kind::Continuous
            && phase == Phase::Exchanging) {
        lossReason = reason;
        phase = Phase::Reconnecting;
        // Runs until rangeAgain() reads it, so the time away includes the wait for the answer to
        // stop, not just the time the port was missing.
        awayClock.start();
        const QString then = recording.isRecording()
                                 ? QStringLiteral("to send stop and go on ranging into %1").arg(recording.path())
                                 : QStringLiteral("to send stop");
        out.error(QStringLiteral("%1; waiting up to %2 for it to come back %3")
                          .arg(went, CliOutput::seconds(req.waitMs), then));
        deadline.start(req.waitMs);
        return;
    }
    // A script does not wait for the port to come back unless told to;
    // whoever runs it next must know the module may not have stopped.
    if (session.moduleMayBeActive())
        finish(CliExit::PortLost, went + QStringLiteral("; the module may still be ranging with emission: send stop "
                                                        "once the port is back (corvane-cli --port %1 stop)")
                                                 .arg(req.portName));
    else
        finish(CliExit::PortLost, went);
}

// Called at the first opening and again when a lost port is back. On a return the ranging is not
// resumed directly: the exchange first brings the module to rest, and its result reaches rested()
// by way of exchanged().
void CommandRun::opened()
{
    if (phase == Phase::Reconnecting) {
        deadline.stop();
        phase = Phase::Resting;
        exchange.rest();
        return;
    }
    report.begin();
    switch (req.kind) {
    case CliRequest::Kind::Continuous:
    case CliRequest::Kind::Command:
    case CliRequest::Kind::Upgrade:
    case CliRequest::Kind::Test: {
        // Only continuous ranging runs here: a designation is one command
        // and its answer, the module designating on for its seconds.
        ModuleCommand command = req.module;
        if (req.kind != CliRequest::Kind::Continuous)
            command.kind = ModuleCommand::Kind::Single;
        phase = Phase::Exchanging;
        // Started at the first opening only and not touched on a return, so rangeAgain() can take
        // the time already gone, absence included, from forMs.
        runClock.start();
        // The length of the current stretch, which rangeAgain() shortens. ranged() names it when
        // no reading came, so the message gives the time really waited.
        rangingMs = req.forMs;
        exchange.start(command, req.forMs);
        return;
    }
    case CliRequest::Kind::Send:
        printSent(req.frame, req.meaning);
        session.send(req.frame);
        // The same timer ends both cases with opposite results. With listenMs 500 the run succeeds
        // after half a second of printing; with listenMs 0 and timeoutMs 2000 it fails with
        // PortLost if the bytes are not written within 2 s.
        phase = req.listenMs > 0 ? Phase::Listening : Phase::Writing;
        // Writing ends once the port took every byte (allWritten).
        deadline.start(req.listenMs > 0 ? req.listenMs : req.timeoutMs);
        return;
    case CliRequest::Kind::History:
    case CliRequest::Kind::Yield:
    case CliRequest::Kind::Capability:
    case CliRequest::Kind::HistoryImport:
        // Never opens a port (runHistoryCommand).
        return;
    }
}

void CommandRun::printSent(const QByteArray &frame, const QString &meaning)
{
    const QString bytes = CliOutput::hex(frame);
    out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
             QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
}

// Raw blocks are shown only while listening after typed bytes. In an exchange the frames are
// printed by print(), once their role is known.
void CommandRun::onReceived(const QByteArray &block)
{
    if (phase != Phase::Listening)
        return;
    const QString bytes = CliOutput::hex(block);
    out.line(QStringLiteral("received"), QStringLiteral("received %1").arg(bytes),
             QJsonObject { { QStringLiteral("bytes"), bytes } });
}

void CommandRun::listened(const QVector<ReadingSource::Event> &events)
{
    // Typed bytes name no answer: everything that comes is printed as it is.
    if (phase != Phase::Listening)
        return;
    for (const ReadingSource::Event &event : events) {
        if (event.decoded.type == AnswerEvent::Dropped)
            reportDropped(event.decoded);
        else
            printAnswer(event, true, AnswerWords::ValueMeaning::Plain);
    }
}

// The meaning of the awaited answer is applied to the Answer role alone: the answer to stop
// belongs to another command, so its value is shown plainly. Other and late answers are printed
// but marked as not being the answer. The guard keeps lines from following the final message.
void CommandRun::print(const ReadingSource::Event &event, CommandExchange::Role role)
{
    if (phase == Phase::Done)
        return;
    switch (role) {
    case CommandExchange::Role::Damaged:
        reportDropped(event.decoded);
        return;
    case CommandExchange::Role::Answer:
        printAnswer(event, true, AnswerWords::meaningFor(req.awaited));
        return;
    case CommandExchange::Role::StopAnswer:
        printAnswer(event, true, AnswerWords::ValueMeaning::Plain);
        return;
    case CommandExchange::Role::Other:
    case CommandExchange::Role::Late:
        printAnswer(event, false, AnswerWords::ValueMeaning::Plain);
        return;
    }
}

void CommandRun::reportDropped(const AnswerEvent &dropped)
{
    // Long and DD frames are not answers: counted in the summary, not shown.
    if (dropped.layout != FrameLayout::Answer55 && dropped.layout != FrameLayout::AnswerAA)
        return;
    const QString bytes = CliOutput::hex(dropped.frame);
    if (dropped.cutShort)
        out.line(QStringLiteral("cut-short"), QStringLiteral("dropped %1: cut short").arg(bytes),
                 QJsonObject { { QStringLiteral("bytes"), bytes } });
    else
        out.line(QStringLiteral("bad-check"), QStringLiteral("dropped %1: bad check byte").arg(bytes),
                 QJsonObject { { QStringLiteral("bytes"), bytes } });
}

// The JSON object starts as the answer's meaning, then gains the raw frame and the whole reading
// as a nested object. Both forms are built each time; the output picks one.
void CommandRun::printAnswer(const ReadingSource::Event &event, bool isAnswer, AnswerWords::ValueMeaning meaning)
{
    const QString bytes = CliOutput::hex(event.decoded.frame);
    QJsonObject object = AnswerWords::inJson(event.reading, meaning);
    object.insert(QStringLiteral("bytes"), bytes);
    object.insert(QStringLiteral("reading"), ReadingsReport::inJson(event.reading));
    const QString type = isAnswer ? QStringLiteral("answer") : QStringLiteral("other-answer");
    const QString prefix = isAnswer ? QStringLiteral("answer") : QStringLiteral("other answer");
    out.line(type, QStringLiteral("%1 %2: %3").arg(prefix, bytes, AnswerWords::inWords(event.reading, meaning)), object);
}

// The order of the checks matters. A result in the Resting phase must go to rested() before the
// next guard would drop it, and a lost port is taken out before the kind is looked at, so ranged()
// does not have to deal with it.
void CommandRun::exchanged(const CommandExchange::Result &result)
{
    if (phase == Phase::Resting) {
        rested(result);
        return;
    }
    if (phase != Phase::Exchanging)
        return;
    if (result.end == CommandExchange::End::PortLost) {
        portLost(result.lossReason);
        return;
    }
    if (req.kind == CliRequest::Kind::Continuous) {
        ranged(result);
        return;
    }
    switch (result.end) {
    case CommandExchange::End::Complete:
        finish(CliExit::Success);
        return;
    case CommandExchange::End::Incomplete:
        finish(CliExit::BadAnswer, QStringLiteral("no AA answer from %1 within %2 after a shot with several echoes")
                                       .arg(req.portName, CliOutput::seconds(req.timeoutMs)));
        return;
    case CommandExchange::End::NoAnswer:
    case CommandExchange::End::StopUnanswered:
        finishUnanswered(QStringLiteral("no answer"), req.timeoutMs, result);
        return;
    // A lost port was handled above. Cancelling is done only by finish(), which has already set
    // the phase to Done, so there is nothing left to end here.
    case CommandExchange::End::PortLost:
    case CommandExchange::End::Cancelled:
        return;
    }
}

// The order of the tests is their priority. An operator's interrupt decides the exit code even
// when readings came, and a ranging without readings is reported as unanswered even when stop was
// answered. Success needs at least one reading and an answered stop.
void CommandRun::ranged(const CommandExchange::Result &result)
{
    const bool answered = result.end == CommandExchange::End::Complete;
    if (interrupted)
        finish(CliExit::OperatorCancelled, answered ? QStringLiteral("cancelled by the operator")
                                                    : QStringLiteral("cancelled by the operator; no answer to stop"));
    else if (result.readings.isEmpty())
        finishUnanswered(QStringLiteral("no ranging answer"), rangingMs, result);
    else if (answered)
        finish(CliExit::Success);
    else
        finish(CliExit::NoAnswer, QStringLiteral("no answer to stop within %1").arg(CliOutput::seconds(req.timeoutMs)));
}

void CommandRun::rested(const CommandExchange::Result &result)
{
    if (result.end == CommandExchange::End::PortLost) {
        // portLost() waits for the port only from the Exchanging phase. Without this step a second
        // loss, while stop was being sent, would end the run instead of being waited for again.
        phase = Phase::Exchanging;
        // Ranging goes on only for a recording, and not if the operator had interrupted before the
        // loss. Otherwise the run ends with PortLost even though stop was answered, because the
        // ranging did not last its full time.
        portLost(result.lossReason);
    } else if (result.end == CommandExchange::End::Complete && recording.isRecording() && !interrupted) {
        rangeAgain();
    } else if (result.end == CommandExchange::End::Complete) {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the ranging (%2); stop was sent once "
                                                 "it was back, and answered")
                                          .arg(req.portName, lossReason));
    } else {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the ranging (%2); stop was sent once "
                                                 "it was back, with no answer within %3")
                                          .arg(req.portName, lossReason, CliOutput::seconds(req.timeoutMs)));
    }
}

void CommandRun::rangeAgain()
{
    // The hole in the recording: from the loss until answers can come again.
    const qint64 away = awayClock.elapsed();
    awayMs += away;
    // Counted before the time left is checked: with the count above zero, finish() turns the
    // Success passed below into PortLost.
    ++reconnects;
    const QString back = QStringLiteral("the port %1 is back after %2; stop was sent and answered")
                             .arg(req.portName, CliOutput::seconds(int(away)));
    // Time away is not made up for. With forMs 60000 and 25000 ms gone since the first opening,
    // 10000 of them without the port, 35000 ms are left to range, not 45000. The result cannot
    // exceed forMs, so it fits the int it is cast to.
    const qint64 left = req.forMs - runClock.elapsed();
    if (left <= 0) {
        out.error(back + QStringLiteral("; the ranging's time is over"));
        finish(CliExit::Success);
        return;
    }
    out.error(back + QStringLiteral("; ranging again for the %1 left, into the same recording")
                         .arg(CliOutput::seconds(int(left))));
    phase = Phase::Exchanging;
    rangingMs = int(left);
    exchange.start(req.module, rangingMs);
}

// Used only once the port has come back at least once. awayMs sums the absences: 4000 and 6500 ms
// give "10.5 s in all".
QString CommandRun::reconnectsNote() const
{
    const QString after = reconnects == 1 ? QStringLiteral("after the port came back")
                                          : QStringLiteral("after each of the %1 times the port came back").arg(reconnects);
    return QStringLiteral("the port %1 went away during the ranging: the recording %2 went on %3, with a gap row "
                          "where the port was lost; no readings for %4 in all")
        .arg(req.portName, recording.path(), after, CliOutput::seconds(int(awayMs)));
}

// One timer serves several waits, and the phase tells which one ran out: the end of listening is a
// success, the other two are a lost port. While exchanging or resting the answer timeout belongs
// to the exchange, so a late timer event is ignored.
void CommandRun::onDeadline()
{
    switch (phase) {
    case Phase::Listening:
        finish(CliExit::Success);
        return;
    case Phase::Reconnecting:
        finish(CliExit::PortLost, QStringLiteral("the port %1 did not come back within %2; the module may still be "
                                                 "ranging with emission: send stop once the port is back "
                                                 "(corvane-cli --port %1 stop)")
                                          .arg(req.portName, CliOutput::seconds(req.waitMs)));
        return;
    case Phase::Writing:
        finish(CliExit::PortLost,
               QStringLiteral("the port %1 took no bytes within %2").arg(req.portName, CliOutput::seconds(req.timeoutMs)));
        return;
    case Phase::Idle:
    case Phase::Exchanging:
    case Phase::Resting:
    case Phase::Done:
        return;
    }
}

// While listening, written bytes do not end the run; the deadline does.
void CommandRun::onWritten()
{
    if (phase == Phase::Writing)
        finish(CliExit::Success);
}

// The first interrupt of a continuous ranging only asks for the stop; the run then ends in
// ranged() with the interrupted flag set. Every other case finishes at once. While the port is
// away no stop can be sent, so the message tells the operator to send it later.
void CommandRun::interrupt()
{
    if (phase == Phase::Done)
        return;
    // Continuous ranging is stopped, so the module is not left ranging; a
    // second Ctrl+C does not wait for the stop's answer.
    if (phase == Phase::Exchanging && exchange.isRun() && !interrupted) {
        interrupted = true;
        exchange.stopRun();
        return;
    }
    if (phase == Phase::Reconnecting)
        finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator while waiting for %1 to come back; "
                                                          "the module may still be ranging with emission: send stop "
                                                          "once the port is back (corvane-cli --port %1 stop)")
                                                   .arg(req.portName));
    else
        finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator"));
}

// Picks the most telling evidence first: a damaged frame, then an intact but unexpected one, then
// bytes that formed no answer. Each of these gives BadAnswer; NoAnswer is left for complete
// silence.
void CommandRun::finishUnanswered(const QString &what, int ms, const CommandExchange::Result &result)
{
    const QString plain = QStringLiteral("%1 from %2 within %3").arg(what, req.portName, CliOutput::seconds(ms));
    if (!result.damagedFrame.isEmpty())
        finish(CliExit::BadAnswer, QStringLiteral("%1; dropped an answer %2: %3")
                                       .arg(plain, result.damagedCutShort ? QStringLiteral("cut short")
                                                                         : QStringLiteral("with a bad check byte"),
                                            CliOutput::hex(result.damagedFrame)));
    else if (!result.otherFrame.isEmpty())
        finish(CliExit::BadAnswer, QStringLiteral("%1; unexpected answer: %2").arg(plain, CliOutput::hex(result.otherFrame)));
    else if (result.bytesSeen)
        finish(CliExit::BadAnswer, QStringLiteral("%1; the bytes that came held no answer").arg(plain));
    else
        finish(CliExit::NoAnswer, plain);
}

// The first ending wins. The phase becomes Done before anything is closed, so signals raised by
// the cancelling and closing below find the guards in portLost(), exchanged() and here, and cannot
// change the result.
void CommandRun::finish(int exitCode, const QString &message)
{
    if (phase == Phase::Done)
        return;
    phase = Phase::Done;
    QString said = message;
    // A recording with a hole in it is no plain success, whatever came after.
    if (reconnects > 0) {
        // Only a success is replaced. An earlier failure or a cancelled run keeps its own code and
        // just has the note added.
        if (exitCode == CliExit::Success)
            exitCode = CliExit::PortLost;
        said = said.isEmpty() ? reconnectsNote() : said + QStringLiteral("; ") + reconnectsNote();
    }
    // A sharer may have taken answers: what looks like success is not one.
    if ((exitCode == CliExit::Success || exitCode == CliExit::NoAnswer || exitCode == CliExit::BadAnswer)
        && session.wasShared()) {
        const QString shared = QStringLiteral("another program shared the port %1: answers may be missing")
                                   .arg(req.portName);
        said = message.isEmpty() ? shared : message + QStringLiteral("; ") + shared;
        exitCode = CliExit::Shared;
    }
    // Lost ports, failed recordings and cancelled runs were left out of the check above, so they
    // keep their codes even when the port was shared.
    code = exitCode;
    deadline.stop();
    exchange.cancel(false);
    session.close();
    recording.stop();
    if (!said.isEmpty())
        out.error(said);
    report.end();
    // Emitted last, when the port and the recording are closed, the message is printed and the
    // report has ended, so a receiver may quit the program right away.
    emit finished(code);
}
