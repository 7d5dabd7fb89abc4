/*
 * Stores curve points in a ring of two parallel vectors, grown up to a limit and then overwritten
 * from the oldest on. first marks the oldest slot, and at() and xAt() map an index through it, so
 * the search and the bounds see the points in time order. push() expects x values that never
 * decrease.
 */
#include "samplering.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr size_t FirstAllocation = 64;
}

SampleRing::SampleRing(int capacity, Content content)
    : limit(std::max(capacity, 1)), withValues(content == TimesAndValues)
{
}

void SampleRing::push(const QPointF &point)
{
    ++changes;
    const qint64 ms = std::llround(point.x() * 1000.0);
    if (count == 0)
        originMs = ms;
    // A point at 2.345 s after a first one at 2.000 s is stored as 345. The origin stays even once
    // its point is overwritten; offsets outside the range are held at its ends instead of
    // wrapping.
    const quint32 offset = quint32(std::clamp<qint64>(ms - originMs, 0, std::numeric_limits<quint32>::max()));
    if (count < limit) {
        // Doubling ourselves, capped at the limit: left to the vector, the
        // last step could reserve nearly twice the bound.
        if (times.size() == times.capacity()) {
            // With a limit of 100 the room goes from 64 straight to 100.
            const size_t room = std::min(std::max(times.capacity() * 2, FirstAllocation), size_t(limit));
            times.reserve(room);
            if (withValues)
                values.reserve(room);
        }
        times.push_back(offset);
        if (withValues)
            values.push_back(float(point.y()));
        ++count;
    } else {
        times[first] = offset;
        if (withValues)
            values[first] = float(point.y());
        first = (first + 1) % times.size();
    }
}

void SampleRing::clear()
{
    ++changes;
    // The vector's own clear() would keep the capacity; swapping with an empty one frees it.
    std::vector<quint32>().swap(times);
    std::vector<float>().swap(values);
    first = 0;
    count = 0;
}

int SampleRing::lowerBound(double x) const
{
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (xAt(middle) < x)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QRectF SampleRing::bounds(int from, int to) const
{
    from = std::max(from, 0);
    to = std::min(to, count);
    if (from >= to)
        return QRectF(1.0, 1.0, -2.0, -2.0); // invalid, as Qwt expects for no data
    // x is ascending, so the two end points give the width and just y needs the scan.
    double minY = at(from).y(), maxY = minY;
    for (int i = from + 1; i < to; ++i) {
        const double y = at(i).y();
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return QRectF(QPointF(xAt(from), minY), QPointF(xAt(to - 1), maxY));
}
