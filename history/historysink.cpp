/*
 * Gathers one plan run as it happens and hands it to the history as a single HistoryRun. begin()
 * sizes one empty slot per plan step, stepEnded() fills the slots, stage() keeps the run's info
 * and ending, and commit() turns all of it into rows through rowsOf() and passes them to the
 * service. Nothing is handed over before commit(). check() stands apart: it reads past failures
 * over a connection of its own and may refuse the unit.
 */
#include "historysink.h"

#include "historydatabase.h"
#include "historyqueries.h"
#include "historyservice.h"

#include <QSqlDatabase>
#include <QUuid>

#include <QFileInfo>

namespace {

// Turns a limit into the two optional bounds of a row, where an unset side means no bound: at
// least 3 gives low 3 and no high, between 3 and 5 gives both.
HistoryMeasurement rowOf(const Measurement &m)
{
    HistoryMeasurement row;
    row.name = m.expectation.name();
    row.value = m.value;
    row.unit = m.expectation.unit();
    const Limit &limit = m.expectation.limit;
    switch (limit.kind) {
    case Limit::Kind::Equal:
        // An exact value becomes a range of no width: equal to 5 is stored as low 5 and high 5.
        row.low = limit.low;
        row.high = limit.low;
        break;
    case Limit::Kind::Between:
        row.low = limit.low;
        row.high = limit.high;
        break;
    case Limit::Kind::AtLeast:
        row.low = limit.low;
        break;
    case Limit::Kind::AtMost:
        row.high = limit.high;
        break;
    }
    const QString statistic = Expectation::statisticName(m.expectation.statistic);
    // A statistic without a name is stored as "each", so the column is not left empty.
    row.statistic = statistic.isEmpty() ? QStringLiteral("each") : statistic;
    row.passed = m.passed;
    return row;
}

} // namespace

HistorySink::HistorySink(HistoryService &service, std::function<QString()> path)
    : history(service), recordPath(std::move(path))
{
}

QString HistorySink::what() const
{
    return QStringLiteral("unit history");
}

