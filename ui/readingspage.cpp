#include "readingspage.h"
#include "ui_readingspage.h"

#include "console/plainmessagebox.h"
#include "ringseriesdata.h"
#include "timemarks.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot.h>
#include <qwt_plot_picker.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_widget.h>

#include <cmath>
#include <functional>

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

const QColor curveColors[] = { QColor(0, 90, 200), QColor(0, 150, 60), QColor(150, 60, 180),
                               QColor(220, 100, 0) };

} // namespace

ReadingsPage::ReadingsPage(QWidget *parent)
    : QWidget(parent),
      ui(new Ui::ReadingsPage),
      rings{ SampleRing(RingCapacity), SampleRing(RingCapacity), SampleRing(RingCapacity),
             SampleRing(RingCapacity) },
      emissionTimes(RingCapacity),
      alarmTimes(RingCapacity),
      refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    ui->followButton->setText(translated("暂停"));
    ui->clearReadingsButton->setText(translated("清除"));
    ui->rateCaption->setText(translated("应答速率 (次/秒)"));
    ui->droppedCaption->setText(translated("校验错误丢弃"));
    setUpStatistics();
    showRecordingState();

    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(RefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &ReadingsPage::refresh);
    connect(ui->followButton, &QPushButton::clicked, this, [this] { setFollowing(!following); });
    connect(ui->clearReadingsButton, &QPushButton::clicked, this, &ReadingsPage::clear);
    connect(ui->recordButton, &QPushButton::clicked, this, &ReadingsPage::toggleRecording);
    // Queued: the box opens after the reading that failed has been handled.
    connect(&recorder, &CsvRecorder::failed, this, &ReadingsPage::recordingFailed, Qt::QueuedConnection);
    refresh();
}

ReadingsPage::~ReadingsPage()
{
    recorder.stop();
    delete ui;
}

