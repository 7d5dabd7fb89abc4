/*
 * Picks answer frames out of a byte stream and turns the two kinds that carry readings into
 * DecodedAnswer values. In Hunting the first byte selects a layout; a body state then collects
 * bytes in rxFrame, and a check state passes the last byte to closeFrame(), which goes back to
 * Hunting. A half-received frame lives in the members between calls, so blocks must be fed in the
 * order they arrived. The AnswerDisplay functions derive display values from the raw fields of an
 * answer.
 */
#include "answerdecoder.h"

#include "frames.h"

#include <QByteArray>

bool DecodedAnswer::operator==(const DecodedAnswer &o) const
{
    return kind == o.kind && status == o.status && value == o.value && temperature == o.temperature
           && d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && flags == o.flags;
}

void AnswerDecoder::reset()
{
    // Only the assembly state is cleared. rxFrame, lastFrameSize and the two counters stay,
    // because the fields of a closed frame are read after this has run.
    rxState = Hunting;
    rxIndex = 0;
    checkSum = 0;
}

void AnswerDecoder::store(quint8 b)
{
    // Every layout ends by index 258; the guard only keeps a corrupted index
    // from ever writing past the buffer.
    if (rxIndex < 0 || rxIndex >= FrameCapacity) {
        reset();
        return;
    }
    rxFrame[rxIndex] = b;
}

bool AnswerDecoder::closeFrame(int checkIndex, quint8 b)
{
    rxIndex = checkIndex;
    store(b);
    // The comparison has to come before reset(), which zeroes checkSum.
    const bool valid = b == checkSum;
    if (valid)
        lastFrameSize = checkIndex + 1;
    else
        ++dropped;
    reset();
    return valid;
}

bool AnswerDecoder::feed(quint8 b, DecodedAnswer *answer)
{
    switch (rxState) {
    case Hunting:
        switch (b) {
        case 0x76:
            checkSum = 0;
            rxState = AfterLead76;
            break;
        case 0xAA:
            // The AA sum includes its header, so it starts at 0xAA; the other layouts start at 0
            // here.
            checkSum = 0xAA;
            rxState = AABody;
            break;
        case 0x55:
            checkSum = 0;
            rxState = Body55;
            break;
        case 0xDD:
            checkSum = 0;
            rxState = DDBody;
            break;
        default:
            ++skipped;
            return false;
        }
        rxFrame[0] = b;
        rxIndex = 1;
        return false;

    case AfterLead76:
        // The byte after 0x76 is dropped whatever its value, so it cannot open a frame even if it
        // is 0xAA or 0x55.
        reset();
        return false;

    case AABody:
        store(b);
        ++rxIndex;
        checkSum = quint8(checkSum + b);
        // A second byte of 0x55 selects the long layout. Its sum leaves out both header bytes,
        // hence the restart at 0.
        if (rxIndex == 2 && rxFrame[1] == 0x55) {
            checkSum = 0;
            rxState = LongBody;
        } else if (rxIndex >= 8) {
            rxState = AACheck;
        }
        return false;

    case AACheck: {
        if (!closeFrame(8, b))
            return false;
        DecodedAnswer a;
        a.kind = DecodedAnswer::AnswerAA;
        a.flags = rxFrame[1];
        // Big-endian: bytes 03 E8 give 1000. Byte 1 serves both as flags and as the high byte of
        // d1.
        a.d1 = quint16(rxFrame[1] << 8 | rxFrame[2]);
        a.d2 = quint16(rxFrame[3] << 8 | rxFrame[4]);
        a.d3 = quint16(rxFrame[5] << 8 | rxFrame[6]);
        if (answer)
            *answer = a;
        return true;
    }

    case LongBody:
        store(b);
        ++rxIndex;
        checkSum = quint8(checkSum + b);
        // rxFrame[2] is the payload length L. With L = 2, bytes 0 to 4 are in when rxIndex reaches
        // 5, where the check byte belongs; L = 0 goes straight to the check at index 3.
        if (rxIndex == rxFrame[2] + 3)
            rxState = LongCheck;
        return false;

    case LongCheck:
        closeFrame(rxIndex, b);
        return false;

    case Body55:
        store(b);
        ++rxIndex;
        if (rxIndex >= 5) {
            // Worked out from the stored bytes once all five are in: 55 01 E8 03 19 gives A6, and
            // the answer then reads value 0x03E8 = 1000 and temperature 25.
            checkSum = rxFrame[0] ^ rxFrame[1] ^ rxFrame[2] ^ rxFrame[3] ^ rxFrame[4];
            rxState = Check55;
        }
        return false;

    case Check55: {
        if (!closeFrame(5, b))
            return false;
        DecodedAnswer a;
        a.kind = DecodedAnswer::Answer55;
        a.status = rxFrame[1];
        a.value = quint16(rxFrame[3] << 8 | rxFrame[2]);
        a.temperature = rxFrame[4];
        if (answer)
            *answer = a;
        return true;
    }

    case DDBody:
        store(b);
        ++rxIndex;
        if (rxIndex >= 7) {
            quint8 sum = 0;
            for (int k = 0; k < 7; ++k)
                sum = quint8(sum + rxFrame[k]);
            checkSum = sum;
            rxState = DDCheck;
        }
        return false;

    case DDCheck:
        closeFrame(7, b);
        return false;

    default:
        reset();
        return false;
    }
}

QVector<DecodedAnswer> AnswerDecoder::feed(const QByteArray &block)
{
    QVector<DecodedAnswer> answers;
    DecodedAnswer a;
    for (const char c : block) {
        // a can be reused because feed() overwrites it whole, and only when it returns true.
        if (feed(quint8(c), &a))
            answers.append(a);
    }
    return answers;
}

QByteArray AnswerDecoder::lastFrame() const
{
    // The frame's bytes stay in rxFrame until the next header overwrites them;
    // feed() reports a valid answer only on its check byte, before that.
    return QByteArray(reinterpret_cast<const char *>(rxFrame), lastFrameSize);
}

namespace AnswerDisplay {

QString temperatureText(quint8 t)
{
    return QString::number(Frames::temperatureFromByte(t));
}

int emissionDigit(quint8 flags)
{
    return (flags & 0x80) ? 1 : 0;
}

int returnDigit(quint8 flags)
{
    return (flags & 0x40) ? 0 : 1;
}

bool carriesDistance(quint8 status)
{
    // Wider than the mask in updatesStatusDigits(): status 0x04 carries a distance but leaves the
    // status digits alone.
    return (status & 0x07) != 0;
}

bool updatesStatusDigits(quint8 status)
{
    return (status & 0x03) != 0;
}

bool raisesAlarm(quint8 status)
{
    return (status & 0x10) != 0;
}

double periodFromValue(quint16 value)
{
    return double(float(value) / 100.0f);
}

} // namespace AnswerDisplay
