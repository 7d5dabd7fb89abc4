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

// "Every reading within": the first value outside the limit, or, when all
// keep it, the one nearest to failing, so the value shown supports the verdict.
Measurement eachValue(const Expectation &expectation, const QVector<double> &values)
{
    Measurement m { expectation, std::nullopt, false };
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
    m.passed = true;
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
            out.append(eachValue(expectation, values));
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
