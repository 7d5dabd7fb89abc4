#include "ymodem.h"

#include <cstring>

using namespace YmodemBytes;

namespace {
constexpr uint32_t HeadSize = 3;
}

Ymodem::Ymodem(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit)
    : m_periodTicks(periodTicks), m_periodLimit(periodLimit), m_retryLimit(retryLimit)
{
}

void Ymodem::poll()
{
    if (stage == StageIdle) {
        settle(StageWaitStart, 0);
        return;
    }
    if (!takeAnswers() && stage != StageIdle)
        silentPoll();
}

void Ymodem::respond()
{
    // Only the polls measure time: a byte without meaning here is dropped
    // without counting as silence.
    if (stage != StageIdle)
        takeAnswers();
}

// Takes every response waiting, in the order they came, and reacts to the
// receiver's latest word about the packet on the line: the answers before it
// were overtaken by it (a late ACK by the NAK behind it, a NAK by the ACK
// behind it, several NAKs by the last, which asks for the same packet once).
// An ACK followed by a C is acted on first: that C asks for the packet after
// the one acknowledged. Returns whether any response meant something here.
bool Ymodem::takeAnswers()
{
    uint8_t word = None;
    bool usable = false;
    for (;;) {
        bool took = false;
        const uint8_t response = readResponse(took);
        if (!took)
            break;
        if (isCancel(response)) {
            report(StatusCancelled);
            return true;
        }
        if (!means(response))
            continue;
        usable = true;
        if (word == ACK && response == C) {
            react(ACK);
            if (stage == StageIdle)
                return true;
            word = means(C) ? C : None;
            continue;
        }
        word = response;
    }
    if (word != None)
        react(word);
    return usable;
}

// The responses that say something about the packet on the line (or, in
// StageWaitStart, ask for the first one).
bool Ymodem::means(uint8_t response) const
{
    switch (stage) {
    case StageWaitStart:
        return response == C;
    case StageHeaderSent:
    case StageEotSent:
        // Before the ACK: ACK, or a repeat request. After it: the C that
        // asks for the next packet, or a NAK (after the header's ACK the
        // receiver's C may have been lost and it asks that way; after the
        // EOT's ACK it counts as a repeat request).
        return response == C || response == NAK || (blockNumber == 0 && response == ACK);
    case StageDataSent:
        return response == ACK || response == NAK;
    case StageBatchEndSent:
        return response == ACK || response == NAK || response == C;
    default:
        return true;
    }
}

bool Ymodem::isCancel(uint8_t response)
{
    return response == CAN || response == A || response == a;
}

void Ymodem::react(uint8_t response)
{
    switch (stage) {
    case StageWaitStart:
        if (ask(StatusStart) == ACK) {
            seal(0);
            settle(StageHeaderSent, 0);
            resend();
        } else {
            refuse();
        }
        return;

    case StageHeaderSent:
        if (blockNumber != 0) {
            // The header was acknowledged: a C (or a NAK, if the receiver's
            // C was lost and it asks again that way) sends the prepared
            // packet.
            sendPrepared(true);
        } else if (response == ACK) {
            // Block 1 (or the EOT of an empty file) is prepared now and goes
            // out at the receiver's next C; blockNumber holds the stage step.
            // The EOT waits for that C too: sent at once and again at the C,
            // a receiver such as rb takes the pair for noise and keeps
            // waiting for block 1.
            const uint8_t answer = ask(StatusData);
            if (answer == ACK) {
                seal(1);
                settle(StageHeaderSent, 1);
            } else if (answer == EOT) {
                prepareEot();
                settle(StageHeaderSent, 2);
            } else {
                refuse();
            }
        } else {
            retry();
        }
        return;

    case StageDataSent:
        if (response == NAK) {
            retry();
            return;
        }
        {
            const uint8_t answer = ask(StatusData);
            if (answer == ACK) {
                const uint8_t next = uint8_t(blockNumber + 1);
                seal(next);
                settle(StageDataSent, next);
                resend();
            } else if (answer == EOT) {
                prepareEot();
                settle(StageEotSent, 0);
                resend();
            } else {
                refuse();
            }
        }
        return;

    case StageEotSent:
        if (blockNumber == 0) {
            // The EOT is unanswered; a C here means the receiver missed it
            // or its ACK was lost: either way the EOT goes again.
            if (response == ACK) {
                // The EOT's repeat count runs on: it is still this packet's
                // life until the end of batch is asked for.
                blockNumber = 1;
                quietTicks = 0;
            } else {
                retry();
            }
        } else if (response == C) {
            // The receiver asks for the next header, which ends the batch.
            std::memset(txPacket + HeadSize, 0, DataSize);
            txSize = DataSize;
            seal(0);
            settle(StageBatchEndSent, 0);
            resend();
        } else {
            // The acknowledged EOT is never sent again; the request counts.
            countRepeat();
        }
        return;

    case StageBatchEndSent:
        if (response == ACK)
            report(StatusDone);
        else
            retry();
        return;

    default:
        // A stage this engine never sets: start over rather than run on.
        settle(StageWaitStart, 0);
        return;
    }
}

