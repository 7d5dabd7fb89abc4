#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One valid answer of the module, as the readings page, the statistics, the
// CSV record and corvane-cli all see it. Made only by ReadingSource.
//
// Which answer carries what:
// - A 0x55 answer whose status has bit 0, 1 or 2 is a ranging answer
//   (Ranging): its value is distance 1, unless bit 6 says that no echo came
//   back, in which case no distance is given. Distances 2 and 3 are absent.
// - An AA answer (Ranging3) carries distances 1 to 3 (big-endian, as the
//   displays show them, flag bits of byte 1 included); a distance of 0 is an
//   empty slot (fewer echoes than three) and is absent. The module sends it
//   right after the 0x55 answer of the same shot when that answer's status
//   has bit 2 (several echoes); such an AA reading has sameShot set, because
//   its distance 1 is the one that 0x55 answer already carried.
// - Any other 0x55 answer carries no distance; its kind follows the command
//   that asked for it (ReadingSource::commandSent): Designation, ShotCount,
//   CodePeriod, Ranging (a shot that found nothing) or Other.
// - The temperature, the alarm and the value come from 0x55 answers only.
//   Emission comes from bit 7 of the 0x55 status or of the AA flags; the
//   return digit only from ranging answers, as the status displays use it.
struct Reading
{
    enum class Kind { Ranging, Ranging3, Designation, ShotCount, CodePeriod, Other };

    QDateTime time;       // wall clock when decoded, ms precision, local with offset
    double elapsedS = 0;  // seconds since the port was opened, on a monotonic clock
    Kind kind = Kind::Other;
    quint8 status = 0;    // 0x55: status byte; AA: byte 1 (flags)
    std::optional<double> distanceM[3];   // absent where the answer has none
    std::optional<int> temperatureC;      // 145 rule: 0..144 as is, 145..255 negative
    std::optional<int> alarm, emission, returnDigit;
    std::optional<quint16> value;         // the 0x55 answer's 16-bit value
    QByteArray frame;     // the whole answer frame as received
    // An AA answer that completes the shot of the 0x55 answer just before it:
    // its distance 1 is that answer's again, so it counts once.
    bool sameShot = false;

    // The columns of a reading in the CSV record and in corvane-cli's JSON,
    // in this order.
    enum Column {
        TimeColumn, ElapsedColumn, KindColumn, StatusColumn, Distance1Column, Distance2Column,
        Distance3Column, TemperatureColumn, AlarmColumn, EmissionColumn, ReturnColumn, ValueColumn,
        FrameColumn, ColumnCount
    };
    // "time", "elapsed_s", "kind", "status", "distance1_m", "distance2_m",
    // "distance3_m", "temperature_c", "alarm", "emission", "return", "value", "frame"
    static QString columnName(Column column);
    static QStringList columnNames();

    // "ranging", "ranging3", "designation", "shot_count", "code_period", "other"
    static QString kindName(Kind kind);
    // The status byte as two upper-case hex digits, as its column holds it.
    QString statusHex() const;
    // Names of the status bits set, lowest first: "first_target",
    // "last_target", "several_echoes", "bit_3", "alarm", "bit_5",
    // "no_return", "emission" (an AA answer's flags name only the last two).
    QStringList statusBitNames() const;
};

Q_DECLARE_METATYPE(Reading)
