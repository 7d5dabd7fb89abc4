#pragma once

#include <qwt_plot_curve.h>

#include <QVector>

// A curve that is not drawn across a stretch without readings: a gap of more
// than GapFactor usual intervals between two points breaks the line there.
// The usual interval is the median spacing of the points drawn, leaving out
// spacings below MinSpacingS (the answers of one shot come a few ms apart).
class GapCurve : public QwtPlotCurve
{
public:
    static constexpr double GapFactor = 3.0;
    static constexpr double MinSpacingS = 0.02;

    using QwtPlotCurve::QwtPlotCurve;

    // Indices in [from, to] where a new piece of the line starts, from
    // first; the points of piece k run up to the start of piece k + 1.
    static QVector<int> pieceStarts(const QwtSeriesData<QPointF> &points, int from, int to);

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int from, int to) const override;
};
