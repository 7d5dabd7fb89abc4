#pragma once

#include "planrunner.h"
#include "runinfo.h"
#include "runsink.h"
#include "testplan.h"

#include <QObject>

#include <memory>
#include <vector>

class ModuleSession;

// One plan run's life, the same for corvane-cli and the window: the
// runner, what is known of the run (RunInfo) and the sinks it is written
// to (the OCP record, JUnit, the unit history). The owner opens the port:
// check() and begin() come before it opens (a refusal sends nothing), then
// start() once it is open or notStarted() when it cannot be. At the end
// every sink is told the same verdict: ERROR in all of them when one could
// not be written.
class PlanRun : public QObject
{
    Q_OBJECT
public:
    PlanRun(ModuleSession &session, const TestPlan &plan, const RunInfo &info, QObject *parent = nullptr);
    ~PlanRun() override;

    // Before check(); the run owns the sink. Sinks are staged in the order
    // they were added and committed in the reverse order: add a sink whose
    // commit can fail (a database) after the record and the report.
    void addSink(std::unique_ptr<RunSink> sink);
    template<class Sink>
    Sink *sink() const
    {
        for (const auto &s : sinks) {
            if (auto *found = dynamic_cast<Sink *>(s.get()))
                return found;
        }
        return nullptr;
    }

    // What is known of the run; before begin().
    void setInfo(const RunInfo &info) { runInfo = info; }
    // Every sink can be written: false with the first reason otherwise.
    bool check(QString *why);
    // Every sink begins; when one cannot, the others are ended as not
    // started (without finished()) and why names the reason.
    bool begin(QString *why);
    // The session is open: the plan runs.
    void start();
    // The operator confirmed the prompt shown.
    void confirm();
    // A run under way stops the module and ends as cancelled; one that has
    // not started ends at once.
    void cancel(const QString &reason);
    // The port could not be opened: nothing was sent.
    void notStarted(const QString &reason);

    PlanRunner &runner() { return planRunner; }
    const PlanRunner &runner() const { return planRunner; }
    const RunInfo &info() const { return runInfo; }
    const TestPlan &plan() const { return planRunner.plan(); }
    bool isRunning() const { return planRunner.isRunning(); }
    bool isEnded() const { return ended; }
    const RunEnding &ending() const { return runEnding; }
    // Why a sink could not be written (the first one), or empty.
    QString sinkProblem() const;

signals:
    void stepStarted(int index);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    // Every sink has been ended; ending.verdict is the run's verdict.
    void finished(const RunEnding &ending);

private:
    void onStepStarted(int index);
    void onStepEnded(int index, const PlanRunner::StepResult &result);
    void onRunnerFinished(PlanRunner::Outcome verdict);
    void endSinks(RunEnding ending, bool announce = true);

    PlanRunner planRunner;
    RunInfo runInfo;
    std::vector<std::unique_ptr<RunSink>> sinks;
    std::vector<RunSink *> begun;
    RunEnding runEnding;
    bool started = false;
    bool ended = false;
    QString cancelReason;
};
