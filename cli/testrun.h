#pragma once

#include "cliarguments.h"
#include "plan/planrun.h"
#include "session/modulesession.h"

#include <QObject>

#include <memory>

class CliOutput;
class HistoryService;
class QSocketNotifier;
class RunRecord;

// corvane-cli test: opens the port, runs the plan on the module session,
// prints each step as it ends and the verdict last. The run's record and,
// if asked, its JUnit report are the run's sinks. Prompts wait for Enter on
// standard input (read as it comes, never blocking) or are confirmed by
// --yes.
class TestRun : public QObject
{
    Q_OBJECT
public:
    // With history, the run is also kept in the unit history.
    TestRun(const CliRequest &request, CliOutput &output, HistoryService *history = nullptr, QObject *parent = nullptr);
    ~TestRun() override;

    void start();
    // The operator cancels (Ctrl+C, SIGTERM): ranging is stopped, the record
    // ends as cancelled.
    void interrupt();
    bool isFinished() const { return done; }
    int exitCode() const { return code; }

    // Whether standard input is a terminal an operator can press Enter on.
    static bool inputIsTerminal();

signals:
    void finished(int exitCode);

private:
    void prompt(int index, const QString &text);
    void readEnter();
    void stepEnded(int index, const PlanRunner::StepResult &result);
    void runEnded(const RunEnding &ending);
    int exitCodeFor(const RunEnding &ending) const;
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    ModuleSession session;
    std::unique_ptr<PlanRun> run;
    RunRecord *record = nullptr;
    QSocketNotifier *enter = nullptr;
    bool mayBeActive = false;
    bool done = false;
    int code = 0;
};
