#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

class QByteArray;

// One answer of the module that passed its check and carries readings.
struct DecodedAnswer
{
    enum Kind : quint8 { Answer55 = 0x55, AnswerAA = 0xAA };
    Kind kind = Answer55;
    // 0x55 answer
    quint8 status = 0;
    quint16 value = 0; // little-endian bytes 2 and 3
    quint8 temperature = 0;
    // AA answer (big-endian distances; flags = byte 1)
    quint16 d1 = 0;
    quint16 d2 = 0;
    quint16 d3 = 0;
    quint8 flags = 0;

    bool operator==(const DecodedAnswer &o) const;
    bool operator!=(const DecodedAnswer &o) const { return !(*this == o); }
};

// Byte-wise recogniser of the module's answer frames. Its state carries over
// from one received block to the next, so frames may be split anywhere.
// Long answers (AA 55 L ...) and DD answers are checked and swallowed; a 0x76
// lead byte swallows the byte after it.
class AnswerDecoder
{
public:
    enum State : quint32 {
        Hunting = 0,
        AfterLead76 = 11,
        AABody = 21,
        AACheck = 22,
        LongBody = 62,
        LongCheck = 63,
        Body55 = 51,
        Check55 = 52,
        DDBody = 71,
        DDCheck = 72,
    };

    static constexpr int FrameCapacity = 600;

    AnswerDecoder() { reset(); }

    // Back to hunting for a header; a partly assembled frame is forgotten.
    void reset();

    // Takes one byte; returns true and fills *answer when b completes a valid
    // 0x55 or AA answer.
    bool feed(quint8 b, DecodedAnswer *answer);
    // Takes a whole block; returns the valid answers it completed, in order.
    QVector<DecodedAnswer> feed(const QByteArray &block);

    // The bytes of the valid answer the last feed() completed, header to
    // check byte, as they came in; empty before the first valid answer.
    QByteArray lastFrame() const;
    // Frames of any layout dropped because their check byte did not match.
    quint64 droppedFrames() const { return dropped; }
    // Bytes ignored while hunting for a header (stray bytes, noise).
    quint64 skippedBytes() const { return skipped; }

    quint8 rxFrame[FrameCapacity] = {};
    int rxIndex = 0;
    quint32 rxState = Hunting;
    quint8 checkSum = 0;

private:
    quint64 dropped = 0;
    quint64 skipped = 0;
    int lastFrameSize = 0;

    void store(quint8 b);
    // Stores the check byte, compares it and goes back to hunting.
    bool closeFrame(int checkIndex, quint8 b);
};

// Display rules for the readings, kept apart from the widgets they feed.
namespace AnswerDisplay {

// Temperature byte as shown: 0..144 as is, 145..255 as -(256 - T).
QString temperatureText(quint8 t);
// Emission digit: 1 when bit 7 of the status/flags byte is set.
int emissionDigit(quint8 flags);
// Return digit: 1 when bit 6 of the status/flags byte is clear.
int returnDigit(quint8 flags);
// A 0x55 answer whose status has any of bits 0-2 carries a distance.
bool carriesDistance(quint8 status);
// A 0x55 answer whose status has bit 0 or 1 updates the two status digits
// (and is never a shot count).
bool updatesStatusDigits(quint8 status);
// Alarm bit of the status byte.
bool raisesAlarm(quint8 status);
// Period in ms from the code-read value, divided in single precision.
double periodFromValue(quint16 value);

} // namespace AnswerDisplay
