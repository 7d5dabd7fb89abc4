#include "samplering.h"

#include <algorithm>

namespace {
constexpr size_t FirstAllocation = 64;
}

SampleRing::SampleRing(int capacity) : limit(std::max(capacity, 1)) {}

void SampleRing::push(const QPointF &point)
{
    ++changes;
    if (count < limit) {
        // Doubling ourselves, capped at the limit: left to the vector, the
        // last step could reserve nearly twice the bound.
        if (points.size() == points.capacity())
            points.reserve(std::min(std::max(points.capacity() * 2, FirstAllocation), size_t(limit)));
        points.push_back(point);
        ++count;
    } else {
        points[first] = point;
        first = (first + 1) % points.size();
    }
}

void SampleRing::clear()
{
    ++changes;
    std::vector<QPointF>().swap(points);
    first = 0;
    count = 0;
}

int SampleRing::lowerBound(double x) const
{
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (at(middle).x() < x)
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
    double minX = at(from).x(), maxX = at(to - 1).x();
    double minY = at(from).y(), maxY = minY;
    for (int i = from + 1; i < to; ++i) {
        const double y = at(i).y();
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}
