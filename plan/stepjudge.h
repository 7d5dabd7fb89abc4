#pragma once

#include "testplan.h"

#include <QVector>

#include <optional>

// One expectation checked against what the module answered.
struct Measurement
{
    Expectation expectation;
    std::optional<double> value; // absent: the answers held no value for it
    bool passed = false;
    // "Every reading within" on a run: the shots taken, and how many of them
    // carried no value for the column (any makes the step fail).
    int shots = 0;
    int missing = 0;
};

// Checks a step's expectations against its readings. A single command's
// readings are its answer (a distance answer and the AA answer of the same
// shot); a run's are every answer taken during it, one shot per answer with
// its AA answer (sameShot) joined to it.
namespace StepJudge {

QVector<Measurement> judge(const PlanStep &step, const QVector<Reading> &readings);

// Statistics of one column over a run; the standard deviation is the
// sample one (n - 1), 0 below two values, as the readings page gives it.
std::optional<double> statistic(Expectation::Statistic statistic, const QVector<double> &values);

} // namespace StepJudge
