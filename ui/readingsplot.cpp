#include "readingsplot.h"

#include "gapcurve.h"
#include "historyseriesdata.h"
#include "ringseriesdata.h"
#include "timemarks.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QWheelEvent>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_picker.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_widget.h>

#include <cmath>
#include <functional>

using ReadingCurves::shown;

namespace {

// The plot's texts share the window's translation context.
QString translated(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// The plot keeps a y as a float: its shortest decimal form gives back the
// value read (300.7, not 300.70001220703125), so decimals and mean are those
// of the readings.
double keptValue(double y)
{
    if (y == 0 || !std::isfinite(y))
        return y;
    const double scale = std::pow(10.0, 6 - int(std::floor(std::log10(std::fabs(y)))));
    return std::round(y * scale) / scale;
}

// A canvas magnifier (mouse wheel) that lets the plot stop following first.
class PausingMagnifier : public QwtPlotMagnifier
{
public:
    PausingMagnifier(QWidget *canvas, std::function<void()> before)
        : QwtPlotMagnifier(canvas), before(std::move(before))
    {
    }

protected:
    void rescale(double factor) override
    {
        before();
        QwtPlotMagnifier::rescale(factor);
    }

private:
    std::function<void()> before;
};

// Time and both values under the mouse.
class ReadoutPicker : public QwtPlotPicker
{
public:
    explicit ReadoutPicker(QWidget *canvas)
        : QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                        QwtPicker::AlwaysOn, canvas)
    {
    }

protected:
    QwtText trackerText(const QPoint &position) const override
    {
        const QwtPlot *p = plot();
        const double t = p->invTransform(QwtPlot::xBottom, position.x());
        const double metres = p->invTransform(QwtPlot::yLeft, position.y());
        const double celsius = p->invTransform(QwtPlot::yRight, position.y());
        QwtText readout(QStringLiteral("%1 s\n%2 m\n%3 °C").arg(shown(t, 3), shown(metres, 1), shown(celsius, 1)),
                        QwtText::PlainText);
        readout.setBackgroundBrush(QColor(255, 255, 255, 200));
        return readout;
    }
};

const QColor markColors[] = { QColor(70, 70, 70), QColor(230, 150, 0), QColor(220, 0, 0) };

} // namespace

ReadingsPlot::ReadingsPlot(QWidget *parent)
    : QwtPlot(parent),
      rings{ SampleRing(RingCapacity), SampleRing(RingCapacity), SampleRing(RingCapacity),
             SampleRing(RingCapacity) },
      markTimes{ SampleRing(RingCapacity, SampleRing::TimesOnly), SampleRing(RingCapacity, SampleRing::TimesOnly),
                 SampleRing(RingCapacity, SampleRing::TimesOnly) }
{
    setObjectName(QStringLiteral("readingsPlot"));
    setAutoReplot(false);
    setCanvasBackground(Qt::white);
    enableAxis(QwtPlot::yRight);
    setAxisTitle(QwtPlot::xBottom, translated("时间 (s)"));
    setAxisTitle(QwtPlot::yLeft, translated("距离 (m)"));
    setAxisTitle(QwtPlot::yRight, translated("温度 (°C)"));
    // Clicking a legend entry hides its curve or marks (the entry stays
    // pressed), clicking again shows them.
    auto *legend = new QwtLegend;
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    insertLegend(legend, QwtPlot::BottomLegend);
    connect(legend, &QwtLegend::checked, this,
            [this](const QVariant &itemInfo, bool on, int) { legendChecked(itemInfo, on); });

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(this);
    setUpCurves();
    setUpMarks();
    setUpMouse();
}

void ReadingsPlot::setUpCurves()
{
    for (int i = 0; i < ReadingCurves::Count; ++i) {
        const QColor color = ReadingCurves::color(i);
        auto *curve = new GapCurve(ReadingCurves::name(i));
        curve->setPen(color, 1.5);
        curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        if (i == ReadingCurves::Temperature) {
            curve->setYAxis(QwtPlot::yRight);
            curve->setZ(curve->z() - 1); // drawn beneath the distances
        }
        series[size_t(i)] = new RingSeriesData(&rings[size_t(i)]);
        curve->setData(series[size_t(i)]); // the curve owns it
        curve->attach(this);
        // Before the ring's oldest point: the least and greatest value of
        // each stretch of the run, as a band in the curve's colour.
        auto *band = new QwtPlotIntervalCurve(ReadingCurves::name(i));
        QColor fill = color;
        fill.setAlpha(90);
        band->setBrush(fill);
        band->setPen(color, 1.0);
        band->setItemAttribute(QwtPlotItem::Legend, false);
        band->setYAxis(curve->yAxis());
        band->setZ(curve->z() - 0.5);
        bandData[size_t(i)] = new HistorySeriesData(&histories[size_t(i)], &rings[size_t(i)]);
        band->setData(bandData[size_t(i)]);
        band->attach(this);
        bands[size_t(i)] = band;
    }
}

