/*
 * Maps a HistoryRun to rows in runs, steps and measurements and back. write() puts the whole run
 * in one transaction, the runs row first, and new rows start with forwarded at 0. waiting() lists
 * the ids still at 0, read() rebuilds a run from its id, and markForwarded() takes it off that
 * list. Steps are tied to a run by run_id, and measurements to a step by run_id and step_index, so
 * these must agree across the tables.
 */
#include "historytables.h"

#include "historysql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

using HistorySql::exec;
using HistorySql::fromOptional;
using HistorySql::toOptional;

// Columns are NOT NULL: a value never given is empty text.
QString text(const QString &value)
{
    // A null QString would be bound as SQL NULL; an empty one is bound as text.
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

namespace HistoryTables {

Written write(QSqlDatabase db, const HistoryRun &run, QString *why)
{
    if (!HistorySql::begin(db, why))
        return Written::Failed;
    // Every failure after BEGIN must leave through here, or the transaction would stay open on the
    // connection and get in the way of the next begin().
    auto fail = [&db]() {
        HistorySql::rollback(db);
        return Written::Failed;
    };
    QSqlQuery runs(db);
    // The conflict clause turns a repeated run_id into an insert of no rows instead of an error;
    // the row count below tells the two apart.
    if (!HistorySql::prepare(runs, QStringLiteral(
        "INSERT INTO runs (run_id, kind, serial, plan_name, plan_version, plan_sha256, station, line, fixture,"
        " socket, operator, tool_version, started_at, ended_at, verdict, attempt, record_file, forwarded)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (run_id) DO NOTHING"), why))
        return fail();
    // Values are bound by position, so this list must follow the column order above: fifteen
    // texts, then attempt as a number, then record_file.
    for (const QString &value : { run.runId, HistoryRun::kindName(run.kind), run.serial, run.planName,
                                  run.planVersion, run.planSha256, run.station, run.line, run.fixture, run.socket,
                                  run.operatorName, run.toolVersion, HistoryRun::timeText(run.start),
                                  HistoryRun::timeText(run.end), run.verdict })
        runs.addBindValue(text(value));
    runs.addBindValue(run.attempt);
    runs.addBindValue(text(run.recordFile));
    if (!exec(runs, why))
        return fail();
    // No row inserted means this id is stored already. Leaving before the steps are written keeps
    // the stored run as it is.
    if (runs.numRowsAffected() == 0) {
        HistorySql::rollback(db);
        return Written::AlreadyThere;
    }
    QSqlQuery steps(db);
    if (!HistorySql::prepare(steps, QStringLiteral("INSERT INTO steps (run_id, step_index, name, outcome, reason, ms)"
                                 " VALUES (?, ?, ?, ?, ?, ?)"), why))
        return fail();
    QSqlQuery measurements(db);
    if (!HistorySql::prepare(measurements, QStringLiteral(
        "INSERT INTO measurements (run_id, step_index, position, name, value, unit, low, high, statistic, passed)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), why))
        return fail();
    for (const HistoryStep &step : run.steps) {
        steps.addBindValue(run.runId);
        steps.addBindValue(step.index);
        steps.addBindValue(text(step.name));
        steps.addBindValue(text(step.outcome));
        steps.addBindValue(text(step.reason));
        steps.addBindValue(step.ms);
        if (!exec(steps, why))
            return fail();
        for (int i = 0; i < step.measurements.size(); ++i) {
            const HistoryMeasurement &m = step.measurements.at(i);
            measurements.addBindValue(run.runId);
            measurements.addBindValue(step.index);
            // The place in the step's list is stored as position, so read() can return the
            // measurements in the same order.
            measurements.addBindValue(i);
            measurements.addBindValue(text(m.name));
            measurements.addBindValue(fromOptional(m.value));
            measurements.addBindValue(text(m.unit));
            // A missing bound goes in as NULL, so having no limit stays apart from a limit of 0.
            measurements.addBindValue(fromOptional(m.low));
            measurements.addBindValue(fromOptional(m.high));
            measurements.addBindValue(text(m.statistic));
            measurements.addBindValue(m.passed ? 1 : 0);
            if (!exec(measurements, why))
                return fail();
        }
    }
    // Until this succeeds other connections see nothing of the run; a failed commit is rolled back
    // and reported as Failed.
    if (!HistorySql::commit(db, why))
        return fail();
    return Written::Stored;
}

// Reads the three tables one after the other into a local run and copies it out only at the end,
// so on failure the caller's run is untouched.
bool read(QSqlDatabase db, const QString &runId, HistoryRun *run, QString *why)
{
    QSqlQuery runs(db);
    runs.setForwardOnly(true);
    if (!HistorySql::prepare(runs, QStringLiteral(
        "SELECT kind, serial, plan_name, plan_version, plan_sha256, station, line, fixture, socket, operator,"
        " tool_version, started_at, ended_at, verdict, attempt, record_file FROM runs WHERE run_id = ?"), why))
        return false;
    runs.addBindValue(runId);
    if (!exec(runs, why))
        return false;
    if (!runs.next()) {
        *why = QStringLiteral("no run %1").arg(runId);
        return false;
    }
    HistoryRun r;
    r.runId = runId;
    // Any kind other than "upgrade" is read as a test.
    r.kind = runs.value(0).toString() == QLatin1String("upgrade") ? HistoryRun::Kind::Upgrade : HistoryRun::Kind::Test;
    r.serial = runs.value(1).toString();
    r.planName = runs.value(2).toString();
    r.planVersion = runs.value(3).toString();
    r.planSha256 = runs.value(4).toString();
    r.station = runs.value(5).toString();
    r.line = runs.value(6).toString();
    r.fixture = runs.value(7).toString();
    r.socket = runs.value(8).toString();
    r.operatorName = runs.value(9).toString();
    r.toolVersion = runs.value(10).toString();
    r.start = HistoryRun::fromTimeText(runs.value(11).toString());
    r.end = HistoryRun::fromTimeText(runs.value(12).toString());
    r.verdict = runs.value(13).toString();
    r.attempt = runs.value(14).toInt();
    r.recordFile = runs.value(15).toString();

    QSqlQuery steps(db);
    steps.setForwardOnly(true);
    if (!HistorySql::prepare(steps, QStringLiteral("SELECT step_index, name, outcome, reason, ms FROM steps WHERE run_id = ?"
                                 " ORDER BY step_index"), why))
        return false;
    steps.addBindValue(runId);
    if (!exec(steps, why))
        return false;
    while (steps.next()) {
        HistoryStep step;
        step.index = steps.value(0).toInt();
        step.name = steps.value(1).toString();
        step.outcome = steps.value(2).toString();
        step.reason = steps.value(3).toString();
        step.ms = steps.value(4).toLongLong();
        r.steps.append(step);
    }
    QSqlQuery measurements(db);
    measurements.setForwardOnly(true);
    if (!HistorySql::prepare(measurements, QStringLiteral(
        "SELECT step_index, name, value, unit, low, high, statistic, passed FROM measurements WHERE run_id = ?"
        " ORDER BY step_index, position"), why))
        return false;
    measurements.addBindValue(runId);
    if (!exec(measurements, why))
        return false;
    // Each row is matched to its step by index, not by place in the list, since indexes may have
    // gaps: steps 0 and 2 sit at places 0 and 1. A row whose step is absent is dropped.
    while (measurements.next()) {
        const int index = measurements.value(0).toInt();
        HistoryMeasurement m;
        m.name = measurements.value(1).toString();
        m.value = toOptional(measurements.value(2));
        m.unit = measurements.value(3).toString();
        m.low = toOptional(measurements.value(4));
        m.high = toOptional(measurements.value(5));
        m.statistic = measurements.value(6).toString();
        m.passed = measurements.value(7).toInt() != 0;
        for (HistoryStep &step : r.steps) {
            if (step.index == index)
                step.measurements.append(m);
        }
    }
    *run = r;
    return true;
}

// An empty list means that nothing waits or that the query failed; only a failure writes to why. A
// backlog longer than most needs several calls, with markForwarded() in between, or the same ids
// come back.
QStringList waiting(QSqlDatabase db, int most, QString *why)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!HistorySql::prepare(query, QStringLiteral("SELECT run_id FROM runs WHERE forwarded = 0 ORDER BY started_at LIMIT ?"), why))
        return QStringList();
    query.addBindValue(most);
    QStringList ids;
    if (!exec(query, why))
        return ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// Returns -1 for a failed count, so it can't be mistaken for zero waiting runs.
int waitingCount(QSqlDatabase db, QString *why)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE forwarded = 0")) || !query.next()) {
        *why = HistorySql::problem(query.lastError());
        return -1;
    }
    return query.value(0).toInt();
}

// An id that is not in the table changes no row and still returns true.
bool markForwarded(QSqlDatabase db, const QString &runId, QString *why)
{
    QSqlQuery query(db);
    if (!HistorySql::prepare(query, QStringLiteral("UPDATE runs SET forwarded = 1 WHERE run_id = ?"), why))
        return false;
    query.addBindValue(runId);
    return exec(query, why);
}

// There is no why here: a failed count shows only as -1.
int runCount(QSqlDatabase db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

} // namespace HistoryTables
