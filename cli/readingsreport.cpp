/*
 * Turns readings and run statistics into CSV records, JSON objects and a closing summary. A run
 * calls begin(), then add() for each reading, then end(); the first two write only in CSV mode.
 * The summary is computed from the referenced statistics when end() is called, not gathered from
 * add(). The JSON functions build objects without printing them.
 */
#include "readingsreport.h"

#include "clioutput.h"
#include "readings/csvrecorder.h"

#include <QJsonValue>

namespace {

// Mean and standard deviation to a thousandth; minimum and maximum as read.
QString figure(double x)
{
    return QString::number(x, 'f', 3);
}

// Fifteen significant digits bring a decimal reading back as it was, without padding: 1.234 stays
// "1.234", where figure() would turn 1.2 into "1.200".
QString reading(double x)
{
    return QString::number(x, 'g', 15);
}

// The standard deviation of fewer than two values is undefined: "-" in
// words and null in JSON, as the window leaves its cell blank.
QString summaryWords(const QString &name, const RunStatistics::Summary &s, const QString &unit)
{
    if (s.count == 0)
        return QStringLiteral("%1: no values").arg(name);
    // The spread carries its own unit, so that an undefined one is a bare "-". The other figures
    // share the marker %7, which a single argument fills in all three places.
    const QString spread = s.hasSpread() ? figure(s.stddev) + QLatin1Char(' ') + unit : QStringLiteral("-");
    return QStringLiteral("%1: %2 values, mean %3 %7, std dev %4, min %5 %7, max %6 %7")
        .arg(name)
        .arg(s.count)
        .arg(figure(s.mean), spread, reading(s.min), reading(s.max), unit);
}

QJsonObject summaryObject(const RunStatistics::Summary &s)
{
    return QJsonObject { { QStringLiteral("count"), s.count },
                         { QStringLiteral("mean"), s.mean },
                         { QStringLiteral("stddev"), s.hasSpread() ? QJsonValue(s.stddev) : QJsonValue(QJsonValue::Null) },
                         { QStringLiteral("min"), s.min },
                         { QStringLiteral("max"), s.max } };
}

// Any numeric type becomes a JSON number. Presence is tested, not the value, so a 0 stays 0.
template <typename T>
QJsonValue optionalValue(const std::optional<T> &x)
{
    return x ? QJsonValue(double(*x)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Keeps references only: both the output and the statistics must outlive the report.
ReadingsReport::ReadingsReport(CliOutput &output, const RunStatistics &runStatistics, bool summaryAtEnd)
    : out(output), statistics(runStatistics), withSummary(summaryAtEnd)
{
}

void ReadingsReport::begin()
{
    // Allows one more summary, so a report can be begun again after its end.
    ended = false;
    if (out.csv())
        out.record(CsvRecorder::header());
}

void ReadingsReport::add(const Reading &reading)
{
    if (out.csv())
        out.record(CsvRecorder::line(reading));
}

void ReadingsReport::end()
{
    // A second end() without a begin() between them prints nothing.
    if (!withSummary || ended)
        return;
    ended = true;
    if (out.csv())
        out.summary(summaryInWords(statistics));
    else
        out.line(QStringLiteral("summary"), summaryInWords(statistics), summaryInJson(statistics));
}

QJsonObject ReadingsReport::inJson(const Reading &r)
{
    // The order must follow Reading::Column, because one index picks both the name and the cell
    // below. A cell too many does not compile, but one too few leaves a null at the end, and
    // swapped cells go unnoticed.
    const QJsonValue cells[Reading::ColumnCount] = {
        QString::fromLatin1(CsvRecorder::timeText(r.time)),
        r.elapsedS,
        Reading::kindName(r.kind),
        r.statusHex(),
        optionalValue(r.distanceM[0]),
        optionalValue(r.distanceM[1]),
        optionalValue(r.distanceM[2]),
        optionalValue(r.temperatureC),
        optionalValue(r.alarm),
        optionalValue(r.emission),
        optionalValue(r.returnDigit),
        optionalValue(r.value),
        CliOutput::hex(r.frame),
    };
    QJsonObject o;
    for (int c = 0; c < Reading::ColumnCount; ++c)
        o.insert(Reading::columnName(Reading::Column(c)), cells[c]);
    return o;
}

QString ReadingsReport::summaryInWords(const RunStatistics &s)
{
    QStringList parts;
    parts << QStringLiteral("summary: %1 answers, %2 dropped for a bad check byte").arg(s.answers()).arg(s.dropped());
    // The statistics count distances from 0 and the printed names from 1, so index 0 is "distance
    // 1", as in the JSON keys below.
    for (int i = 0; i < 3; ++i)
        parts << summaryWords(QStringLiteral("distance %1").arg(i + 1), s.distance(i), QStringLiteral("m"));
    parts << summaryWords(QStringLiteral("temperature"), s.temperature(), QStringLiteral("C"));
    return parts.join(QStringLiteral("; "));
}

QJsonObject ReadingsReport::summaryInJson(const RunStatistics &s)
{
    return QJsonObject { { QStringLiteral("answers"), s.answers() },
                         { QStringLiteral("dropped"), s.dropped() },
                         { QStringLiteral("distance1_m"), summaryObject(s.distance(0)) },
                         { QStringLiteral("distance2_m"), summaryObject(s.distance(1)) },
                         { QStringLiteral("distance3_m"), summaryObject(s.distance(2)) },
                         { QStringLiteral("temperature_c"), summaryObject(s.temperature()) } };
}
