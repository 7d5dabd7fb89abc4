#include "readingshistogram.h"

#include "histogrambins.h"
#include "readings/runstatistics.h"

#include <QCoreApplication>
#include <qwt_legend.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_marker.h>

namespace {

// The histogram's texts share the window's translation context.
QString translated(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

} // namespace

ReadingsHistogram::ReadingsHistogram(const RunStatistics *run, QWidget *parent) : QwtPlot(parent), run(run)
{
    setObjectName(QStringLiteral("histogramPlot"));
    setAutoReplot(false);
    setCanvasBackground(Qt::white);
    setAxisTitle(QwtPlot::xBottom, translated("距离 (m)"));
    setAxisTitle(QwtPlot::yLeft, translated("数量"));
    // A third of the page's width: few labels, so that none run together.
    setAxisMaxMajor(QwtPlot::xBottom, 4);
    // As on the time plot, a legend entry clicked hides its distance; the
    // scale then spans the others, so one distance's spread can be read at
    // its own bins' width.
    auto *legend = new QwtLegend;
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    // Beneath the bars: the histogram has the height of the time plot and
    // a third of its width.
    insertLegend(legend, QwtPlot::BottomLegend);
    connect(legend, &QwtLegend::checked, this, [this](const QVariant &itemInfo, bool on, int) {
        if (QwtPlotItem *item = infoToItem(itemInfo)) {
            item->setVisible(!on);
            draw();
        }
    });
    for (int i = 0; i < ReadingCurves::DistanceCount; ++i) {
        const QColor color = ReadingCurves::color(i);
        auto *bars = new QwtPlotHistogram(ReadingCurves::name(i));
        QColor fill = color;
        fill.setAlpha(120);
        bars->setBrush(fill);
        bars->setPen(QPen(color, 1));
        bars->attach(this);
        histograms[size_t(i)] = bars;
        for (int k = 0; k < 3; ++k) {
            auto *mark = new QwtPlotMarker(k == 0 ? translated("平均值") : translated("标准差"));
            mark->setLineStyle(QwtPlotMarker::VLine);
            mark->setLinePen(color, k == 0 ? 2.0 : 1.0, k == 0 ? Qt::SolidLine : Qt::DashLine);
            mark->setItemAttribute(QwtPlotItem::Legend, false);
            mark->attach(this);
            spreadMarks[size_t(i)][size_t(k)] = mark;
        }
    }
}

void ReadingsHistogram::draw()
{
    for (int i = 0; i < ReadingCurves::DistanceCount; ++i) {
        const RunStatistics::Summary s = run->distance(i);
        histograms[size_t(i)]->setSamples(HistogramBins::of(run->distanceValues(i), s.decimals));
        const double at[3] = { s.mean, s.mean - s.stddev, s.mean + s.stddev };
        for (int k = 0; k < 3; ++k) {
            QwtPlotMarker *mark = spreadMarks[size_t(i)][size_t(k)];
            mark->setXValue(at[k]);
            mark->setVisible(histograms[size_t(i)]->isVisible() && (k == 0 ? s.count > 0 : s.hasSpread()));
        }
    }
    replot();
}
