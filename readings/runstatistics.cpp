/*
 * Folds each reading into running figures for three distances and the temperature, which the
 * getters turn into summaries on request. Absent values are skipped, so the counts can differ
 * between quantities.
 */
#include "runstatistics.h"

#include <algorithm>
#include <cmath>

void RunStatistics::Running::add(double x)
{
    ++n;
    // The first value replaces the initial zeros, which would otherwise stay as a false minimum or
    // maximum.
    if (n == 1) {
        min = max = x;
    } else {
        min = std::min(min, x);
        max = std::max(max, x);
    }
    // The product needs the distance from the old mean and from the new one: 2 then 4 gives delta
    // 2, mean 3, m2 2 and a deviation of about 1.41.
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
}

RunStatistics::Summary RunStatistics::Running::summary() const
{
    Summary s;
    s.count = n;
    if (n == 0)
        return s;
    s.mean = mean;
    s.stddev = n > 1 ? std::sqrt(std::max(0.0, m2 / double(n - 1))) : 0.0;
    s.min = min;
    s.max = max;
    return s;
}

void RunStatistics::add(const Reading &reading)
{
    if (answerCount == 0)
        firstElapsed = reading.elapsedS;
    lastElapsed = reading.elapsedS;
    ++answerCount;
    for (int i = 0; i < 3; ++i) {
        if (i == 0 && reading.sameShot)
            continue; // the 0x55 answer of this shot counted it
        if (reading.distanceM[i])
            distances[i].add(*reading.distanceM[i]);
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

RunStatistics::Summary RunStatistics::temperature() const
{
    return temperatures.summary();
}

double RunStatistics::answersPerSecond() const
{
    const double span = lastElapsed - firstElapsed;
    if (answerCount < 2 || span <= 0)
        return 0;
    // Counts intervals, not answers: 11 answers over 5 s make 10 / 5 = 2 per second.
    return double(answerCount - 1) / span;
}
