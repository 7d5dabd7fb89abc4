/*
 * Counts distinct values into equally wide bars, choosing the width from the range and leaving out
 * empty bars.
 */
#include "histogrambins.h"

#include <cmath>

double HistogramBins::binWidth(double min, double max, int decimals)
{
    double width = std::pow(10.0, -decimals);
    // Whole numbers from 0 to 1000 start at width 1 and pass 2 and 5, which still give 200 or
    // more, to end at 10.
    const double steps[] = { 2, 2.5, 2 }; // 1 -> 2 -> 5 -> 10 -> 20 ...
    for (int i = 0; (max - min) / width >= MaxBins; ++i)
        width *= steps[i % 3];
    return width;
}

QVector<QwtIntervalSample> HistogramBins::of(const std::map<double, qint64> &counts, int decimals)
{
    QVector<QwtIntervalSample> bins;
    if (counts.empty())
        return bins;
    const double width = binWidth(counts.begin()->first, counts.rbegin()->first, decimals);
    // Bins centred on the data's steps: whole metres stand in the middle of their bar.
    const double origin = counts.begin()->first - width / 2;
    for (const auto &entry : counts) {
        const double from = origin + std::floor((entry.first - origin) / width) * width;
        // The map is sorted, so a value can only share the last bar; half a width of tolerance
        // absorbs rounding.
        if (!bins.isEmpty() && std::abs(bins.last().interval.minValue() - from) < width / 2)
            bins.last().value += double(entry.second);
        else
            bins << QwtIntervalSample(double(entry.second), from, from + width);
    }
    return bins;
}
