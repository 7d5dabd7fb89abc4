#pragma once

#include <QByteArray>
#include <QtGlobal>

// The module's answers built byte by byte for tests, apart from the core's
// frame helpers, so that a fault there cannot hide in both sides.
namespace TestAnswers {

// 55 status value-low value-high temperature check(XOR)
inline QByteArray answer55(quint8 status, quint16 value, quint8 temperature)
{
    QByteArray f;
    f.append(char(0x55)).append(char(status)).append(char(value & 0xFF)).append(char(value >> 8)).append(char(temperature));
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    return f.append(char(x));
}

// AA d1 d2 d3 (big-endian) spare check(sum)
inline QByteArray answerAA(quint16 d1, quint16 d2, quint16 d3)
{
    QByteArray f;
    f.append(char(0xAA));
    for (quint16 d : { d1, d2, d3 })
        f.append(char(d >> 8)).append(char(d & 0xFF));
    f.append(char(0));
    quint8 sum = 0;
    for (char c : f)
        sum = quint8(sum + quint8(c));
    return f.append(char(sum));
}

// The same frame with its check byte spoilt.
inline QByteArray badCheck(QByteArray frame)
{
    frame[frame.size() - 1] = char(quint8(frame.at(frame.size() - 1)) ^ 0x5A);
    return frame;
}

} // namespace TestAnswers