void ReadingsPlot::setUpMarks()
{
    // The footer says what the line divides.
    heldFromMark = new QwtPlotMarker;
    heldFromMark->setLineStyle(QwtPlotMarker::VLine);
    heldFromMark->setLinePen(Qt::darkGray, 1.0, Qt::DashLine);
    heldFromMark->setItemAttribute(QwtPlotItem::Legend, false);
    heldFromMark->setItemAttribute(QwtPlotItem::AutoScale, false);
    heldFromMark->setVisible(false);
    heldFromMark->attach(this);
    // A shot without echo on the time axis itself, emission and alarm above.
    const char *markTitles[MarkCount] = { "无回波", "发射", "报警" };
    for (int i = 0; i < MarkCount; ++i) {
        marks[size_t(i)] = new TimeMarks(QwtText(translated(markTitles[i])), &markTimes[size_t(i)], markColors[i], i);
        marks[size_t(i)]->attach(this);
    }
}

void ReadingsPlot::setUpMouse()
{
    QWidget *plotCanvas = canvas();
    // Left drag: rubber band zoom (right click steps back); middle drag: pan;
    // wheel: zoom all axes, or one axis over its scale.
    zoomer = new QwtPlotZoomer(QwtPlot::xBottom, QwtPlot::yLeft, plotCanvas);
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    zoomer->setRubberBandPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    connect(zoomer, &QwtPlotZoomer::zoomed, this, [this] {
        if (zoomer->zoomRectIndex() > 0)
            setFollowing(false);
        emit zoomedSpanChanged();
    });
    // Panning or turning the wheel in a zoomed plot moves the span counted.
    connect(axisWidget(QwtPlot::xBottom), &QwtScaleWidget::scaleDivChanged, this, [this] {
        placeHeldFromMark();
        if (zoomer->zoomRectIndex() > 0)
            emit zoomedSpanChanged();
    });
    panner = new QwtPlotPanner(plotCanvas);
    panner->setMouseButton(Qt::MiddleButton);
    connect(panner, &QwtPlotPanner::panned, this, [this] { setFollowing(false); });
    magnifier = new PausingMagnifier(plotCanvas, [this] { setFollowing(false); });
    magnifier->setMouseButton(Qt::NoButton);
    picker = new ReadoutPicker(plotCanvas);
    picker->setRubberBandPen(QPen(Qt::gray, 1, Qt::DotLine));
    for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight })
        axisWidget(axis)->installEventFilter(this);
}

void ReadingsPlot::addReading(const Reading &reading)
{
    const double t = reading.elapsedS;
    latestS = t;
    for (int i = 0; i < ReadingCurves::DistanceCount; ++i) {
        // Distance 1 of a shot's AA answer is its 0x55 answer's again, a few
        // ms later: kept once, as the statistics count it.
        if (reading.distanceM[i] && !(i == 0 && reading.sameShot)) {
            rings[size_t(i)].push(QPointF(t, *reading.distanceM[i]));
            histories[size_t(i)].push(t, *reading.distanceM[i]);
        }
    }
    if (reading.temperatureC) {
        rings[ReadingCurves::Temperature].push(QPointF(t, *reading.temperatureC));
        histories[ReadingCurves::Temperature].push(t, *reading.temperatureC);
    }
    if (reading.kind == Reading::Kind::Ranging && (reading.status & 0x40))
        markTimes[NoEcho].push(QPointF(t, 0));
    if (reading.emission.value_or(0))
        markTimes[Emission].push(QPointF(t, 0));
    if (reading.alarm.value_or(0))
        markTimes[Alarm].push(QPointF(t, 0));
}

void ReadingsPlot::clear()
{
    for (SampleRing &ring : rings)
        ring.clear();
    for (MinMaxHistory &history : histories)
        history.clear();
    for (SampleRing &ring : markTimes)
        ring.clear();
    latestS = 0;
}

void ReadingsPlot::setFollowing(bool follow)
{
    const bool changed = follow != following;
    if (!follow && following) {
        // Hold every axis where it is; the user's zoom and pan take over.
        for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight }) {
            const QwtScaleDiv &div = axisScaleDiv(axis);
            setAxisScale(axis, div.lowerBound(), div.upperBound());
        }
        holdAt(latestS);
    }
    following = follow;
    if (follow)
        holdAt(std::numeric_limits<double>::infinity());
    if (changed)
        emit followingChanged(follow);
}

