// The answer decoder against any byte stream. Input: one byte that seeds the
// split, then the stream; the line falls quiet after it.
// - Cut into blocks anywhere (one byte each, or pseudo-random sizes), the
//   stream yields the same events (answers and dropped frames, in order) as
//   fed whole.
// - The bytes held back never exceed the longest frame and a 0x76 lead;
//   after the quiet line nothing is held back.
// - Every answer's frame is valid on its own and decodes to that answer; the
//   answers' frames lie in the stream in order, without overlapping.
// - The dropped count is the number of dropped frames reported, and answers,
//   dropped frames and skipped bytes never add up to more than the stream.
#include "fuzzcheck.h"
#include "protocol/answerdecoder.h"
#include "protocol/frames.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace {

bool sameEvents(const QVector<AnswerEvent> &a, const QVector<AnswerEvent> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const AnswerEvent &x = a.at(i), &y = b.at(i);
        if (x.type != y.type || x.layout != y.layout || x.answer != y.answer || x.frame != y.frame
            || x.cutShort != y.cutShort)
            return false;
    }
    return true;
}

// Feeds the stream in blocks of the sizes next() gives, then a quiet line.
template <typename Sizes>
QVector<AnswerEvent> decodeInBlocks(AnswerDecoder &decoder, const QByteArray &stream, Sizes next)
{
    QVector<AnswerEvent> events;
    for (int at = 0; at < stream.size();) {
        const int length = next();
        events += decoder.decode(stream.mid(at, length));
        FUZZ_CHECK(decoder.heldBytes() >= 0 && decoder.heldBytes() <= Frames::LongestFrame,
                   "more held back than the longest frame");
        at += length;
    }
    events += decoder.lineIdle();
    FUZZ_CHECK(decoder.heldBytes() == 0, "bytes held back after the line fell quiet");
    return events;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));

    AnswerDecoder whole;
    const QVector<AnswerEvent> expected = decodeInBlocks(whole, stream, [&stream] { return stream.size(); });

    AnswerDecoder single;
    FUZZ_CHECK(sameEvents(decodeInBlocks(single, stream, [] { return 1; }), expected),
               "byte-by-byte events differ from the whole block's");

    // Sizes 0 to 15, empty blocks too.
    AnswerDecoder pieces;
    const auto randomSize = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % 16);
    };
    FUZZ_CHECK(sameEvents(decodeInBlocks(pieces, stream, randomSize), expected),
               "events depend on where the stream was cut");

    int from = 0;
    qint64 answerBytes = 0;
    quint64 droppedEvents = 0;
    for (const AnswerEvent &event : expected) {
        if (event.type == AnswerEvent::Dropped) {
            ++droppedEvents;
            FUZZ_CHECK(!event.frame.isEmpty() && stream.contains(event.frame), "a dropped frame not from the stream");
            continue;
        }
        AnswerDecoder alone;
        const QVector<AnswerEvent> again = alone.decode(event.frame);
        FUZZ_CHECK(again.size() == 1 && again.first().type == AnswerEvent::Answer
                       && again.first().answer == event.answer && alone.heldBytes() == 0,
                   "an answer's frame does not decode to that answer on its own");
        const int at = stream.indexOf(event.frame, from);
        FUZZ_CHECK(at >= 0, "answers out of the stream's order or overlapping");
        from = at + event.frame.size();
        answerBytes += event.frame.size();
    }
    FUZZ_CHECK(whole.droppedFrames() == droppedEvents, "dropped count differs from the frames reported");
    FUZZ_CHECK(answerBytes + qint64(whole.skippedBytes() + whole.droppedFrames()) <= stream.size(),
               "answers, dropped frames and skipped bytes exceed the stream");
    FUZZ_CHECK(single.skippedBytes() == whole.skippedBytes() && pieces.skippedBytes() == whole.skippedBytes(),
               "skipped bytes depend on where the stream was cut");
    return 0;
}
