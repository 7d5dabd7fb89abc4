#pragma once

#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Statistics computed the textbook way, in two passes (the mean first, then
// the squared deviations), to check the running statistics against. The
// standard deviation is the sample one (n - 1), 0 below two values.
struct ReferenceFigures {
    qint64 count = 0;
    double mean = 0, stddev = 0, min = 0, max = 0;
};

inline ReferenceFigures twoPass(const QVector<double> &xs)
{
    ReferenceFigures e;
    e.count = xs.size();
    if (xs.isEmpty())
        return e;
    double sum = 0;
    e.min = e.max = xs.first();
    for (double x : xs) {
        sum += x;
        e.min = std::min(e.min, x);
        e.max = std::max(e.max, x);
    }
    e.mean = sum / double(xs.size());
    double squares = 0;
    for (double x : xs)
        squares += (x - e.mean) * (x - e.mean);
    e.stddev = xs.size() > 1 ? std::sqrt(squares / double(xs.size() - 1)) : 0;
    return e;
}
