#include "readingspage.h"
#include "ui_readingspage.h"

#include "console/plainmessagebox.h"
#include "gapcurve.h"
#include "histogrambins.h"
#include "plotexport.h"
#include "readings/csvrecorder.h"
#include "session/modulesession.h"
#include "historyseriesdata.h"
#include "ringseriesdata.h"
#include "timemarks.h"

#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHeaderView>
#include <QLocale>
#include <QTimer>
#include <QBoxLayout>
#include <QWheelEvent>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot.h>
#include <qwt_plot_picker.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_widget.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// The page's texts share the window's translation context.
QString translated(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Numbers the operator reads (statistics, rate, readout) follow the
// application's locale, QLocale(), as Qwt's axis labels do: one decimal
// point and one digit grouping on the whole page.
QString shown(double x, int decimals)
{
    return QLocale().toString(x, 'f', decimals);
}

QString shown(qint64 n)
{
    return QLocale().toString(n);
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

// A canvas magnifier (mouse wheel) that lets the page stop following first.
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

// The temperature's brown is used by nothing else, so it cannot be taken for
// the emission marks' orange.
const QColor curveColors[] = { QColor(0, 90, 200), QColor(0, 150, 60), QColor(150, 60, 180),
                               QColor(140, 85, 40) };
const QColor markColors[] = { QColor(70, 70, 70), QColor(230, 150, 0), QColor(220, 0, 0) };

} // namespace

ReadingsPage::ReadingsPage(ModuleSession *moduleSession, QWidget *parent)
    : QWidget(parent),
      session(moduleSession),
      ui(new Ui::ReadingsPage),
      rings{ SampleRing(RingCapacity), SampleRing(RingCapacity), SampleRing(RingCapacity),
             SampleRing(RingCapacity) },
      markTimes{ SampleRing(RingCapacity, SampleRing::TimesOnly), SampleRing(RingCapacity, SampleRing::TimesOnly),
                 SampleRing(RingCapacity, SampleRing::TimesOnly) },
      refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    ui->followButton->setText(translated("暂停"));
    ui->clearReadingsButton->setText(translated("清除"));
    ui->exportPlotButton->setText(translated("导出…"));
    // The export's size is its own, not the page's: a laptop's plot would
    // make a picture too small to read.
    exportSizeBox = new QComboBox(this);
    exportSizeBox->setObjectName(QStringLiteral("exportSizeBox"));
    for (const QSize &size : { QSize(1600, 900), QSize(1920, 1080), QSize(1280, 720) })
        exportSizeBox->addItem(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()), size);
    exportSizeBox->addItem(translated("显示大小"), QSize());
    exportSizeBox->setToolTip(translated("导出图片的大小"));
    // Beside copy, the other way out of the page: the bar above has no
    // width to spare on a small screen.
    // The recording's rotation beside it, for the same reason.
    ui->readingsBarLayout->removeWidget(ui->recordRotationBox);
    auto *outChoices = new QWidget(this);
    auto *outChoicesLayout = new QHBoxLayout(outChoices);
    outChoicesLayout->setContentsMargins(0, 0, 0, 0);
    // Narrow; its list shows every choice whole.
    ui->recordRotationBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui->recordRotationBox->setMinimumContentsLength(6);
    outChoicesLayout->addWidget(ui->recordRotationBox);
    outChoicesLayout->addWidget(exportSizeBox);
    ui->runLayout->setWidget(3, QFormLayout::LabelRole, outChoices);
    ui->openRecordingButton->setText(translated("打开记录…"));
    // The rotations as corvane-cli --rotate writes them.
    ui->recordRotationBox->addItem(translated("不换文件"), QString());
    ui->recordRotationBox->addItem(translated("每小时换文件"), QStringLiteral("1h"));
    ui->recordRotationBox->addItem(translated("每 100 MB 换文件"), QStringLiteral("100MB"));
    ui->recordRotationBox->addItem(translated("每 10 MB 换文件"), QStringLiteral("10MB"));
    ui->recordRotationBox->setToolTip(
        translated("记录在每段时间或每个大小之后接着写入新文件（名称加 -001、-002…）；打开其中任一文件即打开整个记录"));
    ui->histogramButton->setText(translated("分布"));
    ui->followSpanBox->addItems({ translated("10 秒"), translated("60 秒"), translated("10 分钟"), translated("全部") });
    ui->followSpanBox->setCurrentIndex(1);
    ui->shotsCaption->setText(translated("测距速率 (次/秒)"));
    ui->rateCaption->setText(translated("应答速率 (次/秒)"));
    ui->copyStatisticsButton->setText(translated("复制"));
    ui->droppedCaption->setText(translated("校验错误丢弃"));
    setUpPlot();
    setUpStatistics();
    showRecordingState();

    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(RefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &ReadingsPage::refresh);
    connect(ui->followButton, &QPushButton::clicked, this, [this] { setFollowing(!following); });
    connect(ui->clearReadingsButton, &QPushButton::clicked, this, &ReadingsPage::clear);
    connect(ui->exportPlotButton, &QPushButton::clicked, this, &ReadingsPage::askToExport);
    connect(ui->openRecordingButton, &QPushButton::clicked, this, &ReadingsPage::askToOpenRecording);
    connect(ui->histogramButton, &QPushButton::toggled, this, &ReadingsPage::showHistogram);
    connect(session, &ModuleSession::recordingOpened, this, &ReadingsPage::clearPlot);
    connect(session, &ModuleSession::replayed, this, [this](const QVector<Reading> &readings) {
        for (const Reading &reading : readings)
            addReading(reading);
    });
    connect(session, &ModuleSession::replayRefused, this, &ReadingsPage::showRefusal);
    connect(ui->followSpanBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (following)
            refresh();
    });
    connect(ui->recordButton, &QPushButton::clicked, this, &ReadingsPage::toggleRecording);
    // A recording is opened as a run of its own: not while the port is in use.
    const auto offerOpening = [this](ModuleSession::State state) {
        const bool closed = state == ModuleSession::State::Closed;
        ui->openRecordingButton->setEnabled(closed);
        ui->openRecordingButton->setToolTip(closed ? QString() : translated("请先关闭串口"));
    };
    connect(session, &ModuleSession::stateChanged, this, offerOpening);
    offerOpening(session->state());
    connect(ui->copyStatisticsButton, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(statisticsText()); });
    connect(session, &ModuleSession::readingMade, this, &ReadingsPage::addReading);
    connect(session->readings(), &ReadingSource::frameDropped, this, &ReadingsPage::scheduleRefresh);
    connect(session, &ModuleSession::runStarted, this, &ReadingsPage::scheduleRefresh);
    // Queued: the box opens after the reading that failed has been handled.
    connect(session, &ModuleSession::recordingFailed, this, &ReadingsPage::recordingFailed, Qt::QueuedConnection);
    refresh();
}

