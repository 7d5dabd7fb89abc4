#pragma once

#include <QVector>
#include <qwt_samples.h>

#include <map>

// The bars of a distance's distribution: bins as wide as the data's finest
// step (1 m for whole metres, 0.1 m for tenths), widened to 2, 5 or 10 times
// a power of ten when there would be more than MaxBins. Every value falls in
// exactly one bin [from, to), so the counts add up to the values counted.
namespace HistogramBins {

constexpr int MaxBins = 200;

double binWidth(double min, double max, int decimals);
QVector<QwtIntervalSample> of(const std::map<double, qint64> &counts, int decimals);

} // namespace HistogramBins
