#pragma once

#include "plan/planrun.h"
#include "plan/stationfile.h"

#include <QWidget>

#include <functional>
#include <memory>

class ModuleSession;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class RunRecord;

// The test plan page, for an operator at a station: a plan file, the records
// folder, the station and the operator, the unit's serial number (each scan
// replaces the field's text, and Enter starts the run, as a barcode scanner
// ends its number), one large verdict, the steps as they are judged (the
// whole plan in view, each outcome with its full reason, a failed step
// marked and scrolled to), the record's path and the runs since the window
// opened. Prompts are dialogs that never block. While a plan runs it owns
// the session (runningChanged tells the window).
class PlanPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlanPage(ModuleSession *session, QWidget *parent = nullptr);
    ~PlanPage() override;

    void setPlanPath(const QString &path);
    void setRecordsFolder(const QString &folder);
    // Where each run's JUnit report goes; empty: none.
    void setJunitPath(const QString &path);
    // Where the units are tested and how the operator is named (the login
    // name, or a badge scanned into a field of its own).
    void setStation(const StationFile &station);
    // The station file could not be used: every run is refused with why.
    void refuseStation(const QString &why);
    // One more sink for every run, added before the record so it is
    // committed after it (and may ask for its final path): the unit history.
    using SinkMaker = std::function<std::unique_ptr<RunSink>(const RunRecord *record)>;
    void setExtraSink(SinkMaker maker) { extraSink = std::move(maker); }
    // The unit's earlier runs, shown under the fields (plain text).
    void showEarlierRuns(const QString &lines);
    bool isRunning() const;
    // Reads the plan, checks the serial number and the folder, and starts;
    // a refusal is shown on the page, the previous unit's results are
    // cleared and nothing is sent.
    void start();
    void abort();

signals:
    void runningChanged(bool running);
    // A serial number was scanned or typed with Enter (before its run starts).
    void serialEntered(const QString &serial);
    // A serial number was taken for a run (scanned, or typed and Enter).
    void unitScanned(const QString &serial);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseFile();
    void chooseFolder();
    void chooseJunit();
    // The operator's name for the run, or empty with why.
    QString operatorName(QString *why) const;
    void refuse(const QString &message);
    void clearResults();
    void showPlan(const TestPlan &plan);
    void prompt(int index, const QString &text);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    void finished(const RunEnding &ending);
    void showBanner(const QString &text, const QColor &colour);
    void showStation();
    // Shares the table's width out so that the outcome column keeps the most.
    void fitColumns();
    // The next unit: an empty serial field with the focus.
    void readyForNextUnit();

    ModuleSession *session;
    QLineEdit *planEdit;
    QLineEdit *folderEdit;
    QLineEdit *junitEdit;
    QLineEdit *badgeEdit;
    QLineEdit *serialEdit;
    QPushButton *startButton;
    QPushButton *abortButton;
    QLabel *stationLabel;
    QLabel *operatorLabel;
    QTableWidget *stepsTable;
    QLabel *banner;
    QLabel *message;
    QLabel *recordLabel;
    ElidedLabel *earlierLabel;
    QTableWidget *runsTable;
    std::unique_ptr<PlanRun> run;
    QString serial;
    SinkMaker extraSink;
    StationFile station;
    QString stationProblem;
    int failedRow = -1; // the first step that did not pass
};
