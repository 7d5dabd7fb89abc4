// The YMODEM sender engine behind a scripted fake port, with small limits.
// Input: file size (2 bytes, up to 2048), limits (2 bytes), the packet at
// which the data source refuses (1 byte, 0 = never), a content seed (1 byte),
// then the receiver's script, one token per poll:
//   low nibble  0 silence, 1 C, 2 ACK, 3 NAK, 4 CAN, 5 'A', 6 'a', 7 EOT,
//               8 a whole 133-byte packet from the receiver, 9 the start of
//               one (STX and 3 bytes), 10 the next input byte as it is
//               (each time the next one, so that a burst can mix bytes),
//               11-15 silence;
//   bits 4-5    the token is given 1 to 4 times;
//   bit 6       the owner reacts as the bytes arrive (respond()), as well as
//               at the poll;
//   bit 7       burst: all those bytes arrive before the next poll (else one
//               poll follows each).
// After the script the receiver is silent.
// Checked: every write is a well-formed packet with a correct CRC, a lone
// EOT or the five CAN bytes; data packets carry the file's blocks in order,
// numbered 1, 2, 3, ..., each new once (a repeat is a byte-identical copy
// of the packet before); no packet goes out more often than once plus its
// repeat requests and silent periods allow (one count for its whole life);
// a new block after block 1 never goes out in a step whose latest ACK or
// NAK taken was a NAK (a NAK is never dropped); a failure for want of an
// answer comes within the silence limit of the receiver's last byte;
// exactly one outcome; a success only after every block, the EOT and the
// end-of-batch header went out; the outcome comes within a number of polls
// that follows from the limits.
#include "fuzzcheck.h"
#include "upgrade/ymodem.h"
#include "upgrade/ymodembytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

using namespace YmodemBytes;

namespace {

class ScriptedEngine final : public Ymodem
{
public:
    ScriptedEngine(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit)
        : Ymodem(periodTicks, periodLimit, retryLimit)
    {
    }

    std::vector<uint8_t> file;
    int refuseAt = -1; // packet index asked for (0 = header) at which the source refuses
    std::deque<uint8_t> line; // receiver to engine
    std::vector<std::vector<uint8_t>> writes;
    std::vector<int> outcomes;
    bool refused = false;
    int asked = 0;
    size_t handedOut = 0;

protected:
    uint8_t callback(TransferStatus status, uint8_t *data, uint32_t *len) override
    {
        if (status >= StatusDone) {
            FUZZ_CHECK(!data && !len, "outcome with data pointers");
            outcomes.push_back(status);
            return ACK;
        }
        FUZZ_CHECK(data && len, "request for data without pointers");
        for (int i = 0; i < 128; ++i)
            FUZZ_CHECK(data[i] == 0, "data area not cleared before the request");
        if (asked++ == refuseAt) {
            refused = true;
            return CAN;
        }
        if (status == StatusStart) {
            const char header[] = "fw.bin\0";
            std::memcpy(data, header, sizeof header);
            *len = 128;
            return ACK;
        }
        FUZZ_CHECK(status == StatusData, "unknown request");
        if (handedOut >= file.size())
            return EOT;
        const size_t take = std::min<size_t>(128, file.size() - handedOut);
        std::memcpy(data, file.data() + handedOut, take);
        handedOut += take;
        *len = 128;
        return ACK;
    }

    uint32_t read(uint8_t *buffer, uint32_t count) override
    {
        uint32_t n = 0;
        while (n < count && !line.empty()) {
            buffer[n++] = line.front();
            line.pop_front();
        }
        return n;
    }

