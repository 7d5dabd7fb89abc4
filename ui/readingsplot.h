#pragma once

#include "readingcurves.h"
#include "readings/minmaxhistory.h"
#include "readings/reading.h"
#include "readings/runstatistics.h"
#include "readings/samplering.h"

#include <qwt_plot.h>

#include <array>
#include <optional>
#include <limits>

class HistorySeriesData;
class QwtPlotIntervalCurve;
class QwtPlotMagnifier;
class QwtPlotMarker;
class QwtPlotPanner;
class QwtPlotPicker;
class QwtPlotZoomer;
class RingSeriesData;
class TimeMarks;

// The readings over time: the distances on the left axis, the temperature
// on the right, each curve's latest points from its ring and, where the
// ring no longer reaches, its whole run as a min/max band; shots without
// echo, emission and alarm as marks along the bottom. It follows the latest
// readings over a span until paused, zoomed, panned or wheeled, and then
// shows what it held. It never draws by itself per reading: its owner calls
// showLatest() on a timer.
class ReadingsPlot : public QwtPlot
{
    Q_OBJECT

public:
    // Points kept per curve and per kind of mark: at 5 Hz nearly three hours,
    // and with the CSV recording and the statistics covering the whole run,
    // a bound that keeps a long run's memory close to a short one's.
    static constexpr int RingCapacity = 50000;
    // The axes of an empty plot.
    static constexpr double EmptyMetres[] = { 0.0, 2000.0 };
    static constexpr double EmptyCelsius[] = { -20.0, 60.0 };
    // The temperature keeps to the highest part of the plot, away from the
    // marks along the bottom: its span of values fills this share of the
    // height at most.
    static constexpr double TemperatureShare = 0.3;
    // More points of a curve than this per pixel of the canvas are drawn as
    // its min/max band.
    static constexpr int DensePointsPerPixel = 4;

    using Summaries = std::array<RunStatistics::Summary, ReadingCurves::Count>;

    explicit ReadingsPlot(QWidget *parent = nullptr);

    void addReading(const Reading &reading);
    // Every reading and mark gone; what is shown changes at the next draw.
    void clear();

    bool isFollowing() const { return following; }
    // Pausing holds every axis where it is and shows no later reading;
    // following again shows the latest at the next showLatest().
    void setFollowing(bool follow);
    // The time span followed, in seconds; 0 for the whole run.
    void setFollowSpan(double seconds) { followSpanS = seconds; }
    // Draws the followed span up to the latest reading (the owner calls it
    // while following).
    void showLatest();

    bool isZoomed() const;
    // Each curve's readings inside the zoomed time span, as the rings keep
    // them (a paused plot shows none after the pause).
    Summaries zoomedSummaries() const;
    // Where the zoomed span reaches back before the readings the rings still
    // hold (a long run, its start kept only as bands): the time from which
    // zoomedSummaries counts. None when it counts the whole span.
    std::optional<double> zoomedCountedFrom() const;

signals:
    void followingChanged(bool following);
    // Zoomed in, stepped back out, or the zoomed span moved (panned, or the
    // wheel turned).
    void zoomedSpanChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Mark { NoEcho, Emission, Alarm, MarkCount };

    void setUpCurves();
    void setUpMarks();
    void setUpMouse();
    void followLatest();
    void scaleValueAxes();
    // The mark between the decimated bands and the readings, where both show.
    void placeHeldFromMark();
    // Shows the curve or marks of a legend entry clicked.
    void legendChecked(const QVariant &itemInfo, bool on);
    void holdAt(double until);
    // The rotated axis titles, whole where they fit, else the unit.
    void fitAxisTitles();
    // Zoom on one axis around the mouse (the wheel over an axis scale).
    void wheelOnAxis(int axis, const QPoint &position, int angleDelta);

    std::array<SampleRing, ReadingCurves::Count> rings;
    // Every curve's whole run, decimated, for where its ring no longer reaches.
    std::array<MinMaxHistory, ReadingCurves::Count> histories;
    std::array<HistorySeriesData *, ReadingCurves::Count> bandData{};
    std::array<QwtPlotIntervalCurve *, ReadingCurves::Count> bands{};
    // Where the bands end and every reading is drawn, labelled so.
    QwtPlotMarker *heldFromMark = nullptr;
    std::array<SampleRing, MarkCount> markTimes;
    std::array<RingSeriesData *, ReadingCurves::Count> series{};
    std::array<TimeMarks *, MarkCount> marks{};
    QwtPlotZoomer *zoomer = nullptr;
    QwtPlotPanner *panner = nullptr;
    QwtPlotMagnifier *magnifier = nullptr;
    QwtPlotPicker *picker = nullptr;
    double latestS = 0;
    double followSpanS = 60.0;
    // Readings after this are not shown (a paused plot).
    double heldUntil = std::numeric_limits<double>::infinity();
    bool following = true;
};
