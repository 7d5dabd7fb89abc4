#pragma once

#include <cstdint>

#include "ymodembytes.h"

// Polled YMODEM sender (CRC-16, 128-byte blocks only). The owner calls poll()
// at a fixed interval; each poll takes the responses that have arrived, reacts
// to them and writes at most one packet. Every time limit is counted in polls.
// The owner may also call respond() as soon as the receiver's bytes arrive, so
// that the next packet need not wait for the next poll; the polls stay the
// time base. A subclass supplies the packet data (callback) and the line
// (read, write).
//
// Each packet goes out once as new data, and only after the receiver has
// answered the one before it; repeats are byte-identical copies. Responses
// are taken in the order they came; of several answers waiting at once the
// last is the receiver's latest word and decides (ACK then NAK: the packet
// again; NAK then ACK: the next one; several NAKs: the packet once). A
// response that answers no outstanding packet (a second ACK,
// a C before the ACK it should follow) never moves the transfer on; an
// acknowledged EOT is never sent again. Per packet at most retryLimit repeat
// requests (NAK, C where the stage takes it as one) are honoured over its
// whole life, and the transfer fails once (periodLimit + 1) * (periodTicks +
// 1) polls have passed since the receiver last moved it on; the sender's own
// packets never restart that count. So every packet is settled within
// retryLimit + 1 + (periodLimit + 1) * (periodTicks + 1) polls, whatever the
// receiver sends. A single CAN, A or a from the receiver cancels at once.
class Ymodem
{
public:
    using ControlByte = YmodemBytes::ControlByte;

    enum TransferStatus {
        StatusStart = 0,
        StatusData = 1,
        StatusDone = 2,
        StatusCancelled = 3,
        StatusNoAnswer = 4,
        StatusFailed = 5,
    };

    enum Stage : uint32_t {
        StageIdle = 0,
        StageWaitStart = 1,
        StageHeaderSent = 2,
        StageDataSent = 3,
        StageEotSent = 4,
        StageBatchEndSent = 5,
    };

    static constexpr uint32_t PacketSize = YmodemBytes::PacketSize;
    static constexpr uint32_t DataSize = YmodemBytes::DataSize;

    Ymodem(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit);

    void setPeriodTicks(uint32_t value) { m_periodTicks = value; }
    uint32_t periodTicks() const { return m_periodTicks; }
    void setPeriodLimit(uint32_t value) { m_periodLimit = value; }
    uint32_t periodLimit() const { return m_periodLimit; }
    void setRetryLimit(uint32_t value) { m_retryLimit = value; }
    uint32_t retryLimit() const { return m_retryLimit; }

    // One step on the clock: takes the responses that have arrived; a poll
    // that brings no usable answer counts towards the silence limit.
    void poll();
    // Takes the responses that have arrived, as poll() does, but counts no
    // silence and never re-arms an idle engine: only poll() does that.
    void respond();
    void cancel();

protected:
    // Not virtual: objects are destroyed through their concrete type only.
    ~Ymodem() = default;

    // For StatusStart and StatusData: fill data (128 bytes, already zeroed),
    // store the data length (at most 128) through len and answer ACK, or EOT
    // for StatusData when the file has no more data. Any other answer refuses
    // the transfer. For the outcomes 2 to 5 both pointers are null.
    virtual uint8_t callback(TransferStatus status, uint8_t *data, uint32_t *len) = 0;
    // Must not block; returns the number of bytes placed, 0 when none.
    virtual uint32_t read(uint8_t *buffer, uint32_t count) = 0;
    virtual uint32_t write(uint8_t *buffer, uint32_t count) = 0;

private:
    uint8_t readResponse(bool &took);
    bool takeAnswers();
    bool means(uint8_t response) const;
    void react(uint8_t response);
    static bool isCancel(uint8_t response);

    uint32_t readSome(uint8_t *buffer, uint32_t count);
    void clear();
    void report(TransferStatus status);
    void fail(TransferStatus status);
    void refuse();
    void writeCancel();
    uint8_t ask(TransferStatus status);
    void seal(uint8_t block);
    void settle(Stage next, uint8_t block);
    void resend();
    void sendPrepared(bool asked);
    bool countRepeat();
    void retry();
    void silentPoll();
    void prepareEot();

    uint32_t m_periodTicks;
    uint32_t m_periodLimit;
    uint32_t m_retryLimit;
    uint32_t quietTicks = 0;
    uint32_t retryCount = 0;
    // The number of the data block last built. In StageHeaderSent it is
    // instead the stage step taken at the receiver's next C: 0 while the
    // header is unanswered, then 1 (block 1 prepared) or 2 (an empty file's
    // EOT prepared). In StageEotSent it is 0 while the EOT is unanswered and
    // 1 once it was acknowledged.
    uint8_t blockNumber = 0;
    uint32_t rxPending = 0;
    uint32_t stage = StageIdle;
    uint8_t rxPacket[PacketSize];
    uint8_t txPacket[PacketSize];
    uint32_t rxFill = 0;
    uint32_t txSize = 0;
};