    uint32_t write(uint8_t *buffer, uint32_t count) override
    {
        writes.emplace_back(buffer, buffer + count);
        return count;
    }
};

// One poll (or one respond() call). Of what the engine took in it, when the
// latest ACK or NAK was a NAK it must not have sent a new block after block
// 1: the NAK asked for the packet on the line again. (A response packet taken
// in the same step may hide such bytes in its body, so then nothing is said.)
size_t step(ScriptedEngine &engine, bool poll)
{
    const std::deque<uint8_t> before = engine.line;
    const size_t written = engine.writes.size();
    const std::vector<uint8_t> onLine = written ? engine.writes.back() : std::vector<uint8_t>();
    if (poll)
        engine.poll();
    else
        engine.respond();
    const size_t taken = before.size() - engine.line.size();
    uint8_t latest = None;
    bool packetTaken = false;
    for (size_t i = 0; i < taken; ++i) {
        packetTaken |= before[i] == SOH || before[i] == STX;
        if (before[i] == ACK || before[i] == NAK)
            latest = before[i];
    }
    if (latest != NAK || packetTaken)
        return taken;
    for (size_t i = written; i < engine.writes.size(); ++i) {
        const std::vector<uint8_t> &w = engine.writes[i];
        const bool newBlock = w.size() == PacketSize && w[1] >= 2 && w != onLine;
        FUZZ_CHECK(!newBlock, "a new block sent although the latest answer taken was a NAK");
    }
    return taken;
}

void checkWrite(const std::vector<uint8_t> &w)
{
    if (w.size() == 1) {
        FUZZ_CHECK(w[0] == EOT, "a one-byte write that is not EOT");
        return;
    }
    if (w.size() == CancelSize) {
        for (uint8_t b : w)
            FUZZ_CHECK(b == CAN, "a five-byte write that is not the cancel");
        return;
    }
    FUZZ_CHECK(w.size() == PacketSize, "a write of neither 1, 5 nor 133 bytes");
    FUZZ_CHECK(w[0] == SOH, "packet does not start with SOH");
    FUZZ_CHECK(uint8_t(w[1] + w[2]) == 0xFF, "block number and complement do not match");
    FUZZ_CHECK(crc16(w.data() + 3, DataSize) == uint16_t(w[131] << 8 | w[132]), "wrong CRC");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const size_t fileSize = (data[0] | size_t(data[1]) << 8) % 2049;
    const uint32_t periodTicks = data[2] & 7;
    const uint32_t periodLimit = (data[2] >> 3) & 3;
    const uint32_t retryLimit = data[3] & 15;
    ScriptedEngine engine(periodTicks, periodLimit, retryLimit);
    engine.refuseAt = data[4] == 0 ? -1 : data[4] - 1;
    uint32_t seed = data[5] + 1u;
    engine.file.resize(fileSize);
    for (uint8_t &b : engine.file) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    const size_t blocks = (fileSize + 127) / 128;

    // Every packet may be asked for again up to the repeat limit, with up
    // to the silence limit between two asks; a handful of packets more than
    // the file's blocks (header, EOT twice, end of batch, the first C).
    const uint64_t silence = uint64_t(periodTicks + 1) * (periodLimit + 1) + 2;
    const uint64_t bound = (blocks + 6) * (uint64_t(retryLimit) + 2) * silence;

    size_t at = 6;
    uint64_t polls = 0;
    uint64_t lastTaking = 0; // polls up to the last step that took any byte
    auto pollOnce = [&] {
        if (step(engine, true))
            lastTaking = polls + 1;
        ++polls;
    };
    auto ended = [&] { return !engine.outcomes.empty() || engine.refused; };
    while (!ended()) {
        FUZZ_CHECK(polls <= bound, "the transfer does not end within the bound the limits give");
        bool burst = false;
        if (at < size) {
            const uint8_t token = data[at++];
            const int times = 1 + ((token >> 4) & 3);
            const bool onArrival = token & 0x40;
            burst = token & 0x80;
            for (int i = 0; i < times; ++i) {
                switch (token & 0x0F) {
                case 1: engine.line.push_back(C); break;
                case 2: engine.line.push_back(ACK); break;
                case 3: engine.line.push_back(NAK); break;
                case 4: engine.line.push_back(CAN); break;
                case 5: engine.line.push_back(A); break;
                case 6: engine.line.push_back(a); break;
                case 7: engine.line.push_back(EOT); break;
                case 8:
                    engine.line.push_back(SOH);
                    engine.line.insert(engine.line.end(), PacketSize - 1, uint8_t(token));
                    break;
                case 9: engine.line.insert(engine.line.end(), { STX, 0x00, 0xFF, 0x00 }); break;
                case 10:
                    if (at < size)
                        engine.line.push_back(data[at++]);
                    break;
                default: break;
                }
                if (onArrival && !engine.line.empty()) {
                    if (step(engine, false))
                        lastTaking = polls;
                    if (ended())
                        break;
                }
                if (!burst) {
                    pollOnce();
                    if (ended())
                        break;
                }
            }
            if (!burst)
                continue;
        }
        pollOnce();
    }

    FUZZ_CHECK(engine.outcomes.size() + (engine.refused ? 1 : 0) == 1, "not exactly one outcome");

    // Silence is counted from the receiver's last word: a transfer that ends
    // for want of an answer ends within the silence limit of the last step
    // that took any byte (one poll more at the start, which only arms).
    if (!engine.outcomes.empty()
        && (engine.outcomes.front() == Ymodem::StatusFailed || engine.outcomes.front() == Ymodem::StatusNoAnswer))
        FUZZ_CHECK(polls - lastTaking <= uint64_t(periodTicks + 1) * (periodLimit + 1) + 1,
                   "the silence limit counted from something other than the receiver's last byte");

    // One packet's copies in a row: the first, its repeat requests, one per
    // silent period before the last.
    size_t run = 0;
    for (size_t i = 0; i < engine.writes.size(); ++i) {
        run = i > 0 && engine.writes[i] == engine.writes[i - 1] ? run + 1 : 1;
        if (engine.writes[i].size() != CancelSize)
            FUZZ_CHECK(run <= 1 + retryLimit + periodLimit, "a packet sent more often than its limits allow");
    }

    // What went out on the line.
    std::vector<uint8_t> previousData;
    size_t newBlocks = 0;
    bool eotAfterLastBlock = false;
    bool batchEndAfterEot = false;
    bool headerSeen = false;
    for (const std::vector<uint8_t> &w : engine.writes) {
        checkWrite(w);
        if (w.size() == 1) {
            if (newBlocks == blocks)
                eotAfterLastBlock = true;
            continue;
        }
        if (w.size() != 133)
            continue;
        const bool zeroData = std::all_of(w.begin() + 3, w.begin() + 131, [](uint8_t b) { return b == 0; });
        if (w[1] == 0 && !zeroData) {
            FUZZ_CHECK(newBlocks == 0, "a header after file data");
            headerSeen = true;
            continue;
        }
        if (w[1] == 0) {
            FUZZ_CHECK(eotAfterLastBlock, "end of batch before the whole file and its EOT");
            batchEndAfterEot = true;
            continue;
        }
        FUZZ_CHECK(headerSeen, "file data before the header");
        if (w == previousData)
            continue; // a repeat
        FUZZ_CHECK(w[1] == uint8_t(newBlocks + 1), "a new data packet out of order");
        FUZZ_CHECK(newBlocks < blocks, "more data packets than the file has blocks");
        std::vector<uint8_t> expected(128, 0);
        std::memcpy(expected.data(), engine.file.data() + newBlocks * 128, std::min<size_t>(128, fileSize - newBlocks * 128));
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), w.begin() + 3), "data packet does not carry its block");
        ++newBlocks;
        previousData = w;
    }
    if (!engine.outcomes.empty() && engine.outcomes.front() == Ymodem::StatusDone)
        FUZZ_CHECK(newBlocks == blocks && eotAfterLastBlock && batchEndAfterEot,
                   "success without every block, the EOT and the end of batch sent");
    if (!engine.outcomes.empty()
        && (engine.outcomes.front() == Ymodem::StatusFailed || engine.outcomes.front() == Ymodem::StatusNoAnswer))
        FUZZ_CHECK(!engine.writes.empty() && engine.writes.back().size() == 5, "a failure without the cancel bytes");
    if (engine.refused)
        FUZZ_CHECK(!engine.writes.empty() && engine.writes.back().size() == 5, "a refusal without the cancel bytes");
    return 0;
}
