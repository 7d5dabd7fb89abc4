#include "commandrun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "portwait.h"
#include "protocol/commandframes.h"

#include <QJsonObject>

CommandRun::CommandRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output), queries(request.timeoutMs)
{
    deadline.setSingleShot(true);
    quiet.setSingleShot(true);
    quiet.setInterval(SettleMs);
    connect(&deadline, &QTimer::timeout, this, &CommandRun::onDeadline);
    connect(&quiet, &QTimer::timeout, this, [this] { finish(CliExit::Success); });
    // Only continuous ranging waits for a lost port, and only when told how
    // long (--wait): to send the stop the module never heard.
    session.setWaitsForReturn(req.kind == CliRequest::Kind::Continuous && req.waitMs > 0);
    PortWait::waitForServer(session, req.portName, req.waitMs, out);
    PortWait::nameSharers(session, out);
    connect(&session, &ModuleSession::opened, this, &CommandRun::opened);
    connect(&session, &ModuleSession::openFailed, this,
            [this](const QString &reason) { finish(CliExit::PortNotOpened, reason); });
    connect(&session, &ModuleSession::received, this, &CommandRun::onReceived);
    connect(&session, &ModuleSession::settled, this, &CommandRun::handle);
    connect(&session, &ModuleSession::allWritten, this, &CommandRun::onWritten);
    connect(&session, &ModuleSession::lost, this, &CommandRun::portLost);
    connect(&session, &ModuleSession::sendFailed, this, [this](const QString &reason) {
        finish(CliExit::PortLost, QStringLiteral("sending to %1 failed: %2").arg(req.portName, reason));
    });
    connect(&session, &ModuleSession::readingMade, this, [this](const Reading &r) { report.add(r); });
}

void CommandRun::start()
{
    session.open(req.portName, req.baudRate);
}

void CommandRun::portLost(const QString &reason)
{
    const QString went = QStringLiteral("the port %1 went away: %2").arg(req.portName, reason);
    if (session.state() == ModuleSession::State::WaitingForDevice
            && (phase == Phase::Ranging || phase == Phase::Stopping)) {
        lossReason = reason;
        phase = Phase::Reconnecting;
        out.error(QStringLiteral("%1; waiting up to %2 for it to come back to send stop")
                          .arg(went, CliOutput::seconds(req.waitMs)));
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

void CommandRun::opened()
{
    if (phase == Phase::Reconnecting) {
        stopRanging();
        return;
    }
    report.begin();
    sendFrame(req.frame, req.meaning);
    switch (req.kind) {
    case CliRequest::Kind::Continuous:
        phase = Phase::Ranging;
        deadline.start(req.forMs);
        return;
    case CliRequest::Kind::Send:
        phase = req.listenMs > 0 ? Phase::Listening : Phase::Writing;
        // Writing ends once the port took every byte (allWritten).
        deadline.start(req.listenMs > 0 ? req.listenMs : req.timeoutMs);
        return;
    case CliRequest::Kind::Command:
    case CliRequest::Kind::Upgrade:
    case CliRequest::Kind::Test:
        clock.start();
        if (req.awaited == CliRequest::Awaited::Period)
            queries.await(AwaitedQueries::CodeRead, clock.elapsed());
        else if (req.awaited == CliRequest::Awaited::ShotCount)
            queries.await(AwaitedQueries::ShotCount, clock.elapsed());
        phase = Phase::Waiting;
        deadline.start(req.timeoutMs);
        return;
    case CliRequest::Kind::History:
    case CliRequest::Kind::Yield:
    case CliRequest::Kind::Capability:
    case CliRequest::Kind::HistoryImport:
        // Never opens a port (runHistoryCommand).
        return;
    }
}

void CommandRun::sendFrame(const QByteArray &frame, const QString &meaning)
{
    const QString bytes = CliOutput::hex(frame);
    out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
             QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
    session.send(frame);
}

void CommandRun::onReceived(const QByteArray &block)
{
    if (phase == Phase::Done)
        return;
    bytesSeen = true;
    if (phase == Phase::Listening) {
        const QString bytes = CliOutput::hex(block);
        out.line(QStringLiteral("received"), QStringLiteral("received %1").arg(bytes),
                 QJsonObject { { QStringLiteral("bytes"), bytes } });
    }
}

void CommandRun::handle(const QVector<ReadingSource::Event> &events)
{
    if (phase == Phase::Done)
        return;
    for (const ReadingSource::Event &event : events) {
        if (event.decoded.type == AnswerEvent::Dropped)
            reportDropped(event.decoded);
        else if (!takeAnswer(event))
            return;
    }
    if (phase == Phase::Settling)
        quiet.start();
}

void CommandRun::reportDropped(const AnswerEvent &dropped)
{
    // Long and DD frames are not answers: counted in the summary, not shown.
    if (dropped.layout != FrameLayout::Answer55 && dropped.layout != FrameLayout::AnswerAA)
        return;
    const QString bytes = CliOutput::hex(dropped.frame);
    badFrame = dropped.frame;
    if (dropped.cutShort) {
        badFrameWhy = QStringLiteral("cut short");
        out.line(QStringLiteral("cut-short"), QStringLiteral("dropped %1: cut short").arg(bytes),
                 QJsonObject { { QStringLiteral("bytes"), bytes } });
        return;
    }
    badFrameWhy = QStringLiteral("with a bad check byte");
    out.line(QStringLiteral("bad-check"), QStringLiteral("dropped %1: bad check byte").arg(bytes),
             QJsonObject { { QStringLiteral("bytes"), bytes } });
}

bool CommandRun::takeAnswer(const ReadingSource::Event &event)
{
    const DecodedAnswer &answer = event.decoded.answer;
    const QString bytes = CliOutput::hex(event.decoded.frame);
    // While stopping, ranging answers may still come before the stop's
    // own answer, a 0x55 answer without a distance.
    const bool ranged = isAwaitedAnswer(answer);
    const bool stopped = phase == Phase::Stopping && !ranged
                         && AnswerWords::isAwaited(answer, CliRequest::Awaited::Any55);
    const bool isAnswer = phase == Phase::Listening || ranged || stopped;
    const AnswerWords::ValueMeaning meaning =
        isAnswer && !stopped ? AnswerWords::meaningFor(req.awaited) : AnswerWords::ValueMeaning::Plain;
    QJsonObject object = AnswerWords::inJson(event.reading, meaning);
    object.insert(QStringLiteral("bytes"), bytes);
    object.insert(QStringLiteral("reading"), ReadingsReport::inJson(event.reading));
    const QString type = isAnswer ? QStringLiteral("answer") : QStringLiteral("other-answer");
    const QString prefix = isAnswer ? QStringLiteral("answer") : QStringLiteral("other answer");
    out.line(type, QStringLiteral("%1 %2: %3").arg(prefix, bytes, AnswerWords::inWords(event.reading, meaning)), object);
    if (!isAnswer) {
        otherFrame = event.decoded.frame;
        return true;
    }
    if (stopped) {
        deadline.stop();
        if (!lossReason.isEmpty())
            finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the ranging (%2); stop was sent once "
                                                     "it was back, and answered")
                                              .arg(req.portName, lossReason));
        else if (interrupted)
            finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator"));
        else if (awaitedSeen)
            finish(CliExit::Success);
        else
            finishUnanswered(QStringLiteral("no ranging answer"), req.forMs);
        return false;
    }
    awaitedSeen = true;
    if (phase == Phase::Waiting)
        phase = Phase::Settling;
    return true;
}

