#pragma once

#include <QtGlobal>

#include <vector>

// A curve's whole run in bounded memory: its points from the first one on,
// gathered into at most capacity() buckets of equal width, each keeping the
// least and greatest value that fell into it. When a point falls beyond the
// last bucket, neighbouring buckets are merged two into one and the width
// doubles, so the buckets always span the run from its first point, however
// long it lasts (at 5 Hz, 4096 buckets are 12 s wide after 8 h). The x
// values never decrease.
class MinMaxHistory
{
public:
    static constexpr int DefaultCapacity = 4096;
    // The width of a bucket while the run is short.
    static constexpr double FirstWidthS = 0.05;

    struct Bucket
    {
        float min = 0;
        float max = 0;
        quint32 count = 0; // points that fell into it; 0 for an empty stretch
    };

    explicit MinMaxHistory(int capacity = DefaultCapacity);

    void push(double x, double y);
    void clear();
    bool isEmpty() const { return points == 0; }
    qint64 pointCount() const { return points; }
    // The first point's x; every bucket i covers [start + i * width, start + (i + 1) * width).
    double start() const { return origin; }
    double width() const { return widthS; }
    double lastX() const { return latest; }
    int size() const { return int(buckets.size()); }
    int capacity() const { return limit; }
    const Bucket &at(int i) const { return buckets[size_t(i)]; }
    double bucketStart(int i) const { return origin + i * widthS; }
    // Index of the bucket holding x (clamped to the buckets there are).
    int bucketOf(double x) const;
    // Changes with every push and clear: lets views cache what they derived.
    quint64 generation() const { return changes; }

private:
    void mergePairs();

    std::vector<Bucket> buckets;
    int limit;
    double origin = 0;
    double widthS = FirstWidthS;
    double latest = 0;
    qint64 points = 0;
    quint64 changes = 0;
};