ReadingsPage::~ReadingsPage()
{
    delete ui;
}

const RunStatistics &ReadingsPage::statistics() const
{
    return session->statistics();
}

bool ReadingsPage::isRecording() const
{
    return session->isRecording();
}

void ReadingsPage::setUpPlot()
{
    if (plot)
        return;
    plot = new QwtPlot(ui->plotHolder);
    plot->setObjectName(QStringLiteral("readingsPlot"));
    plot->setMinimumSize(ui->plotHolder->minimumSize());
    // The histogram, when shown, goes beside the time plot, never beneath:
    // on a laptop's screen the height is what the page lacks.
    auto *holderLayout = new QHBoxLayout(ui->plotHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(plot);
    plot->setAutoReplot(false);
    plot->setCanvasBackground(Qt::white);
    plot->enableAxis(QwtPlot::yRight);
    plot->setAxisTitle(QwtPlot::xBottom, translated("时间 (s)"));
    plot->setAxisTitle(QwtPlot::yLeft, translated("距离 (m)"));
    plot->setAxisTitle(QwtPlot::yRight, translated("温度 (°C)"));
    // Clicking a legend entry hides its curve or marks (the entry stays
    // pressed), clicking again shows them.
    auto *legend = new QwtLegend;
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    plot->insertLegend(legend, QwtPlot::BottomLegend);
    connect(legend, &QwtLegend::checked, this,
            [this](const QVariant &itemInfo, bool on, int) { legendChecked(itemInfo, on); });

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(plot);

    const char *titles[CurveCount] = { "距离1", "距离2", "距离3", "温度" };
    for (int i = 0; i < CurveCount; ++i) {
        auto *curve = new GapCurve(translated(titles[i]));
        curve->setPen(curveColors[i], 1.5);
        curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        if (i == Temperature) {
            curve->setYAxis(QwtPlot::yRight);
            curve->setZ(curve->z() - 1); // drawn beneath the distances
        }
        series[size_t(i)] = new RingSeriesData(&rings[size_t(i)]);
        curve->setData(series[size_t(i)]); // the curve owns it
        curve->attach(plot);
        // Before the ring's oldest point: the least and greatest value of
        // each stretch of the run, as a band in the curve's colour.
        auto *band = new QwtPlotIntervalCurve(translated(titles[i]));
        QColor fill = curveColors[i];
        fill.setAlpha(90);
        band->setBrush(fill);
        band->setPen(curveColors[i], 1.0);
        band->setItemAttribute(QwtPlotItem::Legend, false);
        band->setYAxis(curve->yAxis());
        band->setZ(curve->z() - 0.5);
        bandData[size_t(i)] = new HistorySeriesData(&histories[size_t(i)], &rings[size_t(i)]);
        band->setData(bandData[size_t(i)]);
        band->attach(plot);
        bands[size_t(i)] = band;
    }
    // The footer says what the line divides.
    heldFromMark = new QwtPlotMarker;
    heldFromMark->setLineStyle(QwtPlotMarker::VLine);
    heldFromMark->setLinePen(Qt::darkGray, 1.0, Qt::DashLine);
    heldFromMark->setItemAttribute(QwtPlotItem::Legend, false);
    heldFromMark->setItemAttribute(QwtPlotItem::AutoScale, false);
    heldFromMark->setVisible(false);
    heldFromMark->attach(plot);
    // A shot without echo on the time axis itself, emission and alarm above.
    const char *markTitles[MarkCount] = { "无回波", "发射", "报警" };
    for (int i = 0; i < MarkCount; ++i) {
        marks[size_t(i)] = new TimeMarks(QwtText(translated(markTitles[i])), &markTimes[size_t(i)], markColors[i], i);
        marks[size_t(i)]->attach(plot);
    }

    QWidget *canvas = plot->canvas();
    // Left drag: rubber band zoom (right click steps back); middle drag: pan;
    // wheel: zoom all axes, or one axis over its scale.
    zoomer = new QwtPlotZoomer(QwtPlot::xBottom, QwtPlot::yLeft, canvas);
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    zoomer->setRubberBandPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    connect(zoomer, &QwtPlotZoomer::zoomed, this, [this] {
        if (zoomer->zoomRectIndex() > 0)
            setFollowing(false);
        showZoomedStatistics();
    });
    // Panning or turning the wheel in a zoomed plot moves the span counted.
    connect(plot->axisWidget(QwtPlot::xBottom), &QwtScaleWidget::scaleDivChanged, this, [this] {
        placeHeldFromMark();
        if (zoomer->zoomRectIndex() > 0)
            showZoomedStatistics();
    });
    panner = new QwtPlotPanner(canvas);
    panner->setMouseButton(Qt::MiddleButton);
    connect(panner, &QwtPlotPanner::panned, this, [this] { setFollowing(false); });
    magnifier = new PausingMagnifier(canvas, [this] { setFollowing(false); });
    magnifier->setMouseButton(Qt::NoButton);
    picker = new ReadoutPicker(canvas);
    picker->setRubberBandPen(QPen(Qt::gray, 1, Qt::DotLine));
    for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight })
        plot->axisWidget(axis)->installEventFilter(this);
    // Made with the page: a legend whose plot is made while the page is
    // being shown keeps its entries hidden.
    plot->show();
}

