#pragma once

#include "protocol/modulecommand.h"
#include "readings/reading.h"

#include <QString>
#include <QVector>

#include <optional>

// A limit a measured value must keep: equal to a number, within [low, high]
// (inclusive), at least or at most a number.
struct Limit
{
    enum class Kind { Equal, Between, AtLeast, AtMost };

    Kind kind = Kind::Equal;
    double low = 0;  // Equal, Between, AtLeast
    double high = 0; // Equal, Between, AtMost

    bool holds(double value) const;
    // "= 5200", "299.5 to 300.5", ">= 45", "<= 0.5"
    QString text() const;
};

// What a step expects of one column of the readings: the single answer's
// value (or, in a run, every reading's), or a statistic of the run.
struct Expectation
{
    enum class Statistic { Each, Count, Mean, Stddev, Min, Max };

    QString column; // a column of the CSV record: "distance1_m", "value", ...
    Statistic statistic = Statistic::Each;
    Limit limit;

    // "distance1_m", or with a statistic "distance1_m.mean"
    QString name() const;
    // "m", "°C", or empty.
    QString unit() const;
    static QString statisticName(Statistic statistic);
};

struct PlanStep
{
    QString name;
    QString commandText;  // as the plan gives it
    ModuleCommand command;
    int forMs = 0;        // runs (continuous ranging, designation): how long answers are taken
    QString prompt;       // shown, and confirmed, before the command goes out
    QVector<Expectation> expectations;
    QString upgradeFile;  // upgrade: the firmware image (absolute path); a step has either a command or this

    bool isUpgrade() const { return !upgradeFile.isEmpty(); }
    // Answers for a while, then stop.
    bool isRun() const { return command.kind != ModuleCommand::Kind::Single; }
};

struct TestPlan
{
    QString name;
    QString version;
    bool stopOnFail = true;
    // retry: N, how often a command may be repeated; -1 when not given (a
    // single command once, a run not at all).
    int retry = -1;
    // retest: {max: N}, how often a failed unit may be tested again at this
    // plan; -1 when not given (no limit).
    int retestMax = -1;
    QVector<PlanStep> steps;
    QString filePath;  // absolute, as read
    QString sha256;    // of the file's bytes as read (lower-case hex)

    bool hasPrompts() const;
};

// The columns a plan may measure, as the CSV record names them.
namespace MeasuredColumns {
bool known(const QString &column);
QStringList names();
// The reading's value in column; absent where the answer has none. An AA
// reading of the same shot gives no distance 1 (its 0x55 answer did).
std::optional<double> value(const Reading &reading, const QString &column);
} // namespace MeasuredColumns