void ReadingsPlot::holdAt(double until)
{
    heldUntil = until;
    for (RingSeriesData *data : series)
        data->setUntil(until);
    for (TimeMarks *mark : marks)
        mark->setUntil(until);
    for (HistorySeriesData *data : bandData)
        data->setUntil(until);
}

void ReadingsPlot::legendChecked(const QVariant &itemInfo, bool on)
{
    if (QwtPlotItem *item = infoToItem(itemInfo)) {
        item->setVisible(!on);
        // A curve's band goes and comes with it.
        for (QwtPlotIntervalCurve *band : bands) {
            if (item->title() == band->title() && item->rtti() == QwtPlotItem::Rtti_PlotCurve)
                band->setVisible(!on);
        }
        placeHeldFromMark();
        replot();
    }
}

void ReadingsPlot::showLatest()
{
    followLatest();
    placeHeldFromMark();
    replot();
    zoomer->setZoomBase(false);
}

void ReadingsPlot::followLatest()
{
    // The span moves in whole seconds, so that the time scale (and the
    // layout of its labels) changes once a second rather than at every redraw.
    double from = 0, to = 0;
    if (followSpanS > 0) {
        to = std::max(std::ceil(latestS), followSpanS);
        from = to - followSpanS;
    } else {
        // The whole run: from the first reading of any curve (its history
        // reaches back further than its ring).
        from = latestS;
        for (const MinMaxHistory &history : histories) {
            if (!history.isEmpty())
                from = std::min(from, history.start());
        }
        from = std::floor(from);
        to = std::max(std::ceil(latestS), from + 1);
    }
    for (RingSeriesData *data : series)
        data->setTimeSpan(from, to);
    setAxisScale(QwtPlot::xBottom, from, to);
    scaleValueAxes();
}

// Distances fill the height; the temperature keeps to the highest part,
// well above the emission and alarm strokes along the bottom, so that a
// steady temperature is never hidden by them and a degree's step is a
// small one. Empty axes get a range
// a module's values lie in.
void ReadingsPlot::scaleValueAxes()
{
    bool anyDistance = false;
    for (int i = 0; i < ReadingCurves::DistanceCount; ++i)
        anyDistance = anyDistance || series[size_t(i)]->size() > 0 || bandData[size_t(i)]->size() > 0;
    if (anyDistance)
        setAxisAutoScale(QwtPlot::yLeft);
    else
        setAxisScale(QwtPlot::yLeft, EmptyMetres[0], EmptyMetres[1]);
    const RingSeriesData *temperatureSeries = series[ReadingCurves::Temperature];
    const HistorySeriesData *temperatureBand = bandData[ReadingCurves::Temperature];
    QRectF temperatures = temperatureSeries->boundingRect();
    const QRectF band = temperatureBand->area();
    if (band.width() >= 0)
        temperatures = temperatures.width() < 0 ? band : temperatures.united(band);
    if ((temperatureSeries->size() == 0 && temperatureBand->size() == 0) || temperatures.width() < 0) {
        setAxisScale(QwtPlot::yRight, EmptyCelsius[0], EmptyCelsius[1]);
        return;
    }
    const double spread = std::max(temperatures.height(), 5.0);
    const double high = std::ceil(temperatures.bottom() + spread * 0.1);
    setAxisScale(QwtPlot::yRight, high - std::ceil(spread * 1.2 / TemperatureShare), high);
}

void ReadingsPlot::placeHeldFromMark()
{
    const QwtScaleDiv &div = axisScaleDiv(QwtPlot::xBottom);
    // Where a curve's points lie closer than the canvas's pixels (span all
    // after hours), its band shows the span instead: it is what those points
    // would draw, at a small part of the cost.
    const int pixels = std::max(1, canvas()->width());
    bool dense = false;
    for (int i = 0; i < ReadingCurves::Count; ++i) {
        const bool crowded = series[size_t(i)]->countIn(div.lowerBound(), div.upperBound()) > DensePointsPerPixel * pixels;
        series[size_t(i)]->setHidden(crowded);
        bandData[size_t(i)]->setCoversAll(crowded);
        dense = dense || (crowded && bands[size_t(i)]->isVisible());
    }
    // The latest of the curves' boundaries: after it, every curve shows its
    // readings; before it, at least one shows its band.
    double at = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < ReadingCurves::Count; ++i) {
        if (bands[size_t(i)]->isVisible() && bandData[size_t(i)]->size() > 0 && !bandData[size_t(i)]->coversAll())
            at = std::max(at, bandData[size_t(i)]->heldFrom());
    }
    const bool banded = std::isfinite(at) && at > div.lowerBound();
    heldFromMark->setVisible(!dense && banded && at < div.upperBound());
    heldFromMark->setXValue(banded ? at : 0);
    double width = 0;
    for (const MinMaxHistory &history : histories)
        width = std::max(width, history.width());
    QString text;
    if (dense)
        text = translated("每 %1 s 的最小/最大值（读数比像素密）：放大可见每个读数").arg(shown(width, 2));
    else if (banded && at < div.upperBound())
        text = translated("%1 s 之前：每 %2 s 的最小/最大值；之后：每个读数").arg(shown(at, 1), shown(width, 2));
    else if (banded)
        text = translated("此处只有每 %1 s 的最小/最大值：读数已不再保留").arg(shown(width, 2));
    if (footer().text() != text)
        setFooter(QwtText(text, QwtText::PlainText));
}

