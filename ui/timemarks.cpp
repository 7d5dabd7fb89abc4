/*
 * Walks a ring's times from the first one in view until one passes the right edge, turning each
 * into a stroke, which relies on the ring being in ascending x order.
 */
#include "timemarks.h"

#include <QPainter>
#include <qwt_graphic.h>
#include <qwt_scale_map.h>

namespace {
constexpr double StrokeHeight = 7.0;
}

TimeMarks::TimeMarks(const QwtText &title, const SampleRing *ring, const QColor &color, int row)
    : QwtPlotItem(title), ring(ring), color(color), row(row)
{
    setItemAttribute(QwtPlotItem::Legend, true);
    setZ(30);
}

void TimeMarks::draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &,
                     const QRectF &canvasRect) const
{
    const double from = qMin(xMap.s1(), xMap.s2());
    // An until left of the view puts to below from, so the loop stops at its first time and
    // nothing is drawn.
    const double to = qMin(qMax(xMap.s1(), xMap.s2()), until);
    // Row 1 starts 9 pixels above row 0: a stroke's 7 and a gap of 2.
    const double bottom = canvasRect.bottom() - row * (StrokeHeight + 2.0);
    painter->save();
    painter->setPen(QPen(color, 1.5));
    // Strokes closer than a pixel fall on the same spot: draw each spot once.
    double lastX = -1e300;
    for (int i = ring->lowerBound(from); i < ring->size(); ++i) {
        const double t = ring->xAt(i);
        if (t > to)
            break;
        const double x = xMap.transform(t);
        if (x - lastX < 1.0)
            continue;
        // Moves only when a stroke is drawn: of 10.0, 10.6 and 11.2 the last still shows, being
        // 1.2 from the first.
        lastX = x;
        painter->drawLine(QPointF(x, bottom), QPointF(x, bottom - StrokeHeight));
    }
    painter->restore();
}

QwtGraphic TimeMarks::legendIcon(int, const QSizeF &size) const
{
    QwtGraphic icon;
    icon.setDefaultSize(size);
    icon.setRenderHint(QwtGraphic::RenderPensUnscaled, true);
    QPainter painter(&icon);
    painter.setPen(QPen(color, 1.5));
    const double x = size.width() / 2;
    painter.drawLine(QPointF(x, 1), QPointF(x, size.height() - 1));
    return icon;
}
