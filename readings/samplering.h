#pragma once

#include <QPointF>
#include <QRectF>

#include <vector>

// The last capacity() points of one curve, oldest first. Pushing beyond the
// capacity overwrites the oldest point, so memory stays bounded however long
// a run lasts; below it, the storage grows (doubling) as points come, so an
// idle ring costs next to nothing. The x values (seconds since the port was
// opened) never decrease, which lets a time window be found by bisection.
class SampleRing
{
public:
    explicit SampleRing(int capacity);

    void push(const QPointF &point);
    // Forgets every point and gives their storage back.
    void clear();
    int size() const { return count; }
    int capacity() const { return limit; }
    // Points the storage holds room for now: grows with size(), never
    // beyond capacity().
    int allocated() const { return int(points.capacity()); }
    // Point i, 0 being the oldest one kept.
    const QPointF &at(int i) const { return points[(first + size_t(i)) % points.size()]; }
    // Index of the first point whose x is at least x (size() if none).
    int lowerBound(double x) const;
    // Smallest rectangle holding points [from, to); an invalid one if empty.
    QRectF bounds(int from, int to) const;
    // Changes with every push and clear: lets views cache what they derived.
    quint64 generation() const { return changes; }

private:
    // Until the ring is full, first is 0 and points holds exactly the points
    // kept; from then on points.size() is the capacity.
    std::vector<QPointF> points;
    int limit;
    size_t first = 0;
    int count = 0;
    quint64 changes = 0;
};
