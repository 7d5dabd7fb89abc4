#pragma once

#include "historyrun.h"

#include "plan/runsink.h"

#include <QElapsedTimer>

#include <functional>

class HistoryService;

// The unit history as one more sink of a plan run, the same for the window
// and corvane-cli. It never fails the run: what the history cannot store
// now waits in HistoryService and is named there in one line, while the
// record and the verdict stay as they are. Add it before the record: sinks
// are committed last one first, so it is committed last, when the verdict
// is final and the record has its final name.
class HistorySink : public RunSink
{
public:
    // recordPath tells the record's file once it has its final name.
    HistorySink(HistoryService &history, std::function<QString()> recordPath);

    QString what() const override;
    // The plan's retest policy: a unit that already failed retestMax + 1
    // times at this plan is refused, naming those runs. Counted on the
    // line's server when there is one (else, or when it cannot be reached,
    // on the station's file). Reads the database in the calling thread, so
    // only once checkRetests() was called (corvane-cli, not the GUI thread).
    void checkRetests() { retests = true; }
    bool check(const RunInfo &info, const TestPlan &plan, QString *why) override;
    bool begin(const RunInfo &info, const TestPlan &plan) override;
    void stepStarted(int index) override;
    void stepEnded(int index, const PlanRunner::StepResult &result) override;
    bool stage(const RunInfo &info, const RunEnding &ending) override;
    bool commit() override;

    // The rows of one run, as the record gives them back on import.
    static HistoryRun rowsOf(const RunInfo &info, const TestPlan &plan,
                             const QVector<std::optional<PlanRunner::StepResult>> &results, const RunEnding &ending,
                             const QString &recordFile);

private:
    HistoryService &history;
    std::function<QString()> recordPath;
    TestPlan plan;
    QVector<std::optional<PlanRunner::StepResult>> results;
    QElapsedTimer stepClock; // for a runner that does not time its steps
    RunInfo staged;
    RunEnding ending;
    bool began = false;
    bool retests = false;
};
