#pragma once

#include "readingsplot.h"
#include "readings/reading.h"
#include "readings/runstatistics.h"

#include <QWidget>

class ModuleSession;
class QComboBox;
class QTimer;
class ReadingsHistogram;
class StatisticsView;

namespace Ui {
class ReadingsPage;
}

// The readings page, a view of the module session: it puts the time plot,
// the histogram and the statistics of the session's current run together
// with the session's CSV recording, the replay of a recording and the
// buttons that steer them. It takes readings as they are made and redraws
// on a timer, never once per answer. The plot is made with the page (a
// legend made while its page is being shown keeps its entries hidden); the
// histogram when it is first asked for.
class ReadingsPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RingCapacity = ReadingsPlot::RingCapacity;
    // The follow span box's choices in seconds; 0 is all that is kept.
    static constexpr double FollowSpans[] = { 10.0, 60.0, 600.0, 0.0 };
    static constexpr double TemperatureShare = ReadingsPlot::TemperatureShare;
    static constexpr int RefreshIntervalMs = 50;

    explicit ReadingsPage(ModuleSession *session, QWidget *parent = nullptr);
    ~ReadingsPage() override;

    // Plot and statistics start afresh (the clear button, the port opened).
    void clear();

    bool isFollowing() const { return plot->isFollowing(); }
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
    void showEvent(QShowEvent *event) override;

private:
    void setUpBar();
    void setUpOutChoices();
    void setUpPlot();
    void addReading(const Reading &reading);
    void toggleRecording();
    void recordingFailed(const QString &message);
    void showRecordingState();
    void showFollowing(bool following);
    // While the plot is zoomed, the table's rows show the readings inside
    // the zoomed time span instead of the run's, each marked so.
    void showZoomedStatistics();
    void scheduleRefresh();
    void askToExport();
    void askToOpenRecording();
    void clearPlot();
    // The histogram beside the time plot (the histogram button).
    void showHistogram(bool shown);
    void showRefusal(const QString &message);

    ModuleSession *session;
    Ui::ReadingsPage *ui;
    StatisticsView *statisticsView;
    ReadingsPlot *plot = nullptr;
    ReadingsHistogram *histogram = nullptr;
    QTimer *refreshTimer;
    QComboBox *exportSizeBox = nullptr;
    bool plotStale = false;
};
