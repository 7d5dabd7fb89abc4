/*
 * Judges measured numbers against a plan's limits and picks those numbers out of readings by
 * column name. MeasuredColumns::value() gives a number or nothing, so a missing measurement stays
 * distinct from a measured 0, and Limit::holds() can then judge what was found. The remaining
 * functions put limits, statistics and units into words. None of it changes the objects it works
 * on.
 */
#include "testplan.h"

#include "readings/readingcolumns.h"

namespace {

QString number(double value)
{
    // Twelve significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3. holds() compares
    // the full double, so two values with the same text can still differ.
    return QString::number(value, 'g', 12);
}

} // namespace

// Equal compares exactly, without a tolerance, so a computed mean is usually better served by
// Between. NaN fails every kind, because each of these comparisons with it is false.
bool Limit::holds(double value) const
{
    switch (kind) {
    case Kind::Equal:
        return value == low;
    case Kind::Between:
        return value >= low && value <= high;
    case Kind::AtLeast:
        return value >= low;
    case Kind::AtMost:
        return value <= high;
    }
    return false;
}

QString Limit::text() const
{
    switch (kind) {
    case Kind::Equal:
        return QStringLiteral("= %1").arg(number(low));
    case Kind::Between:
        return QStringLiteral("%1 to %2").arg(number(low), number(high));
    case Kind::AtLeast:
        return QStringLiteral(">= %1").arg(number(low));
    case Kind::AtMost:
        return QStringLiteral("<= %1").arg(number(high));
    }
    return QString();
}

QString Expectation::statisticName(Statistic statistic)
{
    switch (statistic) {
    case Statistic::Each:
        return QString();
    case Statistic::Count:
        return QStringLiteral("count");
    case Statistic::Mean:
        return QStringLiteral("mean");
    case Statistic::Stddev:
        return QStringLiteral("stddev");
    case Statistic::Min:
        return QStringLiteral("min");
    case Statistic::Max:
        return QStringLiteral("max");
    }
    return QString();
}

QString Expectation::name() const
{
    return statistic == Statistic::Each ? column : column + QLatin1Char('.') + statisticName(statistic);
}

QString Expectation::unit() const
{
    // A count is a plain number, whatever unit its column has.
    if (statistic == Statistic::Count)
        return QString();
    return ReadingColumns::unit(column);
}

bool TestPlan::hasPrompts() const
{
    for (const PlanStep &step : steps) {
        if (!step.prompt.isEmpty())
            return true;
    }
    return false;
}

namespace MeasuredColumns {

QStringList names()
{
    return ReadingColumns::measured();
}

bool known(const QString &column)
{
    return names().contains(column);
}

// Names must match exactly, case included. An unknown name gives nothing, just as a value the
// answer lacks does.
std::optional<double> value(const Reading &reading, const QString &column)
{
    auto of = [](const auto &optional) -> std::optional<double> {
        if (optional)
            return double(*optional);
        return std::nullopt;
    };
    if (column == QLatin1String("distance1_m"))
        return reading.sameShot ? std::nullopt : reading.distanceM[0];
    if (column == QLatin1String("distance2_m"))
        return reading.distanceM[1];
    if (column == QLatin1String("distance3_m"))
        return reading.distanceM[2];
    if (column == QLatin1String("temperature_c"))
        return of(reading.temperatureC);
    if (column == QLatin1String("alarm"))
        return of(reading.alarm);
    if (column == QLatin1String("emission"))
        return of(reading.emission);
    if (column == QLatin1String("return"))
        return of(reading.returnDigit);
    if (column == QLatin1String("value"))
        return of(reading.value);
    // Unlike the optional fields above, status is taken without a test for presence, so the kind
    // has to rule out Ranging3.
    if (column == QLatin1String("status"))
        return reading.kind == Reading::Kind::Ranging3 ? std::nullopt : std::optional<double>(reading.status);
    return std::nullopt;
}

} // namespace MeasuredColumns