bool ReadingsPlot::isZoomed() const
{
    return zoomer->zoomRectIndex() > 0;
}

ReadingsPlot::Summaries ReadingsPlot::zoomedSummaries() const
{
    const QwtScaleDiv &div = axisScaleDiv(QwtPlot::xBottom);
    const double from = div.lowerBound(), to = std::min(div.upperBound(), heldUntil);
    Summaries summaries;
    for (int curve = 0; curve < ReadingCurves::Count; ++curve) {
        const SampleRing &ring = rings[size_t(curve)];
        RunStatistics::Accumulator inSpan;
        for (int i = ring.lowerBound(from); i < ring.size() && ring.xAt(i) <= to; ++i)
            inSpan.add(keptValue(ring.at(i).y()));
        summaries[size_t(curve)] = inSpan.summary();
    }
    return summaries;
}

std::optional<double> ReadingsPlot::zoomedCountedFrom() const
{
    const double from = axisScaleDiv(QwtPlot::xBottom).lowerBound();
    double counted = from;
    for (int curve = 0; curve < ReadingCurves::Count; ++curve) {
        const SampleRing &ring = rings[size_t(curve)];
        // The ring let its earliest points go: before its first one, only
        // the band knows the readings.
        if (ring.size() > 0 && histories[size_t(curve)].pointCount() > ring.size())
            counted = std::max(counted, ring.xAt(0));
    }
    return counted > from ? std::optional(counted) : std::nullopt;
}

bool ReadingsPlot::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize
            && (watched == axisWidget(QwtPlot::yLeft) || watched == axisWidget(QwtPlot::yRight)))
        fitAxisTitles();
    if (event->type() == QEvent::Wheel) {
        for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight }) {
            if (watched == axisWidget(axis)) {
                auto *wheel = static_cast<QWheelEvent *>(event);
                wheelOnAxis(axis, wheel->position().toPoint(), wheel->angleDelta().y());
                return true;
            }
        }
    }
    return QwtPlot::eventFilter(watched, event);
}

void ReadingsPlot::fitAxisTitles()
{
    // A plot lower than its rotated titles are long (a small screen): a cut
    // title reads as nonsense, so the unit alone is shown then.
    const struct
    {
        int axis;
        const char *whole;
        const char *unit;
    } titles[] = { { QwtPlot::yLeft, "距离 (m)", "(m)" }, { QwtPlot::yRight, "温度 (°C)", "(°C)" } };
    for (const auto &title : titles) {
        QwtScaleWidget *axis = axisWidget(title.axis);
        const QString whole = translated(title.whole);
        const bool fits = QFontMetrics(axis->title().font()).horizontalAdvance(whole) + 8 <= axis->height();
        const QString wanted = fits ? whole : QString::fromUtf8(title.unit);
        if (axis->title().text() != wanted)
            setAxisTitle(title.axis, wanted);
    }
}

void ReadingsPlot::wheelOnAxis(int axis, const QPoint &position, int angleDelta)
{
    if (angleDelta == 0)
        return;
    setFollowing(false);
    const QwtScaleDiv &div = axisScaleDiv(axis);
    // The scale widget lies along the canvas: map the mouse onto the axis.
    const QwtScaleMap map = canvasMap(axis);
    const QPoint onCanvas = canvas()->mapFromGlobal(axisWidget(axis)->mapToGlobal(position));
    const double centre =
        map.invTransform(axis == QwtPlot::xBottom ? onCanvas.x() : onCanvas.y());
    // One notch up zooms in by 10 %, down zooms out as much.
    const double factor = std::pow(0.9, angleDelta / 120.0);
    setAxisScale(axis, centre - (centre - div.lowerBound()) * factor,
                 centre + (div.upperBound() - centre) * factor);
    replot();
}
