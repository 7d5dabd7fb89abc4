#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <optional>

// Which runs a report looks at: started in [since, until), of one plan, at
// one station. Empty parts do not filter. Only plan runs count (not
// upgrades).
struct HistoryFilter
{
    QDateTime since;
    QDateTime until;
    QString plan;
    QString station;
};

// One earlier run of a unit, with what failed first in it.
struct UnitRun
{
    QString runId;
    QString kind; // "test", "upgrade"
    QDateTime start;
    QString station;
    QString planName;
    QString planVersion;
    QString verdict;
    int attempt = 1;
    QString recordFile;
    QString failingStep; // empty when none failed
    QString failingReason;
    QString failingMeasurement;
    std::optional<double> failingValue;
    std::optional<double> low;
    std::optional<double> high;
    QString unit;
};

struct ParetoItem
{
    QString name;
    int count = 0;
    double share = 0;      // of every failure of its kind in the period
    double cumulative = 0; // this and every item before it
};

// Units are a serial at a plan. First pass: its first run in the period
// passed; final: its last run did. Retests: runs beyond each unit's first.
struct YieldReport
{
    int runs = 0;
    int units = 0;
    int firstPassUnits = 0;
    int finalPassUnits = 0;
    int retests = 0;
    double firstPassYield = 0;
    double finalYield = 0;
    QVector<ParetoItem> failingSteps;
    QVector<ParetoItem> failingMeasurements;
};

struct DayMean
{
    QDate day; // UTC
    int count = 0;
    double mean = 0;
};

struct CapabilityReport
{
    QString name;
    QString unit;
    int count = 0;
    double mean = 0;
    std::optional<double> sd; // sample deviation: two values at least
    double min = 0;
    double max = 0;
    std::optional<double> low;  // the plan's limits, as the latest run gave them
    std::optional<double> high;
    std::optional<double> cp;
    std::optional<double> cpk;
    QVector<DayMean> days;
    std::optional<double> driftPerDay; // slope of the daily means, per day
};

namespace HistoryQueries {

// Every run of the serial, newest first.
bool unitHistory(QSqlDatabase db, const QString &serial, QVector<UnitRun> *runs, QString *why);
// Pareto lists hold at most paretoTop items (all for -1); shares are of all.
bool yield(QSqlDatabase db, const HistoryFilter &filter, int paretoTop, YieldReport *report, QString *why);
bool capability(QSqlDatabase db, const QString &measurement, const HistoryFilter &filter, CapabilityReport *report,
                QString *why);
// Runs of the serial at the plan that failed (FAIL: a limit missed, not an
// ERROR of the station), newest first, over every station the database
// holds.
bool failedRuns(QSqlDatabase db, const QString &serial, const QString &plan, QVector<UnitRun> *runs, QString *why);

// The measurement's values in the filter's runs, oldest first (for a
// histogram).
bool values(QSqlDatabase db, const QString &measurement, const HistoryFilter &filter, QVector<double> *values,
            QString *why);

// Cp and Cpk of values with mean and sample deviation sd against the limits;
// Cp needs both limits, Cpk one at least, both a deviation above 0.
void capabilityIndices(CapabilityReport *report);

} // namespace HistoryQueries
