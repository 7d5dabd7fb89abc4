#pragma once

#include "readings/samplering.h"

#include <qwt_series_data.h>

#include <cmath>
#include <limits>

// Shows a SampleRing to a Qwt curve. Only the points inside the time span of
// interest (plus one on each side, so that lines run to the canvas edges) are
// handed out, so drawing costs the same after a minute or after 50,000 points.
class RingSeriesData : public QwtSeriesData<QPointF>
{
public:
    explicit RingSeriesData(const SampleRing *ring) : ring(ring) {}

    // The x span the plot shows; points outside it are left out.
    void setTimeSpan(double from, double to);
    void setRectOfInterest(const QRectF &rect) override;
    // Points later than t are left out (a paused plot); +infinity for none.
    void setUntil(double t);
    // Hands out no points (the curve's band shows the span instead).
    void setHidden(bool hide);
    // Points the ring holds inside [from, to].
    int countIn(double from, double to) const { return ring->lowerBound(std::nextafter(to, 1e300)) - ring->lowerBound(from); }

    size_t size() const override;
    QPointF sample(size_t i) const override;
    QRectF boundingRect() const override;

private:
    void range(int *from, int *to) const;

    const SampleRing *ring;
    double spanFrom = -1e300;
    double spanTo = 1e300;
    double until = std::numeric_limits<double>::infinity();
    bool hidden = false;
    // The range of the last look-up and what it was made for.
    mutable int cachedFrom = 0, cachedTo = 0;
    mutable quint64 cachedGeneration = ~quint64(0);
};
