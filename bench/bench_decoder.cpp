// Throughput of the answer decoder over a realistic mix of answer frames and
// stray bytes, next to a plain byte-summing loop over the same buffer.
#include "protocol/answerdecoder.h"
#include "protocol/frames.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The fixed seed makes the generator repeat its sequence, so separate runs of one build measure
// the same bytes. Items are appended whole until the size is reached, so the result can exceed the
// requested bytes by part of the last item; the extra 64 reserved bytes leave room for that.
QByteArray trafficBuffer(int bytes)
{
    QByteArray out;
    out.reserve(bytes + 64);
    quint32 seed = 12345;
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return quint8(seed >> 16);
    };
    while (out.size() < bytes) {
        // Out of five equal draws two give a 0x55 answer and one each an AA answer, a long frame
        // and stray bytes.
        switch (next() % 5) {
        case 0:
        case 1:
            out += Frames::answer55(next(), quint16(next() << 8 | next()), next());
            break;
        case 2:
            out += Frames::answerAA(quint16(next() << 8 | next()), next(), next());
            break;
        case 3: {
            QByteArray payload;
            for (int i = next() % 16; i > 0; --i)
                payload.append(char(next()));
            out += Frames::longFrame(payload);
            break;
        }
        default:
            // Zero to seven bytes, each masked below 0x40: 0x55 becomes 0x15 and 0xAA becomes
            // 0x2A.
            for (int i = next() % 8; i > 0; --i)
                out.append(char(next() & 0x3F)); // stray bytes, no header values
            break;
        }
    }
    return out;
}

// Takes the fastest round, because other load on the machine can only add time. At least one round
// is needed, as the smallest element of an empty list can't be read.
template <typename F>
double bestSeconds(int rounds, F &&run)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        run();
        times.push_back(t.nsecsElapsed() / 1e9);
    }
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main()
{
    const QByteArray buffer = trafficBuffer(16 * 1024 * 1024);
    const int blockSize = 64; // a receive window's worth at high baud rates
    const int rounds = 5;
    // Writing the sum to a volatile keeps the compiler from dropping the reference loop as unused
    // work.
    volatile quint64 sink = 0;

    const double sumTime = bestSeconds(rounds, [&]() {
        quint64 sum = 0;
        for (const char c : buffer)
            sum += quint8(c);
        sink = sink + sum;
    });

    int answers = 0;
    const double byteTime = bestSeconds(rounds, [&]() {
        // A new decoder for each round, so that no partial frame is carried over from the round
        // before.
        AnswerDecoder d;
        int n = 0;
        for (int at = 0; at < buffer.size(); ++at)
            n += d.feed(QByteArray::fromRawData(buffer.constData() + at, 1)).size();
        answers = n;
    });

    int blockAnswers = 0;
    const double blockTime = bestSeconds(rounds, [&]() {
        AnswerDecoder d;
        int n = 0;
        // The raw-data wrapper copies nothing, and qMin shortens the last block when the buffer is
        // not a multiple of 64.
        for (int at = 0; at < buffer.size(); at += blockSize)
            n += d.feed(QByteArray::fromRawData(buffer.constData() + at, qMin(blockSize, buffer.size() - at))).size();
        blockAnswers = n;
    });

    const double mb = buffer.size() / 1e6;
    std::printf("answer decoder throughput over %.1f MB of mixed traffic (best of %d)\n", mb, rounds);
    std::printf("  %-34s %10.1f MB/s\n", "reference: byte-summing loop", mb / sumTime);
    std::printf("  %-34s %10.1f MB/s  (%.1fx the reference time, %d answers)\n", "decoder, byte by byte",
                mb / byteTime, byteTime / sumTime, answers);
    std::printf("  %-34s %10.1f MB/s  (%.1fx the reference time, %d answers)\n", "decoder, 64-byte blocks",
                mb / blockTime, blockTime / sumTime, blockAnswers);
    std::printf("  a 115200 baud line carries 0.0115 MB/s\n");
    // Both ways of cutting the stream must find the same number of answers; speed has no effect on
    // the exit code.
    return (answers == blockAnswers && sink != 1) ? 0 : 1;
}
