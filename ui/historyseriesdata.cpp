/*
 * Chooses which buckets of the history a curve's band draws, and keeps their indices and bounds
 * between calls. The setters only mark that choice stale; size(), sample() and area() each call
 * update() first, which rebuilds it once a setter, the history or the ring has changed. The values
 * themselves are read from the history on each call.
 */
#include "historyseriesdata.h"

#include <algorithm>

void HistorySeriesData::setUntil(double t)
{
    if (t == until)
        return;
    until = t;
    // The all-ones generation stands for "nothing cached", so the next update() rebuilds.
    cachedHistory = ~quint64(0);
}

void HistorySeriesData::setCoversAll(bool all)
{
    if (all == wholeRun)
        return;
    wholeRun = all;
    cachedHistory = ~quint64(0);
}

double HistorySeriesData::heldFrom() const
{
    return ring->size() > 0 ? ring->xAt(0) : std::numeric_limits<double>::infinity();
}

void HistorySeriesData::update() const
{
    if (cachedHistory == history->generation() && cachedRing == ring->generation())
        return;
    cachedHistory = history->generation();
    cachedRing = ring->generation();
    shown.clear();
    bounds = QRectF();
    if (history->isEmpty())
        return;
    // The ring holds the whole run: nothing for the band to add.
    if (!wholeRun && (ring->size() == 0 || ring->xAt(0) <= history->start()))
        return;
    // Only a bucket's start is compared with this end: with a width of 10 and an end of 25, the
    // bucket starting at 20 is still shown, and its band reaches 30.
    const double end = wholeRun ? until : std::min(heldFrom(), until);
    double low = 0, high = 0;
    for (int i = 0; i < history->size() && history->bucketStart(i) < end; ++i) {
        const MinMaxHistory::Bucket &b = history->at(i);
        if (b.count == 0)
            continue;
        if (shown.empty()) {
            low = b.min;
            high = b.max;
        }
        low = std::min(low, double(b.min));
        high = std::max(high, double(b.max));
        shown.push_back(i);
    }
    if (!shown.empty()) {
        const double left = history->bucketStart(shown.front());
        const double right = history->bucketStart(shown.back()) + history->width();
        bounds = QRectF(left, low, right - left, high - low);
    }
}

size_t HistorySeriesData::size() const
{
    update();
    return shown.size();
}

QwtIntervalSample HistorySeriesData::sample(size_t i) const
{
    update();
    const int k = shown[i];
    const MinMaxHistory::Bucket &b = history->at(k);
    return QwtIntervalSample(history->bucketStart(k) + history->width() / 2, b.min, b.max);
}

QRectF HistorySeriesData::area() const
{
    update();
    return shown.empty() ? QRectF(1.0, 1.0, -2.0, -2.0) : bounds;
}

QRectF HistorySeriesData::boundingRect() const
{
    const QRectF a = area();
    // Time becomes y here, so left and width turn into top and height.
    return QRectF(a.y(), a.x(), a.height(), a.width());
}