void ReadingsPage::setUpPlot()
{
    if (plot)
        return;
    plot = new QwtPlot(ui->plotHolder);
    plot->setObjectName(QStringLiteral("readingsPlot"));
    plot->setMinimumSize(ui->plotHolder->minimumSize());
    auto *holderLayout = new QVBoxLayout(ui->plotHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(plot);
    plot->setAutoReplot(false);
    plot->setCanvasBackground(Qt::white);
    plot->enableAxis(QwtPlot::yRight);
    plot->setAxisTitle(QwtPlot::xBottom, translated("时间 (s)"));
    plot->setAxisTitle(QwtPlot::yLeft, translated("距离 (m)"));
    plot->setAxisTitle(QwtPlot::yRight, translated("温度 (°C)"));
    plot->insertLegend(new QwtLegend, QwtPlot::BottomLegend);

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(plot);

    const char *titles[CurveCount] = { "距离1", "距离2", "距离3", "温度" };
    for (int i = 0; i < CurveCount; ++i) {
        auto *curve = new QwtPlotCurve(translated(titles[i]));
        curve->setPen(curveColors[i], 1.5);
        curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        if (i == Temperature)
            curve->setYAxis(QwtPlot::yRight);
        series[size_t(i)] = new RingSeriesData(&rings[size_t(i)]);
        curve->setData(series[size_t(i)]); // the curve owns it
        curve->attach(plot);
    }
    (new TimeMarks(QwtText(translated("发射")), &emissionTimes, QColor(230, 150, 0), 0))->attach(plot);
    (new TimeMarks(QwtText(translated("报警")), &alarmTimes, QColor(220, 0, 0), 1))->attach(plot);

    QWidget *canvas = plot->canvas();
    // Left drag: rubber band zoom (right click steps back); middle drag: pan;
    // wheel: zoom all axes, or one axis over its scale.
    zoomer = new QwtPlotZoomer(QwtPlot::xBottom, QwtPlot::yLeft, canvas);
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    zoomer->setRubberBandPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    connect(zoomer, &QwtPlotZoomer::zoomed, this, [this] {
        if (zoomer->zoomRectIndex() > 0)
            setFollowing(false);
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
    // Made while the page is being shown, after its children were.
    plot->show();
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
    table->resizeRowsToContents();
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() + 2;
    for (int row = 0; row < table->rowCount(); ++row)
        height += qMax(table->rowHeight(row), table->verticalHeader()->sectionSizeHint(row));
    table->setFixedHeight(height);
    // The table takes the width the rate and drop counts leave.
    ui->statisticsLayout->setStretch(0, 1);
    ui->statisticsLayout->setStretch(1, 0);
    ui->runLayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // Values of a fixed size: a new text then repaints the label without
    // laying out the whole window again.
    for (QLabel *value : { ui->rateValue, ui->droppedValue }) {
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFixedSize(value->fontMetrics().horizontalAdvance(QStringLiteral("0000000")),
                            value->fontMetrics().height() + 4);
    }
}

void ReadingsPage::addReading(const Reading &reading)
{
    const double t = reading.elapsedS;
    latestS = t;
    for (int i = 0; i < 3; ++i) {
        if (reading.distanceM[i])
            rings[size_t(i)].push(QPointF(t, *reading.distanceM[i]));
    }
    if (reading.temperatureC)
        rings[Temperature].push(QPointF(t, *reading.temperatureC));
    if (reading.emission.value_or(0))
        emissionTimes.push(QPointF(t, 0));
    if (reading.alarm.value_or(0))
        alarmTimes.push(QPointF(t, 0));
    runStatistics.add(reading);
    if (recorder.isRecording())
        recorder.write(reading);
    scheduleRefresh();
}

void ReadingsPage::addDropped()
{
    runStatistics.addDropped();
    scheduleRefresh();
}

void ReadingsPage::startRun()
{
    runStatistics.clear();
    scheduleRefresh();
}

void ReadingsPage::clear()
{
    for (SampleRing &ring : rings)
        ring.clear();
    emissionTimes.clear();
    alarmTimes.clear();
    runStatistics.clear();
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
    following = follow;
    ui->followButton->setText(follow ? translated("暂停") : translated("跟随"));
    if (follow && plot) {
        plot->setAxisAutoScale(QwtPlot::yLeft);
        plot->setAxisAutoScale(QwtPlot::yRight);
        refresh();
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
    const double to = std::max(std::ceil(latestS), FollowSpanS);
    const double from = to - FollowSpanS;
    for (RingSeriesData *data : series)
        data->setTimeSpan(from, to);
    plot->setAxisScale(QwtPlot::xBottom, from, to);
}

void ReadingsPage::refresh()
{
    showStatistics();
    // A hidden page is drawn when it is shown again.
    if (!isVisible() || !plot) {
        plotStale = true;
        return;
    }
    plotStale = false;
    if (following)
        followLatest();
    plot->replot();
    if (following)
        zoomer->setZoomBase(false);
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

void ReadingsPage::showStatistics()
{
    QTableWidget *table = ui->statisticsTable;
    for (int row = 0; row < CurveCount; ++row) {
        const RunStatistics::Summary s =
            row == Temperature ? runStatistics.temperature() : runStatistics.distance(row);
        const bool any = s.count > 0;
        const QString cells[] = { shown(s.count),
                                  any ? shown(s.mean, 3) : QString(),
                                  any ? shown(s.stddev, 3) : QString(),
                                  any ? shown(s.min, 3) : QString(),
                                  any ? shown(s.max, 3) : QString() };
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem *item = table->item(row, column);
            if (item->text() != cells[column])
                item->setText(cells[column]);
        }
    }
    ui->rateValue->setText(shown(runStatistics.answersPerSecond(), 2));
    ui->droppedValue->setText(shown(runStatistics.dropped()));
}

bool ReadingsPage::eventFilter(QObject *watched, QEvent *event)
{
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
    if (recorder.isRecording()) {
        recorder.stop();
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
    const bool started = recorder.start(path, &error);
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
    const bool recording = recorder.isRecording();
    ui->recordButton->setText(recording ? translated("停止记录") : translated("记录…"));
    ui->recordFileLabel->setText(recording ? translated("正在记录：%1").arg(recorder.path()) : QString());
}
