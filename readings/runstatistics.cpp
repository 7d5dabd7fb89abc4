/*
 * Updates the figures of a run reading by reading, without storing the readings themselves. add()
 * feeds the accumulators, the value counts and the shot and answer counters together; the getters
 * derive means and rates from them on demand. Readings must be added in the order they were made,
 * since the rates take their span from the first and last elapsed times.
 */
#include "runstatistics.h"

#include <algorithm>
#include <cmath>

// Multiplies by ten until the value is whole within a small tolerance, which absorbs binary
// rounding: 12.5 fails at d = 0, becomes 125 and gives 1. 0.1234 fails all three tests and gives
// MaxDecimals.
int RunStatistics::decimalsOf(double x)
{
    double scaled = std::fabs(x);
    for (int d = 0; d < MaxDecimals; ++d) {
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled))
            return d;
        scaled *= 10;
    }
    return MaxDecimals;
}

bool RunStatistics::isShot(const Reading &reading)
{
    return (reading.kind == Reading::Kind::Ranging && reading.frame.startsWith('\x55'))
           || (reading.kind == Reading::Kind::Ranging3 && !reading.sameShot);
}

void RunStatistics::Accumulator::add(double x)
{
    ++n;
    decimals = std::max(decimals, decimalsOf(x));
    if (n == 1) {
        min = max = x;
    } else {
        min = std::min(min, x);
        max = std::max(max, x);
    }
    // delta must be taken before the mean moves. For 10 then 12: delta 2, mean 11, m2 = 2 * 1 = 2,
    // so the deviation is sqrt(2 / 1), about 1.41.
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
}

RunStatistics::Summary RunStatistics::Accumulator::summary() const
{
    Summary s;
    s.count = n;
    if (n == 0)
        return s;
    s.mean = mean;
    s.stddev = n > 1 ? std::sqrt(std::max(0.0, m2 / double(n - 1))) : 0.0;
    s.min = min;
    s.max = max;
    s.decimals = decimals;
    return s;
}

void RunStatistics::add(const Reading &reading)
{
    if (answerCount == 0)
        firstElapsed = reading.elapsedS;
    lastElapsed = reading.elapsedS;
    ++answerCount;
    if (isShot(reading)) {
        if (shotCount == 0) {
            firstShotElapsed = reading.elapsedS;
            answersSinceFirstShot = 0;
        }
        lastShotElapsed = reading.elapsedS;
        // Copied before the increment below, so the last shot's own answers stay out. With a 0x55
        // and an AA answer per shot, and shots at 0, 1 and 2 s, it is 4 at the third shot: 4 / 2 s
        // = 2 answers per second, against 1 shot per second.
        answersBeforeLastShot = answersSinceFirstShot;
        ++shotCount;
    }
    if (shotCount > 0)
        ++answersSinceFirstShot;
    for (int i = 0; i < 3; ++i) {
        if (i == 0 && reading.sameShot)
            continue; // the 0x55 answer of this shot counted it
        if (reading.distanceM[i]) {
            distances[i].add(*reading.distanceM[i]);
            ++valueCounts[i][*reading.distanceM[i]];
        }
    }
    if (reading.temperatureC)
        temperatures.add(double(*reading.temperatureC));
}

void RunStatistics::addDropped()
{
    ++droppedCount;
}

void RunStatistics::clear()
{
    *this = RunStatistics();
}

RunStatistics::Summary RunStatistics::distance(int index) const
{
    if (index < 0 || index > 2)
        return Summary();
    return distances[index].summary();
}

const std::map<double, qint64> &RunStatistics::distanceValues(int index) const
{
    // An index out of range gets the nearest distance's map, while distance() returns an empty
    // summary for it.
    return valueCounts[qBound(0, index, 2)];
}

RunStatistics::Summary RunStatistics::temperature() const
{
    return temperatures.summary();
}

double RunStatistics::shotsPerSecond() const
{
    const double span = lastShotElapsed - firstShotElapsed;
    if (shotCount < 2 || span <= 0)
        return 0;
    return double(shotCount - 1) / span;
}

double RunStatistics::answersPerSecond() const
{
    // From shot to shot: the answers of the last shot lie beyond the span.
    const double shotSpan = lastShotElapsed - firstShotElapsed;
    if (shotCount >= 2 && shotSpan > 0)
        return double(answersBeforeLastShot) / shotSpan;
    const double span = lastElapsed - firstElapsed;
    if (answerCount < 2 || span <= 0)
        return 0;
    return double(answerCount - 1) / span;
}
