#pragma once

#include "readings/samplering.h"

#include <QColor>
#include <qwt_plot_item.h>

#include <limits>

// Short strokes along the bottom of the canvas at the times in a ring (the x
// of its points), one row per kind of mark: answers with emission or alarm.
// Only the strokes inside the shown time span are drawn.
class TimeMarks : public QwtPlotItem
{
public:
    // row 0 lies on the time axis, row 1 just above it.
    TimeMarks(const QwtText &title, const SampleRing *ring, const QColor &color, int row);

    int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem + 1; }
    void draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
              const QRectF &canvasRect) const override;
    QwtGraphic legendIcon(int index, const QSizeF &size) const override;
    // Marks later than t are left out (a paused plot); +infinity for none.
    void setUntil(double t) { until = t; }

private:
    const SampleRing *ring;
    QColor color;
    int row;
    double until = std::numeric_limits<double>::infinity();
};