void ReadingsPage::setUpHistogram()
{
    if (histogramPlot)
        return;
    setUpPlot();
    histogramPlot = new QwtPlot(ui->plotHolder);
    histogramPlot->setObjectName(QStringLiteral("histogramPlot"));
    histogramPlot->setAutoReplot(false);
    histogramPlot->setCanvasBackground(Qt::white);
    histogramPlot->setAxisTitle(QwtPlot::xBottom, translated("距离 (m)"));
    histogramPlot->setAxisTitle(QwtPlot::yLeft, translated("数量"));
    // A third of the page's width: few labels, so that none run together.
    histogramPlot->setAxisMaxMajor(QwtPlot::xBottom, 4);
    // As on the time plot, a legend entry clicked hides its distance; the
    // scale then spans the others, so one distance's spread can be read at
    // its own bins' width.
    auto *legend = new QwtLegend;
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    // Beneath the bars: the histogram has the height of the time plot and
    // a third of its width.
    histogramPlot->insertLegend(legend, QwtPlot::BottomLegend);
    connect(legend, &QwtLegend::checked, this, [this](const QVariant &itemInfo, bool on, int) {
        if (QwtPlotItem *item = histogramPlot->infoToItem(itemInfo)) {
            item->setVisible(!on);
            drawHistogram();
        }
    });
    // The time plot keeps the larger share of the width and all its height.
    auto *holderLayout = static_cast<QBoxLayout *>(ui->plotHolder->layout());
    histogramPlot->setMinimumSize(HistogramMinimumWidth, ui->plotHolder->minimumHeight());
    holderLayout->addWidget(histogramPlot, 1);
    holderLayout->setStretchFactor(plot, 2);
    const char *titles[3] = { "距离1", "距离2", "距离3" };
    for (int i = 0; i < 3; ++i) {
        auto *bars = new QwtPlotHistogram(translated(titles[i]));
        QColor fill = curveColors[i];
        fill.setAlpha(120);
        bars->setBrush(fill);
        bars->setPen(QPen(curveColors[i], 1));
        bars->attach(histogramPlot);
        histograms[size_t(i)] = bars;
        for (int k = 0; k < 3; ++k) {
            auto *mark = new QwtPlotMarker(k == 0 ? translated("平均值") : translated("标准差"));
            mark->setLineStyle(QwtPlotMarker::VLine);
            mark->setLinePen(curveColors[i], k == 0 ? 2.0 : 1.0, k == 0 ? Qt::SolidLine : Qt::DashLine);
            mark->setItemAttribute(QwtPlotItem::Legend, false);
            mark->attach(histogramPlot);
            spreadMarks[size_t(i)][size_t(k)] = mark;
        }
    }
    histogramPlot->hide();
}

