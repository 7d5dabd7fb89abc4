#pragma once

#include "protocol/answerdecoder.h"
#include "readings/readingsource.h"

#include <QByteArray>
#include <QDateTime>
#include <QVector>

// Runs received bytes through the answer decoder and reports, besides the
// valid answers (each with its reading from the core's ReadingSource), the
// 0x55 and AA answers dropped for their check byte, each with the bytes it
// came in.
class AnswerStream
{
public:
    struct Event
    {
        bool valid = true;       // false: a 0x55 or AA answer with a bad check
        DecodedAnswer answer;    // for valid answers
        Reading reading;         // for valid answers
        QByteArray bytes;        // the frame as it came in
    };

    // The port was opened: readings count their elapsed time from here.
    void restart(const QDateTime &openedAt) { source.restart(openedAt); }
    // Bytes that went to the module (they decide the kind of later readings).
    void commandSent(const QByteArray &bytes) { source.commandSent(bytes); }

    QVector<Event> feed(const QByteArray &block, const QDateTime &now = QDateTime::currentDateTime());

    // Signals every reading made and every frame dropped for its check byte
    // (of any layout), as feed() meets them.
    ReadingSource *readings() { return &source; }

private:
    AnswerDecoder decoder;
    ReadingSource source;
};
