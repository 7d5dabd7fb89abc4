#include "answerstream.h"

QVector<AnswerStream::Event> AnswerStream::feed(const QByteArray &block, const QDateTime &now)
{
    QVector<Event> events;
    for (const char c : block) {
        const quint32 before = decoder.rxState;
        const quint64 droppedBefore = decoder.droppedFrames();
        Event event;
        if (decoder.feed(quint8(c), &event.answer)) {
            event.bytes = decoder.lastFrame();
            event.reading = source.take(event.answer, event.bytes, now);
            events << event;
            continue;
        }
        if (decoder.droppedFrames() == droppedBefore)
            continue;
        source.countDropped();
        // A long or DD answer with a bad check is dropped unreported, as
        // valid ones are ignored.
        if (before != AnswerDecoder::Check55 && before != AnswerDecoder::AACheck)
            continue;
        // The decoder keeps a closed frame's bytes until the next header.
        const int size = before == AnswerDecoder::Check55 ? 6 : 9;
        event.bytes = QByteArray(reinterpret_cast<const char *>(decoder.rxFrame), size);
        event.valid = false;
        events << event;
    }
    return events;
}