void ReadingsPage::showHistogram(bool shown)
{
    if (shown)
        setUpHistogram();
    if (!histogramPlot)
        return;
    histogramPlot->setVisible(shown);
    if (shown)
        drawHistogram();
}

void ReadingsPage::drawHistogram()
{
    const RunStatistics &run = session->statistics();
    for (int i = 0; i < 3; ++i) {
        const RunStatistics::Summary s = run.distance(i);
        histograms[size_t(i)]->setSamples(HistogramBins::of(run.distanceValues(i), s.decimals));
        const double at[3] = { s.mean, s.mean - s.stddev, s.mean + s.stddev };
        for (int k = 0; k < 3; ++k) {
            QwtPlotMarker *mark = spreadMarks[size_t(i)][size_t(k)];
            mark->setXValue(at[k]);
            mark->setVisible(histograms[size_t(i)]->isVisible() && (k == 0 ? s.count > 0 : s.hasSpread()));
        }
    }
    histogramPlot->replot();
}

void ReadingsPage::setUpStatistics()
{
    QTableWidget *table = ui->statisticsTable;
    table->setHorizontalHeaderLabels(
        { translated("数量"), translated("平均值"), translated("标准差"), translated("最小值"), translated("最大值") });
    table->setVerticalHeaderLabels({ translated("距离1"), translated("距离2"), translated("距离3"), translated("温度") });
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Fixed rows: sizing them to their contents at every update costs more
    // than drawing the plot.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
    }
    // Tall enough for every row: the table never scrolls.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fitStatisticsTable();
    // The table takes the width the rate and drop counts leave.
    ui->statisticsLayout->setStretch(0, 1);
    ui->statisticsLayout->setStretch(1, 0);
    ui->runLayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // Values of a fixed size: a new text then repaints the label without
    // laying out the whole window again.
    for (QLabel *value : { ui->shotsPerSecondLabel, ui->rateValue, ui->droppedValue }) {
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFixedSize(value->fontMetrics().horizontalAdvance(QStringLiteral("0000000")),
                            value->fontMetrics().height() + 4);
    }
}

void ReadingsPage::fitStatisticsTable()
{
    QTableWidget *table = ui->statisticsTable;
    table->resizeRowsToContents();
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() + 2;
    for (int row = 0; row < table->rowCount(); ++row)
        height += qMax(table->rowHeight(row), table->verticalHeader()->sectionSizeHint(row));
    if (table->minimumHeight() == height && table->maximumHeight() == height)
        return;
    table->setFixedHeight(height);
    // The plot gives up the room now, not at some later layout pass.
    if (layout())
        layout()->activate();
}

