// The answer decoder against any byte stream. Input: one byte that seeds the
// split, then the stream.
// - Cut into blocks anywhere, the stream yields the same answers as fed
//   whole, and as fed byte by byte.
// - After every check byte (a byte taken in a check state) the decoder is
//   hunting again, whether the check matched or not.
// - The frame index never leaves the frame buffer.
#include "fuzzcheck.h"
#include "protocol/answerdecoder.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace {

bool isCheckState(quint32 state)
{
    return state == AnswerDecoder::AACheck || state == AnswerDecoder::LongCheck || state == AnswerDecoder::Check55
           || state == AnswerDecoder::DDCheck;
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

    // Whole, one call.
    AnswerDecoder whole;
    const QVector<DecodedAnswer> expected = whole.feed(stream);

    // Byte by byte, watching the state.
    AnswerDecoder single;
    QVector<DecodedAnswer> byByte;
    for (const char c : stream) {
        const quint32 before = single.rxState;
        DecodedAnswer answer;
        if (single.feed(quint8(c), &answer)) {
            FUZZ_CHECK(before == AnswerDecoder::AACheck || before == AnswerDecoder::Check55,
                       "an answer completed outside the check state of a 0x55 or AA answer");
            byByte.append(answer);
        }
        FUZZ_CHECK(single.rxIndex >= 0 && single.rxIndex < AnswerDecoder::FrameCapacity, "frame index out of range");
        FUZZ_CHECK(single.rxIndex <= 259, "frame index beyond the longest frame");
        if (isCheckState(before))
            FUZZ_CHECK(single.rxState == AnswerDecoder::Hunting && single.rxIndex == 0 && single.checkSum == 0,
                       "not hunting after a check byte");
    }
    FUZZ_CHECK(byByte == expected, "byte-by-byte answers differ from the whole block's");
    FUZZ_CHECK(single.rxState == whole.rxState && single.rxIndex == whole.rxIndex && single.checkSum == whole.checkSum,
               "byte-by-byte state differs from the whole block's");

    // In blocks cut at pseudo-random points (sizes 0 to 15, empty blocks too).
    AnswerDecoder pieces;
    QVector<DecodedAnswer> byPieces;
    for (int at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const int length = int((seed >> 16) % 16);
        byPieces += pieces.feed(stream.mid(at, length));
        at += length;
    }
    FUZZ_CHECK(byPieces == expected, "answers depend on where the stream was cut");
    FUZZ_CHECK(pieces.rxState == whole.rxState && pieces.rxIndex == whole.rxIndex, "state depends on the cuts");
    return 0;
}