void Ymodem::cancel()
{
    clear();
    writeCancel();
}

uint32_t Ymodem::readSome(uint8_t *buffer, uint32_t count)
{
    const uint32_t got = read(buffer, count);
    // A count beyond what was asked can only be a failed read (for example
    // -1 passed through as unsigned): treat it as nothing received.
    return got <= count ? got : 0;
}

uint8_t Ymodem::readResponse(bool &took)
{
    took = false;
    if (rxPending == 0) {
        if (readSome(rxPacket, 1) == 0)
            return None;
        took = true;
        const uint8_t first = rxPacket[0];
        if (first != SOH && first != STX)
            return first;
        const uint32_t got = readSome(rxPacket + 1, PacketSize - 1);
        if (got == PacketSize - 1)
            return first;
        rxPending = first;
        rxFill = 1 + got;
        return None;
    }

    if (rxPending == SOH || rxPending == STX) {
        const uint32_t got = readSome(rxPacket + rxFill, PacketSize - rxFill);
        took = got > 0;
        if (rxFill + got == PacketSize) {
            const uint8_t first = uint8_t(rxPending);
            rxPending = 0;
            return first;
        }
        rxFill += got;
        return None;
    }

    rxPending = 0;
    return None;
}

void Ymodem::clear()
{
    quietTicks = 0;
    retryCount = 0;
    blockNumber = 0;
    rxPending = 0;
    stage = StageIdle;
}

void Ymodem::report(TransferStatus status)
{
    clear();
    callback(status, nullptr, nullptr);
}

void Ymodem::fail(TransferStatus status)
{
    clear();
    writeCancel();
    callback(status, nullptr, nullptr);
}

void Ymodem::refuse()
{
    clear();
    writeCancel();
}

void Ymodem::writeCancel()
{
    std::memset(txPacket, CAN, CancelSize);
    txSize = CancelSize;
    write(txPacket, txSize);
}

uint8_t Ymodem::ask(TransferStatus status)
{
    std::memset(txPacket + HeadSize, 0, DataSize);
    txSize = DataSize;
    const uint8_t answer = callback(status, txPacket + HeadSize, &txSize);
    // The CRC goes right behind the data: never let it land past the area.
    if (txSize > DataSize)
        txSize = DataSize;
    return answer;
}

void Ymodem::seal(uint8_t block)
{
    txPacket[0] = SOH;
    txPacket[1] = block;
    txPacket[2] = uint8_t(255 - block);
    const uint16_t crc = YmodemBytes::crc16(txPacket + HeadSize, txSize);
    txPacket[txSize + 3] = uint8_t(crc >> 8);
    txPacket[txSize + 4] = uint8_t(crc & 0xFF);
    txSize += 5;
}

void Ymodem::settle(Stage next, uint8_t block)
{
    quietTicks = 0;
    retryCount = 0;
    rxPending = 0;
    blockNumber = block;
    stage = next;
}

void Ymodem::resend()
{
    write(txPacket, txSize);
}

// Block 1, or the EOT of an empty file, prepared at the header's ACK. Sent at
// the receiver's request, it starts the silence count afresh; sent after a
// silent period, the count runs on from the receiver's last word.
void Ymodem::sendPrepared(bool asked)
{
    const Stage next = Stage(stage + blockNumber);
    const uint32_t quiet = quietTicks;
    settle(next, next == StageDataSent ? 1 : 0);
    if (!asked)
        quietTicks = quiet;
    resend();
}

// One more repeat request for the packet on the line; false when that is one
// too many and the transfer has failed.
bool Ymodem::countRepeat()
{
    if (++retryCount <= m_retryLimit)
        return true;
    fail(StatusFailed);
    return false;
}

void Ymodem::retry()
{
    if (countRepeat())
        resend();
}

void Ymodem::silentPoll()
{
    ++quietTicks;
    const uint64_t period = uint64_t(m_periodTicks) + 1;
    if (quietTicks / period > m_periodLimit) {
        fail(stage == StageWaitStart ? StatusNoAnswer : StatusFailed);
        return;
    }
    if (quietTicks % period != 0 || stage == StageWaitStart)
        return;
    if (stage == StageHeaderSent && blockNumber != 0)
        sendPrepared(false); // the receiver's C after the header's ACK went missing
    else if (stage == StageEotSent && blockNumber != 0)
        return; // the EOT was acknowledged: only the receiver's C moves on
    else
        resend();
}

void Ymodem::prepareEot()
{
    txPacket[0] = EOT;
    txSize = 1;
}
