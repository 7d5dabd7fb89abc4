#pragma once

#include <QByteArray>
#include <QtGlobal>

// Byte layouts spoken with the Vantor module. Shared by the window and by the
// simulated module so both ends build and check frames the same way.
namespace Frames {

constexpr quint8 CommandHeader = 0x55;
constexpr quint8 LongHeader1 = 0xAA;
constexpr quint8 LongHeader2 = 0x55;
constexpr quint8 DDHeader = 0xDD;
constexpr quint8 LeadByte76 = 0x76; // takes the one byte after it, no check
constexpr int CommandFrameSize = 5;
constexpr int Answer55Size = 6;
constexpr int AnswerAASize = 9;
constexpr int DDFrameSize = 8;
constexpr int LongFrameOverhead = 4; // AA 55 L ... check
constexpr int LongestFrame = 255 + LongFrameOverhead;

// XOR of the bytes, as used by the command frame and the 0x55 answer.
quint8 xorCheck(const QByteArray &bytes, int count);
quint8 xorCheck(const quint8 *bytes, int count);
// Sum of the bytes modulo 256, as used by the long frame and the AA answer.
quint8 sumCheck(const QByteArray &bytes, int from, int count);
quint8 sumCheck(const quint8 *bytes, int count);

// Whether bytes are exactly one command frame with a good check byte.
bool isCommandFrame(const QByteArray &bytes);

// 55 code p1 p2 check
QByteArray commandFrame(quint8 code, quint8 param1, quint8 param2);
// 55 code low high check, for a 16-bit little-endian parameter
QByteArray commandFrame16(quint8 code, quint16 param);
// AA 55 L payload... check (check = L + payload, modulo 256)
QByteArray longFrame(const QByteArray &payload);

// 55 status low high temperature check
QByteArray answer55(quint8 status, quint16 value, quint8 temperature);
// AA d1h d1l d2h d2l d3h d3l spare check (check = sum of bytes 0..7)
QByteArray answerAA(quint16 d1, quint16 d2, quint16 d3, quint8 spare = 0);

// Temperature byte rule: 0..144 stand for themselves, 145..255 for -(256 - T).
int temperatureFromByte(quint8 t);
quint8 temperatureToByte(int celsius);

} // namespace Frames
