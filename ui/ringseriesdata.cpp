/*
 * Hands a curve the index range [from, to) of the ring that range() works out and caches, and
 * since size(), sample() and boundingRect() all go through it, they agree on the same points.
 */
#include "ringseriesdata.h"

#include <algorithm>
#include <cmath>

void RingSeriesData::setTimeSpan(double from, double to)
{
    if (from == spanFrom && to == spanTo)
        return;
    spanFrom = from;
    spanTo = to;
    cachedGeneration = ~quint64(0);
}

void RingSeriesData::setUntil(double t)
{
    if (t == until)
        return;
    until = t;
    cachedGeneration = ~quint64(0);
}

void RingSeriesData::setHidden(bool hide)
{
    if (hide == hidden)
        return;
    hidden = hide;
    cachedGeneration = ~quint64(0);
}

void RingSeriesData::setRectOfInterest(const QRectF &rect)
{
    if (rect.isValid())
        setTimeSpan(rect.left(), rect.right());
}

void RingSeriesData::range(int *from, int *to) const
{
    // Every setter that changes an input resets the cached generation to force a new look-up. With
    // points at 1, 2, 3, 4 and 5 s and a span of 2.5 to 3.5, indexes 1 to 3 are handed out.
    if (cachedGeneration != ring->generation()) {
        cachedFrom = std::max(ring->lowerBound(spanFrom) - 1, 0);
        const int held = ring->lowerBound(std::nextafter(until, std::numeric_limits<double>::infinity()));
        cachedTo = std::min(ring->lowerBound(spanTo) + 1, held);
        cachedFrom = hidden ? cachedTo : std::min(cachedFrom, cachedTo);
        cachedGeneration = ring->generation();
    }
    *from = cachedFrom;
    *to = cachedTo;
}

size_t RingSeriesData::size() const
{
    int from, to;
    range(&from, &to);
    return size_t(std::max(to - from, 0));
}

QPointF RingSeriesData::sample(size_t i) const
{
    int from, to;
    range(&from, &to);
    return ring->at(from + int(i));
}

QRectF RingSeriesData::boundingRect() const
{
    int from, to;
    range(&from, &to);
    return ring->bounds(from, to);
}