void ReadingsPage::addReading(const Reading &reading)
{
    const double t = reading.elapsedS;
    latestS = t;
    for (int i = 0; i < 3; ++i) {
        // Distance 1 of a shot's AA answer is its 0x55 answer's again, a few
        // ms later: kept once, as the statistics count it.
        if (reading.distanceM[i] && !(i == 0 && reading.sameShot)) {
            rings[size_t(i)].push(QPointF(t, *reading.distanceM[i]));
            histories[size_t(i)].push(t, *reading.distanceM[i]);
        }
    }
    if (reading.temperatureC) {
        rings[Temperature].push(QPointF(t, *reading.temperatureC));
        histories[Temperature].push(t, *reading.temperatureC);
    }
    if (reading.kind == Reading::Kind::Ranging && (reading.status & 0x40))
        markTimes[NoEcho].push(QPointF(t, 0));
    if (reading.emission.value_or(0))
        markTimes[Emission].push(QPointF(t, 0));
    if (reading.alarm.value_or(0))
        markTimes[Alarm].push(QPointF(t, 0));
    scheduleRefresh();
}

void ReadingsPage::clear()
{
    clearPlot();
    session->clearStatistics();
}

void ReadingsPage::clearPlot()
{
    for (SampleRing &ring : rings)
        ring.clear();
    for (MinMaxHistory &history : histories)
        history.clear();
    for (SampleRing &ring : markTimes)
        ring.clear();
    latestS = 0;
    setFollowing(true);
}

void ReadingsPage::setFollowing(bool follow)
{
    if (!follow && following && plot) {
        // Hold every axis where it is; the user's zoom and pan take over.
        for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight }) {
            const QwtScaleDiv &div = plot->axisScaleDiv(axis);
            plot->setAxisScale(axis, div.lowerBound(), div.upperBound());
        }
    }
    if (!follow && following)
        holdAt(latestS);
    following = follow;
    ui->followButton->setText(follow ? translated("暂停") : translated("跟随"));
    if (follow && plot) {
        holdAt(std::numeric_limits<double>::infinity());
        refresh();
    }
}

void ReadingsPage::holdAt(double until)
{
    heldUntil = until;
    for (RingSeriesData *data : series) {
        if (data)
            data->setUntil(until);
    }
    for (TimeMarks *mark : marks) {
        if (mark)
            mark->setUntil(until);
    }
    for (HistorySeriesData *data : bandData) {
        if (data)
            data->setUntil(until);
    }
}

double ReadingsPage::followSpan() const
{
    return FollowSpans[std::max(0, ui->followSpanBox->currentIndex())];
}

void ReadingsPage::legendChecked(const QVariant &itemInfo, bool on)
{
    if (QwtPlotItem *item = plot->infoToItem(itemInfo)) {
        item->setVisible(!on);
        // A curve's band goes and comes with it.
        for (int i = 0; i < CurveCount; ++i) {
            if (item->title() == bands[size_t(i)]->title() && item->rtti() == QwtPlotItem::Rtti_PlotCurve)
                bands[size_t(i)]->setVisible(!on);
        }
        placeHeldFromMark();
        plot->replot();
    }
}

void ReadingsPage::scheduleRefresh()
{
    if (!refreshTimer->isActive())
        refreshTimer->start();
}

