#pragma once

#include "cliarguments.h"
#include "plan/planrunner.h"
#include "plan/runrecord.h"
#include "session/modulesession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

class CliOutput;
class QSocketNotifier;

// corvane-cli test: opens the port, runs the plan on the module session,
// prints each step as it ends and the verdict last, keeps the record and,
// if asked, a JUnit report. Prompts wait for Enter on standard input
// (read as it comes, never blocking) or are confirmed by --yes.
class TestRun : public QObject
{
    Q_OBJECT
public:
    TestRun(const CliRequest &request, CliOutput &output, QObject *parent = nullptr);

    void start();
    // The operator cancels (Ctrl+C, SIGTERM): ranging is stopped, the record
    // is left without its end.
    void interrupt();
    bool isFinished() const { return done; }
    int exitCode() const { return code; }

    // Whether standard input is a terminal an operator can press Enter on.
    static bool inputIsTerminal();

signals:
    void finished(int exitCode);

private:
    void opened();
    void prompt(int index, const QString &text);
    void readEnter();
    void stepStarted(int index);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    void runEnded(PlanRunner::Outcome verdict);
    int exitCodeFor(PlanRunner::Outcome verdict) const;
    bool writeJunit(QString *why) const;
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    ModuleSession session;
    PlanRunner runner;
    RunRecord record;
    QSocketNotifier *enter = nullptr;
    QVector<qint64> stepMs;
    QElapsedTimer stepClock;
    bool done = false;
    int code = 0;
};
