#pragma once

#include "readings/minmaxhistory.h"
#include "readings/samplering.h"

#include <qwt_series_data.h>

#include <limits>
#include <vector>

// Shows a curve's MinMaxHistory, where its SampleRing no longer holds the
// readings, as a band from each bucket's least to its greatest value: with
// the ring's real points after it, the curve spans its whole run. Where the
// ring still holds every reading (a run shorter than the ring), it is empty.
class HistorySeriesData : public QwtSeriesData<QwtIntervalSample>
{
public:
    HistorySeriesData(const MinMaxHistory *history, const SampleRing *ring) : history(history), ring(ring) {}

    // Buckets later than t are left out (a paused plot); +infinity for none.
    void setUntil(double t);
    // The time from which the ring holds every reading: the band ends there,
    // unless it covers the whole run (where the ring's points lie closer
    // than the plot's pixels, the band shows them as well as they could be).
    double heldFrom() const;
    void setCoversAll(bool all);
    bool coversAll() const { return wholeRun; }

    // Time across, values up; invalid (negative width) when empty.
    QRectF area() const;

    size_t size() const override;
    QwtIntervalSample sample(size_t i) const override;
    // As Qwt takes it for interval samples: the values across, time up.
    QRectF boundingRect() const override;

private:
    void update() const;

    const MinMaxHistory *history;
    const SampleRing *ring;
    double until = std::numeric_limits<double>::infinity();
    bool wholeRun = false;
    // The non-empty buckets shown, and what they were found for.
    mutable std::vector<int> shown;
    mutable QRectF bounds;
    mutable quint64 cachedHistory = ~quint64(0), cachedRing = ~quint64(0);
};
