#include "answerstream.h"

QVector<AnswerStream::Event> AnswerStream::feed(const QByteArray &block)
{
    QVector<Event> events;
    for (const char c : block) {
        const quint32 before = decoder.rxState;
        Event event;
        const bool valid = decoder.feed(quint8(c), &event.answer);
        const bool closed55 = before == AnswerDecoder::Check55;
        const bool closedAA = before == AnswerDecoder::AACheck;
        if (!closed55 && !closedAA)
            continue;
        // The decoder keeps a closed frame's bytes until the next header.
        const int size = closed55 ? 6 : 9;
        event.bytes = QByteArray(reinterpret_cast<const char *>(decoder.rxFrame), size);
        event.valid = valid;
        events << event;
    }
    return events;
}