bool HistorySink::check(const RunInfo &info, const TestPlan &testPlan, QString *why)
{
    // A negative retestMax means no limit on retests.
    if (!retests || testPlan.retestMax < 0)
        return true;
    const HistorySettings &settings = history.settings();
    // Connection names are global in Qt, so a fresh UUID keeps this check off any connection
    // already open.
    const QString name = QStringLiteral("history-retest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString problem;
    bool opened = !settings.serverUrl.isEmpty() && HistoryDatabase::openServer(name, settings.serverUrl, &problem);
    if (!opened)
        opened = HistoryDatabase::openLocal(name, settings.localFile.isEmpty() ? HistoryDatabase::defaultLocalFile()
                                                                               : settings.localFile,
                                            &problem);
    // A history that cannot be read refuses no unit; storing the run names
    // what is wrong with it.
    if (!opened)
        return true;
    QVector<UnitRun> failed;
    const bool read = HistoryQueries::failedRuns(QSqlDatabase::database(name, false), info.serial,
                                                 info.planName.isEmpty() ? testPlan.name : info.planName, &failed,
                                                 &problem);
    HistoryDatabase::close(name);
    // With retestMax 1, one failed run still lets the unit through and the second one refuses it;
    // with 0 the first failure is enough. A failed read refuses nothing.
    if (!read || failed.size() <= testPlan.retestMax)
        return true;
    QStringList runs;
    for (const UnitRun &run : failed)
        runs << QStringLiteral("%1 at %2 (%3)")
                    .arg(run.start.toString(Qt::ISODate), run.station.isEmpty() ? QStringLiteral("-") : run.station,
                         run.recordFile);
    *why = QStringLiteral("%1: %2 failed attempts: send to rework (%3)")
               .arg(info.serial)
               .arg(failed.size())
               .arg(runs.join(QStringLiteral("; ")));
    return false;
}

bool HistorySink::begin(const RunInfo &info, const TestPlan &testPlan)
{
    Q_UNUSED(info);
    plan = testPlan;
    // One empty slot per step; a slot still empty at commit() marks a step that never ended, and
    // rowsOf() leaves it out.
    results = QVector<std::optional<PlanRunner::StepResult>>(plan.steps.size());
    began = true;
    return true;
}

void HistorySink::stepStarted(int index)
{
    Q_UNUSED(index);
    stepClock.start();
}

void HistorySink::stepEnded(int index, const PlanRunner::StepResult &result)
{
    if (index < 0 || index >= results.size())
        return;
    results[index] = result;
    // A time given by the runner wins; the clock stands in only when ms is zero or less and
    // stepStarted() has run. Skipped steps keep the ms they came with.
    if (results[index]->ms <= 0 && stepClock.isValid() && result.outcome != PlanRunner::Outcome::Skipped)
        results[index]->ms = stepClock.elapsed();
}

bool HistorySink::stage(const RunInfo &info, const RunEnding &runEnding)
{
    // The last staging counts (another sink may have made the verdict ERROR).
    staged = info;
    ending = runEnding;
    return true;
}

bool HistorySink::commit()
{
    // A run that never started sent nothing: the unit was not tested.
    if (!began || ending.kind == RunEnding::Kind::NotStarted)
        return true;
    // Only a handover: returning true here does not say that the run is on disk.
    history.store(rowsOf(staged, plan, results, ending, recordPath ? recordPath() : QString()));
    return true;
}

HistoryRun HistorySink::rowsOf(const RunInfo &info, const TestPlan &plan,
                               const QVector<std::optional<PlanRunner::StepResult>> &results,
                               const RunEnding &ending, const QString &recordFile)
{
    HistoryRun run;
    run.runId = info.runId;
    run.serial = info.serial;
    run.planName = info.planName.isEmpty() ? plan.name : info.planName;
    run.planVersion = info.planVersion;
    run.planSha256 = info.planSha256;
    run.station = info.station;
    run.line = info.line;
    run.fixture = info.fixture;
    run.socket = info.socket;
    run.operatorName = info.operatorName;
    run.toolVersion = info.toolVersion;
    run.attempt = info.attempt;
    run.start = info.start.toUTC();
    // Both times are stored in UTC; a run without a valid end time is taken to end now.
    run.end = (info.end.isValid() ? info.end : QDateTime::currentDateTimeUtc()).toUTC();
    // As the record's end says it: PASS or FAIL only for a run judged whole.
    const bool judged = ending.kind == RunEnding::Kind::Judged
                        && (ending.verdict == PlanRunner::Outcome::Pass || ending.verdict == PlanRunner::Outcome::Fail);
    run.verdict = judged ? PlanRunner::outcomeName(ending.verdict) : QStringLiteral("ERROR");
    run.recordFile = recordFile.isEmpty() ? QString() : QFileInfo(recordFile).absoluteFilePath();
    // The slot number is stored as the step's index, so gaps stay visible: with slots 0 and 2
    // filled, the rows carry 0 and 2. The double bound covers lists of different length.
    for (int i = 0; i < results.size() && i < plan.steps.size(); ++i) {
        if (!results.at(i))
            continue;
        const PlanRunner::StepResult &result = *results.at(i);
        HistoryStep step;
        step.index = i;
        step.name = plan.steps.at(i).name;
        step.outcome = PlanRunner::outcomeName(result.outcome);
        step.ms = result.ms;
        // Only failed and errored steps carry a reason; for other outcomes it stays unset.
        if (result.outcome == PlanRunner::Outcome::Fail)
            step.reason = result.reason;
        else if (result.outcome == PlanRunner::Outcome::Error)
            step.reason = result.reason.isEmpty() ? QStringLiteral("the step could not be judged") : result.reason;
        // The record holds a measurement only with a value.
        for (const Measurement &m : result.measurements) {
            if (m.value)
                step.measurements.append(rowOf(m));
        }
        run.steps.append(step);
    }
    return run;
}