void ReadingsPage::followLatest()
{
    // The span moves in whole seconds, so that the time scale (and the
    // layout of its labels) changes once a second rather than at every redraw.
    const double span = followSpan();
    double from = 0, to = 0;
    if (span > 0) {
        to = std::max(std::ceil(latestS), span);
        from = to - span;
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
    plot->setAxisScale(QwtPlot::xBottom, from, to);
    scaleValueAxes();
}

// Distances fill the height; the temperature keeps to the highest part,
// well above the emission and alarm strokes along the bottom, so that a
// steady temperature is never hidden by them and a degree's step is a
// small one. Empty axes get a range
// a module's values lie in.
void ReadingsPage::scaleValueAxes()
{
    bool anyDistance = false;
    for (int i = Distance1; i < Temperature; ++i)
        anyDistance = anyDistance || series[size_t(i)]->size() > 0 || bandData[size_t(i)]->size() > 0;
    if (anyDistance)
        plot->setAxisAutoScale(QwtPlot::yLeft);
    else
        plot->setAxisScale(QwtPlot::yLeft, EmptyMetres[0], EmptyMetres[1]);
    QRectF temperatures = series[Temperature]->boundingRect();
    const QRectF band = bandData[Temperature]->area();
    if (band.width() >= 0)
        temperatures = temperatures.width() < 0 ? band : temperatures.united(band);
    if ((series[Temperature]->size() == 0 && bandData[Temperature]->size() == 0) || temperatures.width() < 0) {
        plot->setAxisScale(QwtPlot::yRight, EmptyCelsius[0], EmptyCelsius[1]);
        return;
    }
    const double spread = std::max(temperatures.height(), 5.0);
    const double high = std::ceil(temperatures.bottom() + spread * 0.1);
    plot->setAxisScale(QwtPlot::yRight, high - std::ceil(spread * 1.2 / TemperatureShare), high);
}

void ReadingsPage::placeHeldFromMark()
{
    const QwtScaleDiv &div = plot->axisScaleDiv(QwtPlot::xBottom);
    // Where a curve's points lie closer than the canvas's pixels (span all
    // after hours), its band shows the span instead: it is what those points
    // would draw, at a small part of the cost.
    const int pixels = std::max(1, plot->canvas()->width());
    bool dense = false;
    for (int i = 0; i < CurveCount; ++i) {
        const bool crowded = series[size_t(i)]->countIn(div.lowerBound(), div.upperBound()) > DensePointsPerPixel * pixels;
        series[size_t(i)]->setHidden(crowded);
        bandData[size_t(i)]->setCoversAll(crowded);
        dense = dense || (crowded && bands[size_t(i)]->isVisible());
    }
    // The latest of the curves' boundaries: after it, every curve shows its
    // readings; before it, at least one shows its band.
    double at = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < CurveCount; ++i) {
        if (bands[size_t(i)]->isVisible() && bandData[size_t(i)]->size() > 0 && !bandData[size_t(i)]->coversAll())
            at = std::max(at, bandData[size_t(i)]->heldFrom());
    }
    const bool banded = std::isfinite(at) && at > div.lowerBound();
    heldFromMark->setVisible(!dense && banded && at < div.upperBound());
    heldFromMark->setXValue(banded ? at : 0);
    double width = 0;
    for (const MinMaxHistory &history : histories)
        width = std::max(width, history.width());
    QString footer;
    if (dense)
        footer = translated("每 %1 s 的最小/最大值（读数比像素密）：放大可见每个读数").arg(shown(width, 2));
    else if (banded && at < div.upperBound())
        footer = translated("%1 s 之前：每 %2 s 的最小/最大值；之后：每个读数").arg(shown(at, 1), shown(width, 2));
    else if (banded)
        footer = translated("此处只有每 %1 s 的最小/最大值：读数已不再保留").arg(shown(width, 2));
    if (plot->footer().text() != footer)
        plot->setFooter(QwtText(footer, QwtText::PlainText));
}

void ReadingsPage::askToExport()
{
    QString png = translated("PNG 图片 (*.png)"), svg = translated("SVG 图片 (*.svg)"), pdf = translated("PDF 文件 (*.pdf)");
    QString chosen = png;
    const QString fileName =
        QFileDialog::getSaveFileName(this, translated("导出曲线"), QStringLiteral("readings.png"),
                                     QStringList { png, svg, pdf }.join(QStringLiteral(";;")), &chosen);
    if (fileName.isEmpty())
        return;
    QString path = fileName;
    if (!PlotExport::knowsFormatOf(path))
        path += chosen == svg ? QStringLiteral(".svg") : chosen == pdf ? QStringLiteral(".pdf") : QStringLiteral(".png");
    exportPlot(path);
}

void ReadingsPage::askToOpenRecording()
{
    const QString fileName = QFileDialog::getOpenFileName(this, translated("打开记录"), QString(),
                                                          translated("CSV 文件 (*.csv)"));
    if (!fileName.isEmpty())
        openRecording(fileName);
}

bool ReadingsPage::openRecording(const QString &path)
{
    QString error;
    if (session->openRecording(path, &error))
        return true;
    showRefusal(error);
    return false;
}

void ReadingsPage::showRefusal(const QString &message)
{
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("无法载入记录。") + QLatin1Char('\n') + message);
}

bool ReadingsPage::exportPlot(const QString &path)
{
    setUpPlot();
    QString error;
    const QSize size = exportSizeBox->currentData().toSize();
    if (PlotExport::save(plot, path, &error, size))
        return true;
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("无法导出曲线。") + QLatin1Char('\n') + error);
    return false;
}

void ReadingsPage::refresh()
{
    showStatistics();
    if (histogramPlot && histogramPlot->isVisible())
        drawHistogram();
    // A hidden page is drawn when it is shown again.
    if (!isVisible() || !plot) {
        plotStale = true;
        return;
    }
    plotStale = false;
    // Paused: what is shown stays as it is until followed again.
    if (!following)
        return;
    followLatest();
    placeHeldFromMark();
    plot->replot();
    zoomer->setZoomBase(false);
    showZoomedStatistics();
}

void ReadingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!plot) {
        setUpPlot();
        plotStale = true;
    }
    if (plotStale)
        refresh();
}

RunStatistics::Summary ReadingsPage::shownSummary(int row) const
{
    const RunStatistics &run = session->statistics();
    if (zoomedRows)
        return zoomedSummaries[size_t(row)];
    return row == Temperature ? run.temperature() : run.distance(row);
}

void ReadingsPage::showStatistics()
{
    const RunStatistics &run = session->statistics();
    for (int row = 0; row < CurveCount; ++row)
        showSummary(row, shownSummary(row));
    ui->shotsPerSecondLabel->setText(shown(run.shotsPerSecond(), 1));
    ui->rateValue->setText(shown(run.answersPerSecond(), 1));
    ui->droppedValue->setText(shown(run.dropped()));
}

// Minimum and maximum with the decimals the data has (whole metres as
// whole numbers); mean and standard deviation one decimal finer. The
// standard deviation of fewer than two values is undefined: left blank.
void ReadingsPage::showSummary(int row, const RunStatistics::Summary &s)
{
    const bool any = s.count > 0;
    const int fine = std::min(s.decimals + 1, int(RunStatistics::MaxDecimals));
    const QString cells[] = { shown(s.count),
                              any ? shown(s.mean, fine) : QString(),
                              s.hasSpread() ? shown(s.stddev, fine) : QString(),
                              any ? shown(s.min, s.decimals) : QString(),
                              any ? shown(s.max, s.decimals) : QString() };
    QTableWidget *table = ui->statisticsTable;
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (item->text() != cells[column])
            item->setText(cells[column]);
    }
}

