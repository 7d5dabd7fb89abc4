#include "commandtable.h"

#include "commandframes.h"
#include "frames.h"

#include <QStringList>

namespace CommandTable {

namespace {

constexpr quint8 SeveralEchoesBit = 0x04;
constexpr quint8 EmissionBit = 0x80;

// The usage column of the help is this wide; longer usages put their summary
// on the next line.
constexpr int UsageWidth = 29;

const QVector<Row> table {
    { Id::Standby, "standby", Args::None, CommandFrames::Standby, CommandFrames::Standby, Kind::Single,
      Awaited::Rest, false, false, true, Id::Stop, Reads::Other, "standby", "standby", "standby (55 00)" },
    { Id::SelfCheck, "selfcheck", Args::None, CommandFrames::SelfCheck, CommandFrames::SelfCheck, Kind::Single,
      Awaited::Status, false, false, false, Id::Stop, Reads::Other, "self-check", "selfcheck", "self-check (55 01)" },
    { Id::Range, "range", Args::Target, CommandFrames::SingleRanging, CommandFrames::SingleRanging, Kind::Single,
      Awaited::Distance, true, false, false, Id::Stop, Reads::Ranging, "single ranging", "range [--last]", "single ranging (55 02)" },
    { Id::RangeContinuous, "range-continuous", Args::Rate, CommandFrames::Continuous1Hz, CommandFrames::Continuous5Hz,
      Kind::Continuous, Awaited::Distance, true, true, false, Id::Stop, Reads::Ranging, "continuous ranging %1 Hz",
      "range-continuous 1|5 --for SECONDS [--last]",
      "continuous ranging at 1 Hz (55 03) or 5 Hz (55 04): prints\n"
      "every answer for SECONDS, then sends stop (55 08); Ctrl+C\n"
      "ends it early, also with stop" },
    { Id::Designate, "designate", Args::CodeSeconds, CommandFrames::Designate, CommandFrames::Designate,
      Kind::Designation, Awaited::Status, false, true, false, Id::Stop, Reads::Designation, "designation, code %1 for %2 s", "designate CODE SECONDS",
      "laser designation with pulse code 1-16 for 1-60 s (55 05)" },
    { Id::Stop, "stop", Args::None, CommandFrames::Stop, CommandFrames::Stop, Kind::Single, Awaited::Rest, false,
      false, true, Id::Stop, Reads::ShotCount, "stop ranging/designation", "stop", "stop ranging/designation (55 08)" },
    { Id::Gate, "gate", Args::Metres, CommandFrames::RangeGate, CommandFrames::RangeGate, Kind::Single,
      Awaited::Status, false, false, false, Id::Stop, Reads::Other, "range gate %1 m", "gate METRES", "range gate, 50-20000 m (55 09)" },
    { Id::Shots, "shots", Args::None, CommandFrames::ShotCount, CommandFrames::ShotCount, Kind::Single,
      Awaited::ShotCount, false, false, false, Id::Stop, Reads::ShotCount, "shot-count query", "shots", "shot-count query (55 0A)" },
    { Id::CodeRead, "code-read", Args::Code, CommandFrames::CodeReadBase,
      quint8(CommandFrames::CodeReadBase + CommandFrames::LastPulseCode), Kind::Single, Awaited::Period, false, false,
      false, Id::Stop, Reads::CodePeriod, "code read, code %1", "code-read CODE", "period of pulse code 1-16 (55 21-30)" },
    // Code set answers with the stored period, as code read does.
    { Id::CodeSet, "code-set", Args::CodePeriod, CommandFrames::CodeSetBase,
      quint8(CommandFrames::CodeSetBase + CommandFrames::LastPulseCode), Kind::Single, Awaited::Status, false, false,
      false, Id::Stop, Reads::CodePeriod, "code set, code %1, period %2 ms", "code-set CODE PERIOD",
      "period of pulse code 9-16, 40.00-63.00 ms, rounded to\ntwo decimals (55 19-20)" },
};

} // namespace

const QVector<Row> &rows()
{
    return table;
}

const Row &row(Id id)
{
    return table.at(int(id));
}

const Row *forWord(const QString &word)
{
    for (const Row &r : table) {
        if (word == QLatin1String(r.word))
            return &r;
    }
    return nullptr;
}

const Row *forCode(quint8 code)
{
    for (const Row &r : table) {
        // Code rows start at their base plus one: pulse codes count from 1.
        const quint8 first = (r.args == Args::Code || r.args == Args::CodePeriod) ? quint8(r.code + 1) : r.code;
        if (code >= first && code <= r.lastCode)
            return &r;
    }
    return nullptr;
}

const Row *forFrame(const QByteArray &frame)
{
    return Frames::isCommandFrame(frame) ? forCode(quint8(frame.at(1))) : nullptr;
}

QByteArray frame(Id id, const Values &v)
{
    const Row &r = row(id);
    switch (r.args) {
    case Args::None:
        return Frames::commandFrame(r.code, 0, 0);
    case Args::Target:
        return Frames::commandFrame(r.code, v.target, 0);
    case Args::Rate:
        return Frames::commandFrame(v.rate == 5 ? r.lastCode : r.code, v.target, 0);
    case Args::CodeSeconds:
        // Code and duration each go out as their low 8 bits, modulo 100.
        return Frames::commandFrame(r.code, quint8(v.code & 0xFF) % 100, quint8(v.number & 0xFF) % 100);
    case Args::Metres:
        return Frames::commandFrame16(r.code, quint16(v.number));
    case Args::Code:
        return Frames::commandFrame(quint8(r.code + v.code), 0, 0);
    case Args::CodePeriod:
        return Frames::commandFrame16(quint8(r.code + quint8(v.code)), quint16(CommandFrames::periodHundredths(v.periodMs)));
    }
    return QByteArray();
}

bool fits(Awaited awaited, const DecodedAnswer &answer)
{
    if (answer.kind != DecodedAnswer::Answer55)
        return awaited == Awaited::Distance;
    const bool distance = AnswerDisplay::carriesDistance(answer.status);
    switch (awaited) {
    case Awaited::Distance:
        return distance;
    case Awaited::Rest:
        return !distance && !(answer.status & EmissionBit);
    case Awaited::Status:
    case Awaited::ShotCount:
    case Awaited::Period:
        return !distance;
    }
    return false;
}

bool announcesAA(const Row &r, const DecodedAnswer &answer)
{
    return r.shotBringsAA && answer.kind == DecodedAnswer::Answer55 && AnswerDisplay::carriesDistance(answer.status)
           && (answer.status & SeveralEchoesBit);
}

QString helpLines()
{
    QString out;
    const QString indent(UsageWidth, QLatin1Char(' '));
    for (const Row &r : table) {
        const QString usage = QStringLiteral("  ") + QLatin1String(r.usage);
        const QStringList lines = QString::fromLatin1(r.summary).split(QLatin1Char('\n'));
        if (usage.size() < UsageWidth)
            out += usage.leftJustified(UsageWidth) + lines.first() + QLatin1Char('\n');
        else
            out += usage + QLatin1Char('\n') + indent + lines.first() + QLatin1Char('\n');
        for (int i = 1; i < lines.size(); ++i)
            out += indent + lines.at(i) + QLatin1Char('\n');
    }
    return out;
}

} // namespace CommandTable
