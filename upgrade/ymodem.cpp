#include "ymodem.h"

#include <cstring>

namespace {
constexpr uint32_t HeadSize = 3;
constexpr uint32_t CancelSize = 5;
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
    const uint8_t response = readResponse();
    if (isCancel(response)) {
        report(StatusCancelled);
        return;
    }
    if (!react(response))
        silentPoll(stage != StageWaitStart);
}

void Ymodem::respond()
{
    // Only the polls measure time: a byte without meaning here is dropped
    // without counting as silence.
    takeWaiting(true);
}

void Ymodem::takeWaiting(bool reacting)
{
    while (stage != StageIdle) {
        bool took = false;
        const uint8_t response = readResponse(&took);
        if (!took)
            return;
        if (isCancel(response))
            report(StatusCancelled);
        else if (reacting)
            react(response);
    }
}

// The responses that mean something in the current stage; false for every
// other byte (none included), which counts as a silent poll.
bool Ymodem::react(uint8_t response)
{
    switch (stage) {
    case StageWaitStart:
        if (response != C)
            return false;
        if (ask(StatusStart) == ACK) {
            seal(0);
            settle(StageHeaderSent, 0);
            sendNew();
        } else {
            refuse();
        }
        return true;

    case StageHeaderSent:
        if (blockNumber == 0) {
            // The header is unanswered.
            if (response == ACK) {
                // Block 1 (or the EOT of an empty file) is prepared now and
                // goes out at the receiver's next C; blockNumber holds the
                // stage step. The EOT waits for that C too: sent at once and
                // again at the C, a receiver such as rb takes the pair for
                // noise and keeps waiting for block 1.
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
            } else if (response == C || response == NAK) {
                retry();
            } else {
                return false;
            }
            return true;
        }
        // The header was acknowledged: a C (or a NAK, if the receiver's C
        // was lost and it asks again that way) sends the prepared packet.
        // A second ACK answers nothing and is only a silent poll.
        if (response != C && response != NAK)
            return false;
        sendPrepared();
        return true;

    case StageDataSent:
        if (response == ACK) {
            const uint8_t answer = ask(StatusData);
            if (answer == ACK) {
                const uint8_t next = uint8_t(blockNumber + 1);
                seal(next);
                settle(StageDataSent, next);
                sendNew();
            } else if (answer == EOT) {
                prepareEot();
                settle(StageEotSent, 0);
                sendNew();
            } else {
                refuse();
            }
        } else if (response == NAK) {
            retry();
        } else {
            return false;
        }
        return true;

    case StageEotSent:
        if (blockNumber == 0) {
            // The EOT is unanswered; a C here means the receiver missed it
            // or its ACK was lost: either way the EOT goes again.
            if (response == ACK)
                settle(StageEotSent, 1);
            else if (response == NAK || response == C)
                retry();
            else
                return false;
            return true;
        }
        // The EOT was acknowledged: the receiver's C asks for the next
        // header, which ends the batch.
        if (response == C) {
            std::memset(txPacket + HeadSize, 0, DataSize);
            txSize = DataSize;
            seal(0);
            settle(StageBatchEndSent, 0);
            sendNew();
        } else if (response == NAK) {
            retry();
        } else {
            return false;
        }
        return true;

    case StageBatchEndSent:
        if (response == ACK)
            report(StatusDone);
        else if (response == NAK || response == C)
            retry();
        else
            return false;
        return true;

    default:
        // A stage this engine never sets: start over rather than run on.
        settle(StageWaitStart, 0);
        return true;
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

uint8_t Ymodem::readResponse(bool *took)
{
    if (took)
        *took = false;
    if (rxPending == 0) {
        if (readSome(rxPacket, 1) == 0)
            return None;
        if (took)
            *took = true;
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
        if (took)
            *took = got > 0;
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

uint16_t Ymodem::crc16(const uint8_t *data, uint32_t length)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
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
    const uint16_t crc = crc16(txPacket + HeadSize, txSize);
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

void Ymodem::sendNew()
{
    resend();
    // Whatever had already arrived was sent before the receiver could see
    // this packet, so it answers an earlier one: a duplicate ACK taken now
    // would move on past a packet nobody acknowledged. Only a cancel in it
    // still counts.
    takeWaiting(false);
}

void Ymodem::sendPrepared()
{
    // Block 1, or the EOT of an empty file, prepared at the header's ACK.
    const Stage next = Stage(stage + blockNumber);
    settle(next, next == StageDataSent ? 1 : 0);
    sendNew();
}

void Ymodem::retry()
{
    if (++retryCount <= m_retryLimit)
        resend();
    else
        fail(StatusFailed);
}

void Ymodem::silentPoll(bool resending)
{
    ++quietTicks;
    const uint64_t period = uint64_t(m_periodTicks) + 1;
    if (quietTicks / period > m_periodLimit)
        fail(resending ? StatusFailed : StatusNoAnswer);
    else if (resending && quietTicks % period == 0 && stage == StageHeaderSent && blockNumber != 0)
        sendPrepared(); // the receiver's C after the header's ACK went missing
    else if (resending && quietTicks % period == 0)
        resend();
}

void Ymodem::prepareEot()
{
    txPacket[0] = EOT;
    txSize = 1;
}
