#pragma once

#include "planrunner.h"
#include "runinfo.h"
#include "testplan.h"

#include <QString>

// How a run ended, as every sink is told.
struct RunEnding
{
    enum class Kind {
        Judged,     // the plan ran to its verdict (or was cut short by the port)
        Cancelled,  // the operator cancelled it
        NotStarted, // the port could not be opened: nothing was sent
    };

    Kind kind = Kind::Judged;
    PlanRunner::Outcome verdict = PlanRunner::Outcome::Error;
    // Why the verdict is ERROR beyond the steps' own reasons: a sink that
    // failed, the port, the operator. Empty otherwise.
    QString reason;
};

// Where a plan run is written: the OCP record, JUnit, the unit history. A
// sink is checked before the port opens, follows the steps, and ends in two
// phases so no sink says PASS when another could not be written: stage()
// writes everything but leaves it provisional (it may be called again with
// an ERROR verdict when another sink failed; the last call counts), then
// commit() makes it final (the last sink added is committed first). A sink
// that fails keeps the reason in errorText(); the run's verdict is then
// ERROR in every other sink.
class RunSink
{
public:
    virtual ~RunSink() = default;

    // What the sink is, in messages: "record", "JUnit report".
    virtual QString what() const = 0;
    // Before the port opens and before begin(): false (with the reason) when
    // the sink could not be written.
    virtual bool check(const RunInfo &info, const TestPlan &plan, QString *why)
    {
        Q_UNUSED(info);
        Q_UNUSED(plan);
        Q_UNUSED(why);
        return true;
    }
    // The run begins (before the port opens).
    virtual bool begin(const RunInfo &info, const TestPlan &plan) = 0;
    virtual void stepStarted(int index) { Q_UNUSED(index); }
    virtual void stepEnded(int index, const PlanRunner::StepResult &result)
    {
        Q_UNUSED(index);
        Q_UNUSED(result);
    }
    virtual bool stage(const RunInfo &info, const RunEnding &ending) = 0;
    virtual bool commit() = 0;

    bool failed() const { return !problem.isEmpty(); }
    QString errorText() const { return problem; }

protected:
    // Keeps the first reason; returns false for the caller to pass on.
    bool fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = why;
        return false;
    }

private:
    QString problem;
};
