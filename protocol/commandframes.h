#pragma once

#include <QByteArray>
#include <QtGlobal>

// The module's command frames, one function per command, built from the
// values the operator chose by the rows of CommandTable. The window's command buttons and corvane-cli
// both build their frames here, so the same choice gives the same bytes.
namespace CommandFrames {

enum Code : quint8 {
    Standby = 0x00,
    SelfCheck = 0x01,
    SingleRanging = 0x02,
    Continuous1Hz = 0x03,
    Continuous5Hz = 0x04,
    Designate = 0x05,
    Stop = 0x08,
    RangeGate = 0x09,
    ShotCount = 0x0A,
    CodeSetBase = 0x10,
    CodeReadBase = 0x20,
};

// Ranging target byte.
enum Target : quint8 { NoTarget = 0, FirstTarget = 1, LastTarget = 2 };

// Pulse codes 1 to 8 have a fixed period in the module; only 9 to 16 can be set.
constexpr int FirstPulseCode = 1;
constexpr int LastFixedPulseCode = 8;
constexpr int LastPulseCode = 16;
// Ranges of the window's inputs.
constexpr int FirstDesignationSecond = 1;
constexpr int LastDesignationSecond = 60;
constexpr int LowestGate = 50;
constexpr int HighestGate = 20000;
constexpr int LowestPeriodHundredths = 4000;  // 40.00 ms
constexpr int HighestPeriodHundredths = 6300; // 63.00 ms

QByteArray standby();
QByteArray selfCheck();
QByteArray singleRanging(quint8 target);
QByteArray continuous1Hz(quint8 target);
QByteArray continuous5Hz(quint8 target);
// Code and duration each go out as their low 8 bits, modulo 100.
QByteArray designate(int pulseCode, int seconds);
QByteArray stop();
// 16-bit gate in metres, little-endian.
QByteArray rangeGate(int metres);
QByteArray shotCount();
QByteArray codeRead(int pulseCode);

// Whether code set sends anything for this pulse code (taken as 8 bits).
bool codeSettable(int pulseCode);
// The period in hundredths of a millisecond as it is sent: the value the
// operator sees with two decimals, so 40.05 ms is 4005 (not the 4004 that
// truncating the binary product 40.05 * 100 would give).
int periodHundredths(double periodMs);
// Code set for a settable pulse code; the period as periodHundredths().
QByteArray codeSet(int pulseCode, double periodMs);

} // namespace CommandFrames