bool CommandRun::isAwaitedAnswer(const DecodedAnswer &answer)
{
    if (req.awaited != CliRequest::Awaited::Period && req.awaited != CliRequest::Awaited::ShotCount)
        return AnswerWords::isAwaited(answer, req.awaited);
    AwaitedQueries::Query taken;
    return queries.take(answer, clock.elapsed(), &taken);
}

void CommandRun::onDeadline()
{
    switch (phase) {
    case Phase::Waiting:
        finishUnanswered(QStringLiteral("no answer"), req.timeoutMs);
        return;
    case Phase::Settling:
    case Phase::Listening:
        finish(CliExit::Success);
        return;
    case Phase::Ranging:
        stopRanging();
        return;
    case Phase::Reconnecting:
        finish(CliExit::PortLost, QStringLiteral("the port %1 did not come back within %2; the module may still be "
                                                 "ranging with emission: send stop once the port is back "
                                                 "(corvane-cli --port %1 stop)")
                                          .arg(req.portName, CliOutput::seconds(req.waitMs)));
        return;
    case Phase::Stopping:
        if (!lossReason.isEmpty())
            finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the ranging (%2); stop was sent once "
                                                     "it was back, with no answer within %3")
                                              .arg(req.portName, lossReason, CliOutput::seconds(req.timeoutMs)));
        else if (interrupted)
            finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator; no answer to stop"));
        else if (awaitedSeen)
            finish(CliExit::NoAnswer, QStringLiteral("no answer to stop within %1").arg(CliOutput::seconds(req.timeoutMs)));
        else
            finishUnanswered(QStringLiteral("no ranging answer"), req.forMs);
        return;
    case Phase::Writing:
        finish(CliExit::PortLost,
               QStringLiteral("the port %1 took no bytes within %2").arg(req.portName, CliOutput::seconds(req.timeoutMs)));
        return;
    case Phase::Idle:
    case Phase::Done:
        return;
    }
}

void CommandRun::onWritten()
{
    if (phase == Phase::Writing)
        finish(CliExit::Success);
}

void CommandRun::stopRanging()
{
    phase = Phase::Stopping;
    sendFrame(CommandFrames::stop(), QStringLiteral("stop ranging/designation"));
    deadline.start(req.timeoutMs);
}

void CommandRun::interrupt()
{
    if (phase == Phase::Done)
        return;
    // Continuous ranging is stopped, so the module is not left ranging; a
    // second Ctrl+C does not wait for the stop's answer.
    if (phase == Phase::Ranging && !interrupted) {
        interrupted = true;
        stopRanging();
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

void CommandRun::finishUnanswered(const QString &what, int ms)
{
    const QString plain = QStringLiteral("%1 from %2 within %3").arg(what, req.portName, CliOutput::seconds(ms));
    if (!badFrame.isEmpty())
        finish(CliExit::BadAnswer, QStringLiteral("%1; dropped an answer %2: %3")
                                       .arg(plain, badFrameWhy, CliOutput::hex(badFrame)));
    else if (!otherFrame.isEmpty())
        finish(CliExit::BadAnswer, QStringLiteral("%1; unexpected answer: %2").arg(plain, CliOutput::hex(otherFrame)));
    else if (bytesSeen)
        finish(CliExit::BadAnswer, QStringLiteral("%1; the bytes that came held no answer").arg(plain));
    else
        finish(CliExit::NoAnswer, plain);
}

void CommandRun::finish(int exitCode, const QString &message)
{
    if (phase == Phase::Done)
        return;
    phase = Phase::Done;
    code = exitCode;
    deadline.stop();
    quiet.stop();
    session.close();
    if (!message.isEmpty())
        out.error(message);
    report.end();
    emit finished(code);
}
