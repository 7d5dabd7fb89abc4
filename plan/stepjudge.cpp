#include "stepjudge.h"

#include <algorithm>
#include <cmath>

namespace StepJudge {

namespace {

QVector<double> columnValues(const QVector<Reading> &readings, const QString &column)
{
    QVector<double> values;
    for (const Reading &reading : readings) {
        if (const std::optional<double> v = MeasuredColumns::value(reading, column))
            values.append(*v);
    }
    return values;
}

// The column's value in each shot of a run (an answer and the AA answer of
// the same shot are one shot); absent where the shot carried none.
QVector<std::optional<double>> shotValues(const QVector<Reading> &readings, const QString &column)
{
    QVector<std::optional<double>> shots;
    for (const Reading &reading : readings) {
        const std::optional<double> v = MeasuredColumns::value(reading, column);
        if (reading.sameShot && !shots.isEmpty()) {
            if (!shots.last())
                shots.last() = v;
            continue;
        }
        shots.append(v);
    }
    return shots;
}

// "Every reading within": the first value outside the limit, or, when all
// keep it, the one nearest to failing, so the value shown supports the verdict.
// Every shot must carry the column: a shot without it fails the limit.
Measurement eachValue(const Expectation &expectation, const QVector<Reading> &readings)
{
    Measurement m { expectation, std::nullopt, false };
    QVector<double> values;
    for (const std::optional<double> &v : shotValues(readings, expectation.column)) {
        ++m.shots;
        if (v)
            values.append(*v);
        else
            ++m.missing;
    }
    if (values.isEmpty())
        return m;
    for (double v : values) {
        if (!expectation.limit.holds(v)) {
            m.value = v;
            return m;
        }
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const Limit &limit = expectation.limit;
    switch (limit.kind) {
    case Limit::Kind::AtLeast:
    case Limit::Kind::Equal:
        m.value = *low;
        break;
    case Limit::Kind::AtMost:
        m.value = *high;
        break;
    case Limit::Kind::Between:
        m.value = (*low - limit.low) <= (limit.high - *high) ? *low : *high;
        break;
    }
    m.passed = m.missing == 0;
    return m;
}

} // namespace

std::optional<double> statistic(Expectation::Statistic statistic, const QVector<double> &values)
{
    if (statistic == Expectation::Statistic::Count)
        return double(values.size());
    if (values.isEmpty())
        return std::nullopt;
    switch (statistic) {
    case Expectation::Statistic::Min:
        return *std::min_element(values.begin(), values.end());
    case Expectation::Statistic::Max:
        return *std::max_element(values.begin(), values.end());
    default:
        break;
    }
    // Welford's update, as the run statistics do.
    double mean = 0, m2 = 0;
    int n = 0;
    for (double x : values) {
        ++n;
        const double delta = x - mean;
        mean += delta / n;
        m2 += delta * (x - mean);
    }
    if (statistic == Expectation::Statistic::Mean)
        return mean;
    // The spread of a single reading is undefined, not 0: a limit on it
    // is never met by one reading.
    if (n < 2)
        return std::nullopt;
    return std::sqrt(m2 / (n - 1));
}

QVector<Measurement> judge(const PlanStep &step, const QVector<Reading> &readings)
{
    QVector<Measurement> out;
    for (const Expectation &expectation : step.expectations) {
        const QVector<double> values = columnValues(readings, expectation.column);
        if (expectation.statistic == Expectation::Statistic::Each && step.isRun()) {
            out.append(eachValue(expectation, readings));
            continue;
        }
        Measurement m { expectation, std::nullopt, false };
        if (expectation.statistic == Expectation::Statistic::Each)
            m.value = values.isEmpty() ? std::nullopt : std::optional<double>(values.first());
        else
            m.value = statistic(expectation.statistic, values);
        m.passed = m.value && expectation.limit.holds(*m.value);
        out.append(m);
    }
    return out;
}

} // namespace StepJudge
