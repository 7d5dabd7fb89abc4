#pragma once

#include "readings/csvrecorder.h"
#include "readings/reading.h"
#include "readings/runstatistics.h"
#include "readings/samplering.h"

#include <QWidget>

#include <array>

class QTimer;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMagnifier;
class QwtPlotPanner;
class QwtPlotPicker;
class QwtPlotZoomer;
class RingSeriesData;

namespace Ui {
class ReadingsPage;
}

// The readings page: distances and temperature over time, emission and alarm
// marks, the statistics of the current run, and recording to CSV. It takes
// readings as they are made and redraws on a timer, never once per answer.
// The plot is made when the page is first shown: a window whose readings
// page is never opened pays nothing for it.
class ReadingsPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RingCapacity = 100000;
    static constexpr double FollowSpanS = 60.0;
    static constexpr int RefreshIntervalMs = 50;

    explicit ReadingsPage(QWidget *parent = nullptr);
    ~ReadingsPage() override;

    void addReading(const Reading &reading);
    void addDropped();
    // Continuous ranging started: the statistics start a new run.
    void startRun();
    // Plot and statistics start afresh (the clear button, the port opened).
    void clear();

    bool isFollowing() const { return following; }
    void setFollowing(bool follow);
    const RunStatistics &statistics() const { return runStatistics; }
    bool isRecording() const { return recorder.isRecording(); }
    // Records every later reading into path (what the record button does
    // after its dialog); a file that cannot be made gets a message.
    bool startRecording(const QString &path);
    // Draws and shows the statistics now (the refresh timer calls it).
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum Curve { Distance1, Distance2, Distance3, Temperature, CurveCount };

    // Makes the plot in its holder (once; the first show calls it).
    void setUpPlot();
    void setUpStatistics();
    void toggleRecording();
    void recordingFailed(const QString &message);
    void showRecordingState();
    void showStatistics();
    void scheduleRefresh();
    void followLatest();
    // Zoom on one axis around the mouse (the wheel over an axis scale).
    void wheelOnAxis(int axis, const QPoint &position, int angleDelta);

    Ui::ReadingsPage *ui;
    QwtPlot *plot = nullptr;
    std::array<SampleRing, CurveCount> rings;
    SampleRing emissionTimes;
    SampleRing alarmTimes;
    std::array<RingSeriesData *, CurveCount> series{};
    RunStatistics runStatistics;
    CsvRecorder recorder;
    QTimer *refreshTimer;
    QwtPlotZoomer *zoomer = nullptr;
    QwtPlotPanner *panner = nullptr;
    QwtPlotMagnifier *magnifier = nullptr;
    QwtPlotPicker *picker = nullptr;
    double latestS = 0;
    bool following = true;
    bool plotStale = false;
};
