/*
 * Turns decoded answers into Reading values and signals. commandSent() stores what the last
 * command asked for, and that holds for the answers that follow until the next call or restart().
 * Received bytes pass from the decoder through takeAll(), which sends valid answers to take() and
 * the rest to countDropped(). make() fills a reading from the answer, the stored command and the
 * same-shot wait, and take() then updates that wait. Commands must therefore be reported before
 * their answers are fed in.
 */
#include "readingsource.h"

#include "protocol/commandtable.h"
#include "protocol/frames.h"

namespace {
constexpr quint8 NoReturnBit = 0x40;
constexpr quint8 EmissionBit = 0x80;
constexpr quint8 SeveralEchoesBit = 0x04;
} // namespace

ReadingSource::ReadingSource(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Reading>();
    // The timer has to run before the constructor reads the clock: elapsed() of a QElapsedTimer
    // never started is undefined.
    sinceStart.start();
    clock = [this] { return sinceStart.elapsed(); };
    restartedAtMs = clock();
}

void ReadingSource::setMonotonicClock(MonotonicClock monotonic)
{
    clock = std::move(monotonic);
    // Two clocks need not share a zero, so the starting point is taken again from the new one and
    // elapsed time begins at 0 here.
    restartedAtMs = clock();
}

double ReadingSource::elapsedSeconds() const
{
    return double(clock() - restartedAtMs) / 1000.0;
}

void ReadingSource::restart()
{
    restartedAtMs = clock();
    asked = Asked::Nothing;
    awaitingSameShot = false;
    droppedCount = 0;
}

void ReadingSource::commandSent(const QByteArray &bytes)
{
    const CommandTable::Row *row = CommandTable::forFrame(bytes);
    // Without a table row, a command frame gives Other and any other bytes Nothing. make() treats
    // both alike: they reach its default case.
    if (!row) {
        // Typed bytes, or a code no command carries.
        asked = Frames::isCommandFrame(bytes) ? Asked::Other : Asked::Nothing;
        return;
    }
    switch (row->reads) {
    case CommandTable::Reads::Ranging:
        asked = Asked::Ranging;
        return;
    case CommandTable::Reads::Designation:
        asked = Asked::Designation;
        return;
    case CommandTable::Reads::ShotCount:
        asked = Asked::ShotCount;
        return;
    case CommandTable::Reads::CodePeriod:
        asked = Asked::CodePeriod;
        return;
    case CommandTable::Reads::Other:
        asked = Asked::Other;
        return;
    }
}

Reading ReadingSource::make(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now) const
{
    Reading r;
    r.time = now;
    // Not from now: a wall clock set back would make time run backwards.
    r.elapsedS = elapsedSeconds();
    r.frame = frame;

    if (answer.kind == DecodedAnswer::AnswerAA) {
        r.kind = Reading::Kind::Ranging3;
        r.status = answer.flags;
        const quint16 d[3] = { answer.d1, answer.d2, answer.d3 };
        for (int i = 0; i < 3; ++i) {
            if (d[i] != 0) // an empty slot: fewer than three echoes
                r.distanceM[i] = double(d[i]);
        }
        r.emission = AnswerDisplay::emissionDigit(answer.flags);
        r.returnDigit = AnswerDisplay::returnDigit(answer.flags);
        r.sameShot = awaitingSameShot;
        return r;
    }

    const quint8 s = answer.status;
    r.status = s;
    r.value = answer.value;
    r.temperatureC = Frames::temperatureFromByte(answer.temperature);
    r.alarm = AnswerDisplay::raisesAlarm(s) ? 1 : 0;
    r.emission = AnswerDisplay::emissionDigit(s);
    // The order of these tests decides the kind: a distance wins over whatever was asked, and a
    // ranging command wins over the emission bit. So a status with EmissionBit and no distance is
    // Ranging after a ranging command, but Designation after a shot-count one.
    if (AnswerDisplay::carriesDistance(s)) {
        r.kind = Reading::Kind::Ranging;
        // With the bit set the reading stays Ranging but its distance is left unset, so no false
        // value enters the statistics.
        if (!(s & NoReturnBit))
            r.distanceM[0] = double(answer.value);
    } else if (asked == Asked::Ranging) {
        r.kind = Reading::Kind::Ranging; // a shot that brought nothing back
    } else if (s & EmissionBit) {
        r.kind = Reading::Kind::Designation; // the laser fired, no distance: pulses
    } else {
        switch (asked) {
        case Asked::Designation:
            r.kind = Reading::Kind::Designation;
            break;
        case Asked::ShotCount:
            r.kind = Reading::Kind::ShotCount;
            break;
        case Asked::CodePeriod:
            r.kind = Reading::Kind::CodePeriod;
            break;
        default:
            r.kind = Reading::Kind::Other;
            break;
        }
    }
    // Tested on the final kind, so a shot without a distance gets its return digit too.
    if (r.kind == Reading::Kind::Ranging)
        r.returnDigit = AnswerDisplay::returnDigit(s);
    return r;
}

Reading ReadingSource::take(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now)
{
    const Reading r = make(answer, frame, now);
    // Set anew by each answer taken, after make() has read the old value, so the wait covers one
    // answer. After a 0x55 ranging answer with the bit, the first AA answer is marked sameShot and
    // clears the flag; a second AA counts as a shot of its own.
    awaitingSameShot = answer.kind == DecodedAnswer::Answer55 && r.kind == Reading::Kind::Ranging
                       && (answer.status & SeveralEchoesBit);
    emit readingMade(r);
    return r;
}

void ReadingSource::countDropped(FrameLayout layout)
{
    ++droppedCount;
    if (layout == FrameLayout::AnswerAA)
        awaitingSameShot = false; // it probably was the AA answer awaited
    emit frameDropped();
}

QVector<ReadingSource::Event> ReadingSource::takeAll(const QVector<AnswerEvent> &events, const QDateTime &now)
{
    QVector<Event> taken;
    taken.reserve(events.size());
    for (const AnswerEvent &e : events) {
        // A dropped frame keeps this default Reading, so readingsOf() goes by the event type to
        // leave it out.
        Event event { e, Reading() };
        if (e.type == AnswerEvent::Answer)
            event.reading = take(e.answer, e.frame, now);
        else
            countDropped(e.layout);
        taken << event;
    }
    return taken;
}

QVector<ReadingSource::Event> ReadingSource::feedEvents(AnswerDecoder &decoder, const QByteArray &block,
                                                        const QDateTime &now)
{
    return takeAll(decoder.decode(block), now);
}

QVector<ReadingSource::Event> ReadingSource::lineIdleEvents(AnswerDecoder &decoder, const QDateTime &now)
{
    return takeAll(decoder.lineIdle(), now);
}

namespace {

QVector<Reading> readingsOf(const QVector<ReadingSource::Event> &events)
{
    QVector<Reading> readings;
    for (const ReadingSource::Event &e : events) {
        if (e.decoded.type == AnswerEvent::Answer)
            readings << e.reading;
    }
    return readings;
}

} // namespace

QVector<Reading> ReadingSource::feed(AnswerDecoder &decoder, const QByteArray &block, const QDateTime &now)
{
    return readingsOf(feedEvents(decoder, block, now));
}

QVector<Reading> ReadingSource::lineIdle(AnswerDecoder &decoder, const QDateTime &now)
{
    return readingsOf(lineIdleEvents(decoder, now));
}
