#pragma once

#include "readings/minmaxhistory.h"
#include "readings/reading.h"
#include "readings/runstatistics.h"
#include "readings/samplering.h"

#include <QWidget>

#include <array>
#include <limits>

class ModuleSession;
class QComboBox;
class QTimer;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotHistogram;
class QwtPlotIntervalCurve;
class QwtPlotMarker;
class QwtPlotMagnifier;
class QwtPlotPanner;
class QwtPlotPicker;
class QwtPlotZoomer;
class HistorySeriesData;
class RingSeriesData;
class TimeMarks;

namespace Ui {
class ReadingsPage;
}

// The readings page, a view of the module session: distances and temperature
// over time, emission and alarm marks, the statistics of the session's
// current run, and the session's CSV recording. It takes readings as they
// are made and redraws on a timer, never once per answer.
// The plot is made when the page is first shown: a window whose readings
// page is never opened pays nothing for it.
class ReadingsPage : public QWidget
{
    Q_OBJECT

public:
    // Points kept per curve and per kind of mark: at 5 Hz nearly three hours,
    // and with the CSV recording and the statistics covering the whole run,
    // a bound that keeps a long run's memory close to a short one's.
    static constexpr int RingCapacity = 50000;
    static constexpr double FollowSpanS = 60.0;
    // The follow span box's choices in seconds; 0 is all that is kept.
    static constexpr double FollowSpans[] = { 10.0, 60.0, 600.0, 0.0 };
    // The axes of an empty plot.
    static constexpr double EmptyMetres[] = { 0.0, 2000.0 };
    static constexpr double EmptyCelsius[] = { -20.0, 60.0 };
    // The temperature keeps to the highest part of the plot, away from the
    // marks along the bottom: its span of values fills this share of the
    // height at most.
    static constexpr double TemperatureShare = 0.3;
    static constexpr int RefreshIntervalMs = 50;
    // More points of a curve than this per pixel of the canvas are drawn as
    // its min/max band.
    static constexpr int DensePointsPerPixel = 4;
    // The histogram's least width, beside the time plot.
    static constexpr int HistogramMinimumWidth = 200;

    explicit ReadingsPage(ModuleSession *session, QWidget *parent = nullptr);
    ~ReadingsPage() override;

    // Plot and statistics start afresh (the clear button, the port opened).
    void clear();

    bool isFollowing() const { return following; }
    // Pausing freezes what is shown (readings go on being counted and
    // recorded); following catches up with them.
    void setFollowing(bool follow);
    // The time span followed, in seconds; 0 for all that is kept.
    double followSpan() const;
    // Saves the plot (PNG, SVG or PDF by the name's ending) at the size the
    // export size box gives, 1600 × 900 unless chosen otherwise; a file that
    // cannot be written gets a message naming it.
    bool exportPlot(const QString &path);
    // Loads one of our CSV recordings into the page (plot and statistics)
    // without a port, off the GUI thread; a file refused gets a message and
    // what was shown stays. false when it cannot even start (port open).
    bool openRecording(const QString &path);
    const RunStatistics &statistics() const;
    bool isRecording() const;
    // Records every later reading into path (what the record button does
    // after its dialog); a file that cannot be made gets a message.
    bool startRecording(const QString &path);
    // Draws and shows the statistics now (the refresh timer calls it).
    void refresh();
    // The statistics table as tab-separated lines, its header first, then
    // the rates and the dropped count, the numbers in the C locale (what
    // the copy button puts on the clipboard).
    QString statisticsText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The plot's rotated axis titles, whole where they fit, else the unit.
    void fitAxisTitles();
    void showEvent(QShowEvent *event) override;

private:
    enum Curve { Distance1, Distance2, Distance3, Temperature, CurveCount };
    enum Mark { NoEcho, Emission, Alarm, MarkCount };

    // Makes the plot in its holder (once; the first show calls it).
    void setUpPlot();
    void setUpStatistics();
    void addReading(const Reading &reading);
    void toggleRecording();
    void recordingFailed(const QString &message);
    void showRecordingState();
    void showStatistics();
    // One row of the table: count, mean, standard deviation, min and max.
    void showSummary(int row, const RunStatistics::Summary &summary);
    // While the plot is zoomed, the rows show the readings inside the
    // zoomed time span instead of the run's, each marked so.
    void showZoomedStatistics();
    // What row shows: the run's figures, or the zoomed span's.
    RunStatistics::Summary shownSummary(int row) const;
    // The table's height for its rows: it never scrolls.
    void fitStatisticsTable();
    void scheduleRefresh();
    void followLatest();
    void scaleValueAxes();
    // The mark between the decimated bands and the readings, where both show.
    void placeHeldFromMark();
    void askToExport();
    void askToOpenRecording();
    void clearPlot();
    // The distribution of each distance over the run, with its mean and
    // one standard deviation either side marked (the histogram button).
    void setUpHistogram();
    void showHistogram(bool shown);
    void drawHistogram();
    void showRefusal(const QString &message);
    // Shows the curve or marks of a legend entry clicked.
    void legendChecked(const QVariant &itemInfo, bool on);
    void holdAt(double until);
    // Zoom on one axis around the mouse (the wheel over an axis scale).
    void wheelOnAxis(int axis, const QPoint &position, int angleDelta);

    ModuleSession *session;
    Ui::ReadingsPage *ui;
    QwtPlot *plot = nullptr;
    std::array<SampleRing, CurveCount> rings;
    // Every curve's whole run, decimated, for where its ring no longer reaches.
    std::array<MinMaxHistory, CurveCount> histories;
    std::array<HistorySeriesData *, CurveCount> bandData{};
    std::array<QwtPlotIntervalCurve *, CurveCount> bands{};
    // Where the bands end and every reading is drawn, labelled so.
    QwtPlotMarker *heldFromMark = nullptr;
    std::array<SampleRing, MarkCount> markTimes;
    std::array<RingSeriesData *, CurveCount> series{};
    std::array<TimeMarks *, MarkCount> marks{};
    // The zoomed rows' figures, as last shown.
    std::array<RunStatistics::Summary, CurveCount> zoomedSummaries{};
    bool zoomedRows = false;
    QTimer *refreshTimer;
    QComboBox *exportSizeBox;
    QwtPlot *histogramPlot = nullptr;
    std::array<QwtPlotHistogram *, 3> histograms{};
    // Per distance: the mean, one standard deviation below and above.
    std::array<std::array<QwtPlotMarker *, 3>, 3> spreadMarks{};
    QwtPlotZoomer *zoomer = nullptr;
    QwtPlotPanner *panner = nullptr;
    QwtPlotMagnifier *magnifier = nullptr;
    QwtPlotPicker *picker = nullptr;
    double latestS = 0;
    // Readings after this are not shown (a paused plot).
    double heldUntil = std::numeric_limits<double>::infinity();
    bool following = true;
    bool plotStale = false;
};
