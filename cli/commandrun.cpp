#include "commandrun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "protocol/commandframes.h"

#include <QJsonObject>

CommandRun::CommandRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output), queries(request.timeoutMs)
{
    deadline.setSingleShot(true);
    quiet.setSingleShot(true);
    quiet.setInterval(SettleMs);
    lineIdle.setSingleShot(true);
    lineIdle.setInterval(LineIdleMs);
    connect(&deadline, &QTimer::timeout, this, &CommandRun::onDeadline);
    connect(&quiet, &QTimer::timeout, this, [this] { finish(CliExit::Success); });
    connect(&lineIdle, &QTimer::timeout, this, &CommandRun::onLineIdle);
    connect(&link, &ModuleLink::received, this, &CommandRun::onReceived);
    connect(&link, &ModuleLink::written, this, &CommandRun::onWritten);
    connect(&link, &ModuleLink::lost, this, [this](const QString &reason) {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away: %2").arg(req.portName, reason));
    });
    connect(&source, &ReadingSource::readingMade, this, [this](const Reading &r) { report.add(r); });
    connect(&source, &ReadingSource::frameDropped, this, [this] { report.addDropped(); });
}

void CommandRun::start()
{
    QString error;
    if (!link.open(req.portName, req.baudRate, &error)) {
        finish(CliExit::PortNotOpened, error);
        return;
    }
    source.restart();
    report.begin();
    sendFrame(req.frame, req.meaning);
    switch (req.kind) {
    case CliRequest::Kind::Continuous:
        phase = Phase::Ranging;
        deadline.start(req.forMs);
        return;
    case CliRequest::Kind::Send:
        phase = req.listenMs > 0 ? Phase::Listening : Phase::Writing;
        deadline.start(req.listenMs > 0 ? req.listenMs : req.timeoutMs);
        if (phase == Phase::Writing && link.allWritten())
            finish(CliExit::Success);
        return;
    case CliRequest::Kind::Command:
    case CliRequest::Kind::Upgrade:
        clock.start();
        if (req.awaited == CliRequest::Awaited::Period)
            queries.await(AwaitedQueries::CodeRead, clock.elapsed());
        else if (req.awaited == CliRequest::Awaited::ShotCount)
            queries.await(AwaitedQueries::ShotCount, clock.elapsed());
        phase = Phase::Waiting;
        deadline.start(req.timeoutMs);
        return;
    }
}

void CommandRun::sendFrame(const QByteArray &frame, const QString &meaning)
{
    const QString bytes = CliOutput::hex(frame);
    out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
             QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
    source.commandSent(frame);
    link.send(frame);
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
    lineIdle.start();
    handle(source.feedEvents(decoder, block, QDateTime::currentDateTime()));
}

void CommandRun::onLineIdle()
{
    if (phase != Phase::Done)
        handle(source.lineIdleEvents(decoder, QDateTime::currentDateTime()));
}

void CommandRun::handle(const QVector<ReadingSource::Event> &events)
{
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
        if (interrupted)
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
    case Phase::Stopping:
        if (interrupted)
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
    lineIdle.stop();
    link.close();
    if (!message.isEmpty())
        out.error(message);
    report.end();
    emit finished(code);
}
