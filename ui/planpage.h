#pragma once

#include "plan/planrun.h"
#include "plan/stationfile.h"

#include <QWidget>

#include <functional>
#include <memory>

class ModuleSession;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class RunRecord;

// The test plan page: a plan file, the records folder, the unit's serial
// number (Enter starts the run, as a barcode scanner ends its number), the
// steps as they are judged, one large verdict, the record's path and the
// runs since the window opened. Prompts are dialogs that never block. While
// a plan runs it owns the session (runningChanged tells the window).
class PlanPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlanPage(ModuleSession *session, QWidget *parent = nullptr);
    ~PlanPage() override;

    void setPlanPath(const QString &path);
    void setRecordsFolder(const QString &folder);
    // Where each run's JUnit report goes; empty: none.
    void setJunitPath(const QString &path) { junitPath = path; }
    // One more sink for every run, added before the record so it is
    // committed after it (and may ask for its final path): the unit history.
    using SinkMaker = std::function<std::unique_ptr<RunSink>(const RunRecord *record)>;
    void setExtraSink(SinkMaker maker) { extraSink = std::move(maker); }
    // The unit's earlier runs, shown under its serial number (plain text).
    void showEarlierRuns(const QString &lines);
    // The station every run's record names (none by default).
    void setStation(const StationFile &file) { station = file; }
    bool isRunning() const;
    // Reads the plan, checks the serial number and the folder, and starts;
    // a refusal is shown on the page and nothing is sent.
    void start();
    void abort();

signals:
    void runningChanged(bool running);
    // A serial number was taken for a run (scanned, or typed and Enter).
    void unitScanned(const QString &serial);

private:
    void chooseFile();
    void chooseFolder();
    void refuse(const QString &message);
    void showPlan(const TestPlan &plan);
    void prompt(int index, const QString &text);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    void finished(const RunEnding &ending);
    void showBanner(const QString &text, const QColor &colour);

    ModuleSession *session;
    QLineEdit *planEdit;
    QLineEdit *folderEdit;
    QLineEdit *serialEdit;
    QPushButton *startButton;
    QPushButton *abortButton;
    QTableWidget *stepsTable;
    QLabel *banner;
    QLabel *message;
    QLabel *recordLabel;
    QLabel *earlierLabel;
    QTableWidget *runsTable;
    std::unique_ptr<PlanRun> run;
    QString serial;
    QString junitPath;
    SinkMaker extraSink;
    StationFile station;
};
