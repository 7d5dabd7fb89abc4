#pragma once

#include "protocol/answerdecoder.h"

#include <QByteArray>
#include <QVector>

// Runs received bytes through the answer decoder and reports, besides the
// valid answers, the 0x55 and AA answers dropped for their check byte, each
// with the bytes it came in.
class AnswerStream
{
public:
    struct Event
    {
        bool valid = true;       // false: a 0x55 or AA answer with a bad check
        DecodedAnswer answer;    // for valid answers
        QByteArray bytes;        // the frame as it came in
    };

    QVector<Event> feed(const QByteArray &block);

private:
    AnswerDecoder decoder;
};
