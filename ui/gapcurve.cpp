/*
 * Cuts the range of points to draw at its long gaps and lets the base curve draw each piece by
 * itself, so no line joins two pieces.
 */
#include "gapcurve.h"

#include <algorithm>
#include <vector>

namespace {
// Spacings looked at for the usual interval: enough for a median, few
// enough that a long series costs no more than a short one.
constexpr int SpacingSamples = 2048;
}

QVector<int> GapCurve::pieceStarts(const QwtSeriesData<QPointF> &points, int from, int to)
{
    QVector<int> starts { from };
    if (to - from < 2)
        return starts;
    std::vector<double> spacings;
    // The stride skips pairs, never points within a pair: for indices 0 to 9999 it is 9999 / 2048
    // = 4, so every fourth neighbouring pair is measured.
    const int stride = std::max(1, (to - from) / SpacingSamples);
    for (int i = from; i + 1 <= to; i += stride) {
        const double spacing = points.sample(size_t(i + 1)).x() - points.sample(size_t(i)).x();
        if (spacing >= MinSpacingS)
            spacings.push_back(spacing);
    }
    // A single usable spacing says nothing about what is usual, so the range stays whole.
    if (spacings.size() < 2)
        return starts;
    auto middle = spacings.begin() + std::ptrdiff_t(spacings.size() / 2);
    std::nth_element(spacings.begin(), middle, spacings.end());
    // With a median of 0.1 s, only spacings above 0.3 s break the line.
    const double limit = GapFactor * *middle;
    for (int i = from; i < to; ++i) {
        if (points.sample(size_t(i + 1)).x() - points.sample(size_t(i)).x() > limit)
            starts << i + 1;
    }
    return starts;
}

void GapCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                          const QRectF &canvasRect, int from, int to) const
{
    // A negative end means the last point. Without data it stays -1, which the from >= to branch
    // catches.
    if (to < 0)
        to = int(dataSize()) - 1;
    if (from < 0)
        from = 0;
    if (from >= to) {
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, from, to);
        return;
    }
    const QVector<int> starts = pieceStarts(*data(), from, to);
    for (int k = 0; k < starts.size(); ++k) {
        const int last = k + 1 < starts.size() ? starts.at(k + 1) - 1 : to;
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, starts.at(k), last);
    }
}
