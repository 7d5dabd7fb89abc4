/*
 * Folds a stream of points into a bounded row of min/max buckets: push places each finite point by
 * its distance from the first x, after mergePairs has halved the row as often as the index needs
 * to fit.
 */
#include "minmaxhistory.h"

#include <algorithm>
#include <cmath>

MinMaxHistory::MinMaxHistory(int capacity) : limit(std::max(2, capacity)) {}

void MinMaxHistory::clear()
{
    buckets.clear();
    buckets.shrink_to_fit();
    origin = 0;
    widthS = FirstWidthS;
    latest = 0;
    points = 0;
    ++changes;
}

int MinMaxHistory::bucketOf(double x) const
{
    if (buckets.empty())
        return 0;
    const double k = std::floor((x - origin) / widthS);
    // Clamped while still a double, since casting a far-off x straight to int could overflow.
    return int(std::clamp(k, 0.0, double(buckets.size() - 1)));
}

void MinMaxHistory::mergePairs()
{
    // Rounds up so that an odd last bucket is carried over alone: 5 buckets become 3.
    const size_t merged = (buckets.size() + 1) / 2;
    for (size_t i = 0; i < merged; ++i) {
        Bucket into = buckets[2 * i];
        if (2 * i + 1 < buckets.size()) {
            const Bucket &next = buckets[2 * i + 1];
            // An empty bucket's zeros are no data and must not widen the range.
            if (into.count == 0) {
                into = next;
            } else if (next.count > 0) {
                into.min = std::min(into.min, next.min);
                into.max = std::max(into.max, next.max);
                into.count += next.count;
            }
        }
        buckets[i] = into;
    }
    buckets.resize(merged);
    widthS *= 2;
}

void MinMaxHistory::push(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (points == 0)
        origin = latest = x;
    x = std::max(x, latest);
    latest = x;
    ++points;
    ++changes;
    double k = std::floor((x - origin) / widthS);
    // With limit 4 and x 0.47 past the origin, k goes 9, 4, 2 as the width goes 0.05, 0.1, 0.2.
    while (k >= limit) {
        mergePairs();
        k = std::floor((x - origin) / widthS);
    }
    const size_t index = size_t(std::max(0.0, k));
    if (buckets.size() <= index) {
        if (buckets.capacity() <= index)
            buckets.reserve(std::min(size_t(limit), std::max(index + 1, 2 * buckets.capacity())));
        buckets.resize(index + 1);
    }
    Bucket &b = buckets[index];
    const float v = float(y);
    if (b.count == 0) {
        b.min = v;
        b.max = v;
    } else {
        b.min = std::min(b.min, v);
        b.max = std::max(b.max, v);
    }
    ++b.count;
}
