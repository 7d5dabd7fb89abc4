#pragma once

#include "stepjudge.h"
#include "testplan.h"

#include "readings/readingsource.h"

#include <QObject>
#include <QTimer>
#include <QVector>

class ModuleSession;

// Runs a test plan on an open module session, step by step: the prompt
// (confirmed by the owner), the command, the answers taken from the
// session's readings, the limits checked. A ranging or designation step
// always ends with stop, also when it fails, loses its answers or the run
// is aborted. Never blocks: everything waits on timers and signals.
class PlanRunner : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Pass, Fail, Error, Skipped };
    Q_ENUM(Outcome)
    // Why a step could not be judged.
    enum class Problem { None, NoAnswer, BadAnswer, PortLost, Aborted };
    Q_ENUM(Problem)

    struct StepResult
    {
        Outcome outcome = Outcome::Skipped;
        Problem problem = Problem::None;
        QString reason; // for FAIL the limits missed, for ERROR what went wrong
        QVector<Measurement> measurements;
        int attempts = 1; // how many times the command went out
        qint64 ms = 0;    // the step's duration
    };

    // After the awaited answer the line must be quiet this long, so an
    // answer in two frames (a distance and the AA answer) is taken whole.
    static constexpr int SettleMs = 100;
    // An abort waits this long for the stop to leave before it ends.
    static constexpr int AbortStopMs = 1000;

    PlanRunner(ModuleSession &session, const TestPlan &plan, QObject *parent = nullptr);

    // How long a command (and a stop) waits for its answer (default 2 s).
    void setAnswerTimeoutMs(int ms) { answerMs = ms; }
    // The session must be open.
    void start();
    // The operator confirmed the prompt shown.
    void confirm();
    // Ends the run: a ranging or designation under way is stopped first.
    void abort(const QString &reason);

    bool isRunning() const { return phase != Phase::Idle && phase != Phase::Done; }
    bool wasAborted() const { return aborted; }
    const TestPlan &plan() const { return testPlan; }
    const QVector<StepResult> &results() const { return stepResults; }
    // PASS when every step passed; FAIL when a step failed; ERROR when a
    // step could not be judged (or the run was aborted).
    Outcome verdict() const;
    // The first problem that kept a step from being judged.
    Problem firstProblem() const;

    static QString outcomeName(Outcome outcome); // "PASS", "FAIL", "ERROR", "SKIPPED"

signals:
    void stepStarted(int index);
    // Waits for confirm().
    void promptShown(int index, const QString &text);
    void frameSent(const QByteArray &frame, const QString &meaning);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    void finished(PlanRunner::Outcome verdict);

private:
    enum class Phase { Idle, Prompting, Waiting, Settling, Running, Stopping, Aborting, Done };

    void startStep(int index);
    void sendCommand();
    void send(const QByteArray &frame, const QString &meaning);
    void take(const QVector<ReadingSource::Event> &events);
    void onDeadline();
    void sendStop(Phase next);
    // Judges the readings taken and ends the step.
    void judgeStep();
    void endStep(StepResult result);
    StepResult unanswered(const QString &what) const;
    void portGone(const QString &reason);
    void finish();

    ModuleSession &session;
    TestPlan testPlan;
    QVector<StepResult> stepResults;
    int current = -1;
    Phase phase = Phase::Idle;
    int answerMs = 2000;
    QTimer deadline;
    QTimer quiet;
    QVector<Reading> taken;
    bool droppedSeen = false;
    bool otherSeen = false;
    bool aborted = false;
    QString abortReason;
};

Q_DECLARE_METATYPE(PlanRunner::StepResult)
