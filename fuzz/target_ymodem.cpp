// The YMODEM sender engine behind a scripted fake port, with small limits.
// Input: file size (2 bytes, up to 2048), limits (2 bytes), the packet at
// which the data source refuses (1 byte, 0 = never), a content seed (1 byte),
// then the receiver's script, one token per poll:
//   low nibble  0 silence, 1 C, 2 ACK, 3 NAK, 4 CAN, 5 'A', 6 'a', 7 EOT,
//               8 a whole 133-byte packet from the receiver, 9 the start of
//               one (STX and 3 bytes), 10 the next input byte as it is,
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
// of the packet before); exactly one outcome; a success only after every
// block, the EOT and the end-of-batch header went out; the outcome comes
// within a number of polls that follows from the limits.
#include "fuzzcheck.h"
#include "upgrade/ymodem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

uint16_t crc16(const uint8_t *data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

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

void checkWrite(const std::vector<uint8_t> &w)
{
    if (w.size() == 1) {
        FUZZ_CHECK(w[0] == 0x04, "a one-byte write that is not EOT");
        return;
    }
    if (w.size() == 5) {
        for (uint8_t b : w)
            FUZZ_CHECK(b == 0x18, "a five-byte write that is not the cancel");
        return;
    }
    FUZZ_CHECK(w.size() == 133, "a write of neither 1, 5 nor 133 bytes");
    FUZZ_CHECK(w[0] == 0x01, "packet does not start with SOH");
    FUZZ_CHECK(uint8_t(w[1] + w[2]) == 0xFF, "block number and complement do not match");
    FUZZ_CHECK(crc16(w.data() + 3, 128) == uint16_t(w[131] << 8 | w[132]), "wrong CRC");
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
    auto ended = [&] { return !engine.outcomes.empty() || engine.refused; };
    while (!ended()) {
        FUZZ_CHECK(polls <= bound, "the transfer does not end within the bound the limits give");
        bool burst = false;
        if (at < size) {
            const uint8_t token = data[at++];
            const int times = 1 + ((token >> 4) & 3);
            const bool onArrival = token & 0x40;
            burst = token & 0x80;
            uint8_t raw = 0;
            if ((token & 0x0F) == 10 && at < size)
                raw = data[at++];
            for (int i = 0; i < times; ++i) {
                switch (token & 0x0F) {
                case 1: engine.line.push_back('C'); break;
                case 2: engine.line.push_back(0x06); break;
                case 3: engine.line.push_back(0x15); break;
                case 4: engine.line.push_back(0x18); break;
                case 5: engine.line.push_back('A'); break;
                case 6: engine.line.push_back('a'); break;
                case 7: engine.line.push_back(0x04); break;
                case 8:
                    engine.line.push_back(0x01);
                    engine.line.insert(engine.line.end(), 132, uint8_t(token));
                    break;
                case 9: engine.line.insert(engine.line.end(), { 0x02, 0x00, 0xFF, 0x00 }); break;
                case 10: engine.line.push_back(raw); break;
                default: break;
                }
                if (onArrival && !engine.line.empty()) {
                    engine.respond();
                    if (ended())
                        break;
                }
                if (!burst) {
                    engine.poll();
                    ++polls;
                    if (ended())
                        break;
                }
            }
            if (!burst)
                continue;
        }
        engine.poll();
        ++polls;
    }

    FUZZ_CHECK(engine.outcomes.size() + (engine.refused ? 1 : 0) == 1, "not exactly one outcome");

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
