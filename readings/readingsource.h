#pragma once

#include "reading.h"

#include "protocol/answerdecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <functional>

// The one place where decoded answers become readings: the window, the
// recorder, the statistics and corvane-cli all take them from here, so
// nothing decodes an answer a second time.
//
// Each shot's distance 1 counts once, whatever else arrives: after a 0x55
// ranging answer with the several-echoes bit, the next AA answer is the same
// shot's (sameShot). A dropped frame of 0x55, long or DD layout does not end
// that wait; a dropped AA-layout frame does (it probably was that AA answer).
class ReadingSource : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on any clock that never steps back.
    using MonotonicClock = std::function<qint64()>;

    // One thing the decoder settled, as the readings see it.
    struct Event
    {
        AnswerEvent decoded;
        Reading reading; // for a valid answer
    };

    explicit ReadingSource(QObject *parent = nullptr);

    // elapsed_s is read from clock (a QElapsedTimer's unless set).
    void setMonotonicClock(MonotonicClock clock);
    // The port was opened: elapsed time counts from here; the dropped count
    // and what the last command asked for start afresh.
    void restart();
    // Seconds since the last restart() (the elapsed_s a reading made now
    // would have).
    double elapsedSeconds() const;
    // A block of bytes went to the module. A command frame decides the kind
    // of the answers without a distance that follow it (ranging, designation,
    // shot count, code period); any other bytes leave it unknown (Other).
    void commandSent(const QByteArray &bytes);

    // Runs a received block through decoder: valid answers become readings
    // (readingMade), dropped frames are counted (frameDropped), in the order
    // of the line. now is the wall time for the readings' time column.
    QVector<Reading> feed(AnswerDecoder &decoder, const QByteArray &block, const QDateTime &now);
    // The line has been quiet a while (the owner calls this some 250 ms
    // after the last block): the decoder gives up a frame still unfinished,
    // and what that releases is taken as feed() takes it.
    QVector<Reading> lineIdle(AnswerDecoder &decoder, const QDateTime &now);
    // The same, with the dropped frames, for a caller that reports each.
    QVector<Event> feedEvents(AnswerDecoder &decoder, const QByteArray &block, const QDateTime &now);
    QVector<Event> lineIdleEvents(AnswerDecoder &decoder, const QDateTime &now);

    // A valid answer with its frame bytes; emits readingMade.
    Reading take(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now);
    // A frame the decoder dropped; emits frameDropped. A caller that cannot
    // tell the layout passes none: it ends the wait as an AA frame would.
    void countDropped(FrameLayout layout = FrameLayout::AnswerAA);
    int dropped() const { return droppedCount; }

signals:
    void readingMade(const Reading &reading);
    void frameDropped();

private:
    enum class Asked { Nothing, Ranging, Designation, ShotCount, CodePeriod, Other };

    QVector<Event> takeAll(const QVector<AnswerEvent> &events, const QDateTime &now);
    Reading make(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now) const;

    QElapsedTimer sinceStart;
    MonotonicClock clock;
    qint64 restartedAtMs = 0;
    Asked asked = Asked::Nothing;
    bool awaitingSameShot = false; // the last reading announced an AA answer
    int droppedCount = 0;
};
