#pragma once

#include "reading.h"

#include "protocol/answerdecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QVector>

// The one place where decoded answers become readings: the window, the
// recorder, the statistics and corvane-cli all take them from here, so
// nothing decodes an answer a second time.
class ReadingSource : public QObject
{
    Q_OBJECT
public:
    explicit ReadingSource(QObject *parent = nullptr);

    // The port was opened: elapsed time counts from here; the dropped count
    // and what the last command asked for start afresh.
    void restart(const QDateTime &openedAt);
    // A block of bytes went to the module. A command frame decides the kind
    // of the answers without a distance that follow it (ranging, designation,
    // shot count, code period); any other bytes leave it unknown (Other).
    void commandSent(const QByteArray &bytes);
    // A valid answer from AnswerDecoder, with its frame bytes; emits readingMade.
    Reading take(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now);
    // A frame the decoder dropped for its check byte; emits frameDropped.
    void countDropped();
    int dropped() const { return droppedCount; }

    // Runs a received block through decoder byte by byte: every valid 0x55
    // or AA answer is taken (with the decoder's frame bytes), every frame
    // the decoder drops for its check byte is counted. Returns the readings.
    QVector<Reading> feed(AnswerDecoder &decoder, const QByteArray &block, const QDateTime &now);

signals:
    void readingMade(const Reading &reading);
    void frameDropped();

private:
    enum class Asked { Nothing, Ranging, Designation, ShotCount, CodePeriod, Other };

    Reading make(const DecodedAnswer &answer, const QByteArray &frame, const QDateTime &now) const;

    QDateTime openedAt;
    Asked asked = Asked::Nothing;
    bool awaitingSameShot = false; // the last reading announced an AA answer
    int droppedCount = 0;
};
