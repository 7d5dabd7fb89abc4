#include "frames.h"

namespace Frames {

quint8 xorCheck(const quint8 *bytes, int count)
{
    quint8 check = 0;
    for (int i = 0; i < count; ++i)
        check ^= bytes[i];
    return check;
}

quint8 sumCheck(const quint8 *bytes, int count)
{
    quint8 sum = 0;
    for (int i = 0; i < count; ++i)
        sum = quint8(sum + bytes[i]);
    return sum;
}

quint8 xorCheck(const QByteArray &bytes, int count)
{
    return xorCheck(reinterpret_cast<const quint8 *>(bytes.constData()), qBound(0, count, bytes.size()));
}

bool isCommandFrame(const QByteArray &bytes)
{
    return bytes.size() == CommandFrameSize && quint8(bytes.at(0)) == CommandHeader
           && xorCheck(bytes, CommandFrameSize - 1) == quint8(bytes.at(CommandFrameSize - 1));
}

quint8 sumCheck(const QByteArray &bytes, int from, int count)
{
    if (from < 0 || from >= bytes.size())
        return 0;
    return sumCheck(reinterpret_cast<const quint8 *>(bytes.constData()) + from, qMin(count, bytes.size() - from));
}

QByteArray commandFrame(quint8 code, quint8 param1, quint8 param2)
{
    QByteArray frame(CommandFrameSize, '\0');
    frame[0] = char(CommandHeader);
    frame[1] = char(code);
    frame[2] = char(param1);
    frame[3] = char(param2);
    frame[4] = char(xorCheck(frame, 4));
    return frame;
}

QByteArray commandFrame16(quint8 code, quint16 param)
{
    // Low byte first: 1000 = 0x03E8 goes out as E8 03.
    return commandFrame(code, quint8(param & 0xFF), quint8((param >> 8) & 0xFF));
}

QByteArray longFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(char(LongHeader1));
    frame.append(char(LongHeader2));
    // The length is a single byte, so the payload must not exceed 255 bytes for it to be true.
    frame.append(char(quint8(payload.size())));
    frame.append(payload);
    // Starts at index 2 to skip AA 55 and covers the length plus the payload: payload 01 02 gives
    // AA 55 02 01 02 05.
    frame.append(char(sumCheck(frame, 2, payload.size() + 1)));
    return frame;
}

QByteArray answer55(quint8 status, quint16 value, quint8 temperature)
{
    QByteArray frame(Answer55Size, '\0');
    frame[0] = char(CommandHeader);
    frame[1] = char(status);
    frame[2] = char(value & 0xFF);
    frame[3] = char((value >> 8) & 0xFF);
    frame[4] = char(temperature);
    frame[5] = char(xorCheck(frame, 5));
    return frame;
}

QByteArray answerAA(quint16 d1, quint16 d2, quint16 d3, quint8 spare)
{
    QByteArray frame(AnswerAASize, '\0');
    frame[0] = char(LongHeader1);
    frame[1] = char(d1 >> 8);
    frame[2] = char(d1 & 0xFF);
    frame[3] = char(d2 >> 8);
    frame[4] = char(d2 & 0xFF);
    frame[5] = char(d3 >> 8);
    frame[6] = char(d3 & 0xFF);
    frame[7] = char(spare);
    // Unlike the long frame, this sum includes the header, and the spare byte too.
    frame[8] = char(sumCheck(frame, 0, 8));
    return frame;
}

int temperatureFromByte(quint8 t)
{
    // 144 stays 144, while 145 becomes -111 and 255 becomes -1.
    return t <= 144 ? int(t) : -(256 - int(t));
}

quint8 temperatureToByte(int celsius)
{
    if (celsius > 144)
        celsius = 144;
    // Clamping keeps the two ranges apart: -111 maps to 145, but -112 would map to 144 and read
    // back as a positive temperature.
    if (celsius < -111)
        celsius = -111;
    return celsius >= 0 ? quint8(celsius) : quint8(256 + celsius);
}

} // namespace Frames
