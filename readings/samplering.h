#pragma once

#include <QPointF>
#include <QRectF>

#include <vector>

// The last capacity() points of one curve, oldest first. Pushing beyond the
// capacity overwrites the oldest point, so memory stays bounded however long
// a run lasts; below it, the storage grows (doubling) as points come, so an
// idle ring costs next to nothing. The x values (seconds since the port was
// opened) never decrease, which lets a time window be found by bisection.
//
// A point takes 8 bytes, not a QPointF's 16: x is kept in whole milliseconds
// (readings are stamped no finer) after the first point kept, for up to 49
// days, and y as a float (distances and temperatures have few digits). A
// ring of times alone (marks) keeps no y at all and gives 0 for it.
class SampleRing
{
public:
    enum Content { TimesAndValues, TimesOnly };

    explicit SampleRing(int capacity, Content content = TimesAndValues);

    void push(const QPointF &point);
    // Forgets every point and gives their storage back.
    void clear();
    int size() const { return count; }
    int capacity() const { return limit; }
    // Points the storage holds room for now: grows with size(), never
    // beyond capacity().
    int allocated() const { return int(times.capacity()); }
    // Point i, 0 being the oldest one kept.
    QPointF at(int i) const
    {
        const size_t k = slot(i);
        return QPointF(timeOf(k), values.empty() ? 0.0 : double(values[k]));
    }
    double xAt(int i) const { return timeOf(slot(i)); }
    // Index of the first point whose x is at least x (size() if none).
    int lowerBound(double x) const;
    // Smallest rectangle holding points [from, to); an invalid one if empty.
    QRectF bounds(int from, int to) const;
    // Changes with every push and clear: lets views cache what they derived.
    quint64 generation() const { return changes; }

private:
    size_t slot(int i) const { return (first + size_t(i)) % times.size(); }
    double timeOf(size_t k) const { return double(originMs + qint64(times[k])) / 1000.0; }

    // Until the ring is full, first is 0 and the vectors hold exactly the
    // points kept; from then on their size is the capacity.
    std::vector<quint32> times;
    std::vector<float> values;
    qint64 originMs = 0;
    int limit;
    bool withValues;
    size_t first = 0;
    int count = 0;
    quint64 changes = 0;
};
