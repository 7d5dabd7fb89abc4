#include "commandframes.h"

#include "commandtable.h"

#include <QtMath>

namespace CommandFrames {

namespace {
QByteArray build(CommandTable::Id id, const CommandTable::Values &values = CommandTable::Values())
{
    return CommandTable::frame(id, values);
}
} // namespace

QByteArray standby()
{
    return build(CommandTable::Id::Standby);
}

QByteArray selfCheck()
{
    return build(CommandTable::Id::SelfCheck);
}

QByteArray singleRanging(quint8 target)
{
    CommandTable::Values v;
    v.target = target;
    return build(CommandTable::Id::Range, v);
}

QByteArray continuous1Hz(quint8 target)
{
    CommandTable::Values v;
    v.target = target;
    return build(CommandTable::Id::RangeContinuous, v);
}

QByteArray continuous5Hz(quint8 target)
{
    CommandTable::Values v;
    v.target = target;
    v.rate = 5;
    return build(CommandTable::Id::RangeContinuous, v);
}

QByteArray designate(int pulseCode, int seconds)
{
    CommandTable::Values v;
    v.code = pulseCode;
    v.number = seconds;
    return build(CommandTable::Id::Designate, v);
}

QByteArray stop()
{
    return build(CommandTable::Id::Stop);
}

QByteArray rangeGate(int metres)
{
    CommandTable::Values v;
    v.number = metres;
    return build(CommandTable::Id::Gate, v);
}

QByteArray shotCount()
{
    return build(CommandTable::Id::Shots);
}

QByteArray codeRead(int pulseCode)
{
    CommandTable::Values v;
    v.code = pulseCode;
    return build(CommandTable::Id::CodeRead, v);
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
    CommandTable::Values v;
    v.code = pulseCode;
    v.periodMs = periodMs;
    return build(CommandTable::Id::CodeSet, v);
}

} // namespace CommandFrames
