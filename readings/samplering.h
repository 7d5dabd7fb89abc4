#pragma once

#include <QPointF>
#include <QRectF>
#include <QVector>

// The last capacity() points of one curve, oldest first. Pushing beyond the
// capacity overwrites the oldest point, so memory stays flat however long a
// run lasts. The x values (seconds since the port was opened) never decrease,
// which lets a time window be found by bisection.
class SampleRing
{
public:
    explicit SampleRing(int capacity);

    void push(const QPointF &point);
    void clear();
    int size() const { return count; }
    int capacity() const { return points.size(); }
    // Point i, 0 being the oldest one kept.
    const QPointF &at(int i) const { return points[(first + i) % points.size()]; }
    // Index of the first point whose x is at least x (size() if none).
    int lowerBound(double x) const;
    // Smallest rectangle holding points [from, to); an invalid one if empty.
    QRectF bounds(int from, int to) const;
    // Changes with every push and clear: lets views cache what they derived.
    quint64 generation() const { return changes; }

private:
    QVector<QPointF> points;
    int first = 0;
    int count = 0;
    quint64 changes = 0;
};