void ReadingsPage::showZoomedStatistics()
{
    QTableWidget *table = ui->statisticsTable;
    const bool zoomed = plot && zoomer->zoomRectIndex() > 0;
    // While zoomed, the rows show the zoomed time span in place of the run:
    // the table keeps its height, and the plot its room.
    if (zoomed != zoomedRows) {
        zoomedRows = zoomed;
        const char *names[CurveCount] = { "距离1", "距离2", "距离3", "温度" };
        for (int row = 0; row < CurveCount; ++row) {
            const QString name = translated(names[row]);
            table->verticalHeaderItem(row)->setText(zoomed ? translated("%1（缩放）").arg(name) : name);
        }
        // The zoomed rows' long names leave the numbers less room: then the
        // mean, the widest of them, takes what the others leave. Sized to
        // their contents only while zoomed (and paused): sizing at every
        // update of a running table costs more than it is worth.
        QHeaderView *header = table->horizontalHeader();
        header->setSectionResizeMode(zoomed ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
        if (zoomed)
            header->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    if (zoomed) {
        // The readings shown in the zoomed time span: a paused plot shows
        // none after the pause.
        const QwtScaleDiv &div = plot->axisScaleDiv(QwtPlot::xBottom);
        const double from = div.lowerBound(), to = std::min(div.upperBound(), heldUntil);
        for (int curve = 0; curve < CurveCount; ++curve) {
            const SampleRing &ring = rings[size_t(curve)];
            RunStatistics::Accumulator inSpan;
            for (int i = ring.lowerBound(from); i < ring.size() && ring.xAt(i) <= to; ++i)
                inSpan.add(keptValue(ring.at(i).y()));
            zoomedSummaries[size_t(curve)] = inSpan.summary();
        }
    }
    showStatistics();
}

QString ReadingsPage::statisticsText() const
{
    // The C locale, whatever the page shows: no digit grouping or decimal
    // comma inside tab-separated numbers that a spreadsheet or script reads.
    const QLocale c = QLocale::c();
    const QTableWidget *table = ui->statisticsTable;
    const RunStatistics &run = session->statistics();
    QStringList lines;
    QStringList header { QString() };
    for (int column = 0; column < table->columnCount(); ++column)
        header << table->horizontalHeaderItem(column)->text();
    lines << header.join(QLatin1Char('\t'));
    const auto summaryLine = [&](const QString &name, const RunStatistics::Summary &s) {
        const bool any = s.count > 0;
        const int fine = std::min(s.decimals + 1, int(RunStatistics::MaxDecimals));
        return QStringList { name,
                             c.toString(s.count),
                             any ? c.toString(s.mean, 'f', fine) : QString(),
                             s.hasSpread() ? c.toString(s.stddev, 'f', fine) : QString(),
                             any ? c.toString(s.min, 'f', s.decimals) : QString(),
                             any ? c.toString(s.max, 'f', s.decimals) : QString() }
            .join(QLatin1Char('\t'));
    };
    for (int row = 0; row < CurveCount; ++row)
        lines << summaryLine(table->verticalHeaderItem(row)->text(), shownSummary(row));
    lines << ui->shotsCaption->text() + QLatin1Char('\t') + c.toString(run.shotsPerSecond(), 'f', 1);
    lines << ui->rateCaption->text() + QLatin1Char('\t') + c.toString(run.answersPerSecond(), 'f', 1);
    lines << ui->droppedCaption->text() + QLatin1Char('\t') + c.toString(run.dropped());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool ReadingsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && plot
            && (watched == plot->axisWidget(QwtPlot::yLeft) || watched == plot->axisWidget(QwtPlot::yRight)))
        fitAxisTitles();
    if (event->type() == QEvent::Wheel) {
        for (int axis : { QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight }) {
            if (plot && watched == plot->axisWidget(axis)) {
                auto *wheel = static_cast<QWheelEvent *>(event);
                wheelOnAxis(axis, wheel->position().toPoint(), wheel->angleDelta().y());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReadingsPage::fitAxisTitles()
{
    // With the histogram beneath, the time plot may be lower than its
    // rotated titles are long; a cut title reads as nonsense, so the unit
    // alone is shown then.
    const struct
    {
        int axis;
        const char *whole;
        const char *unit;
    } titles[] = { { QwtPlot::yLeft, "距离 (m)", "(m)" }, { QwtPlot::yRight, "温度 (°C)", "(°C)" } };
    for (const auto &title : titles) {
        QwtScaleWidget *axis = plot->axisWidget(title.axis);
        const QString whole = translated(title.whole);
        const bool fits = QFontMetrics(axis->title().font()).horizontalAdvance(whole) + 8 <= axis->height();
        const QString wanted = fits ? whole : QString::fromUtf8(title.unit);
        if (axis->title().text() != wanted)
            plot->setAxisTitle(title.axis, wanted);
    }
}

void ReadingsPage::wheelOnAxis(int axis, const QPoint &position, int angleDelta)
{
    if (angleDelta == 0)
        return;
    setFollowing(false);
    const QwtScaleDiv &div = plot->axisScaleDiv(axis);
    // The scale widget lies along the canvas: map the mouse onto the axis.
    const QwtScaleMap map = plot->canvasMap(axis);
    const QPoint onCanvas = plot->canvas()->mapFromGlobal(plot->axisWidget(axis)->mapToGlobal(position));
    const double centre =
        map.invTransform(axis == QwtPlot::xBottom ? onCanvas.x() : onCanvas.y());
    // One notch up zooms in by 10 %, down zooms out as much.
    const double factor = std::pow(0.9, angleDelta / 120.0);
    plot->setAxisScale(axis, centre - (centre - div.lowerBound()) * factor,
                       centre + (div.upperBound() - centre) * factor);
    plot->replot();
}

void ReadingsPage::toggleRecording()
{
    if (session->isRecording()) {
        session->stopRecording();
        showRecordingState();
        return;
    }
    const QString proposed = CsvRecorder::proposedFileName(QDateTime::currentDateTime());
    const QString fileName = QFileDialog::getSaveFileName(this, translated("记录数据"), proposed,
                                                          translated("CSV 文件 (*.csv)"));
    if (!fileName.isEmpty())
        startRecording(fileName);
}

bool ReadingsPage::startRecording(const QString &path)
{
    QString error;
    CsvRecorder::Rotation rotation;
    const QString limit = ui->recordRotationBox->currentData().toString();
    QString why;
    if (!limit.isEmpty())
        CsvRecorder::Rotation::parse(limit, &rotation, &why); // the box's own entries parse
    const bool started = session->startRecording(path, &error, rotation);
    if (!started)
        showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                            translated("无法开始记录。") + QLatin1Char('\n') + error);
    showRecordingState();
    return started;
}

void ReadingsPage::recordingFailed(const QString &message)
{
    showRecordingState();
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("记录已停止。") + QLatin1Char('\n') + message);
}

void ReadingsPage::showRecordingState()
{
    const bool recording = session->isRecording();
    ui->recordButton->setText(recording ? translated("停止记录") : translated("记录…"));
    ui->recordRotationBox->setEnabled(!recording);
    ui->recordFileLabel->setFullText(recording ? translated("正在记录：%1").arg(session->recordingPath()) : QString());
}
