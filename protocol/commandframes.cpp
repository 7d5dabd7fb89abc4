/*
 * Maps each operator command to a code and parameters, and leaves layout and check byte to Frames.
 * Values are narrowed to the width of their field without a range check, so callers keep to the
 * limits in the header.
 */
#include "commandframes.h"

#include "frames.h"

#include <QtMath>

namespace CommandFrames {

QByteArray standby()
{
    return Frames::commandFrame(Standby, 0, 0);
}

QByteArray selfCheck()
{
    return Frames::commandFrame(SelfCheck, 0, 0);
}

QByteArray singleRanging(quint8 target)
{
    return Frames::commandFrame(SingleRanging, target, 0);
}

QByteArray continuous1Hz(quint8 target)
{
    return Frames::commandFrame(Continuous1Hz, target, 0);
}

QByteArray continuous5Hz(quint8 target)
{
    return Frames::commandFrame(Continuous5Hz, target, 0);
}

QByteArray designate(int pulseCode, int seconds)
{
    // The low 8 bits are taken before the modulo: 300 becomes 44, and 250 becomes 50.
    const quint8 code = quint8(pulseCode & 0xFF) % 100;
    const quint8 duration = quint8(seconds & 0xFF) % 100;
    return Frames::commandFrame(Designate, code, duration);
}

QByteArray stop()
{
    return Frames::commandFrame(Stop, 0, 0);
}

QByteArray rangeGate(int metres)
{
    return Frames::commandFrame16(RangeGate, quint16(metres));
}

QByteArray shotCount()
{
    return Frames::commandFrame(ShotCount, 0, 0);
}

QByteArray codeRead(int pulseCode)
{
    return Frames::commandFrame(quint8(CodeReadBase + pulseCode), 0, 0);
}

bool codeSettable(int pulseCode)
{
    return quint8(pulseCode) > LastFixedPulseCode;
}

int periodHundredths(double periodMs)
{
    return qRound(periodMs * 100.0);
}

QByteArray codeSet(int pulseCode, double periodMs)
{
    // Code 9 at 40.05 ms gives command 0x19 and value 4005 = 0x0FA5, sent as 55 19 A5 0F E6. Code
    // 16 gives 0x20, just below 0x21, the read command of code 1.
    return Frames::commandFrame16(quint8(CodeSetBase + quint8(pulseCode)), quint16(periodHundredths(periodMs)));
}

} // namespace CommandFrames
