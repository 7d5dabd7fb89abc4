/*
 * Answers the history reports from the runs, steps and measurements tables: what happened to one
 * unit, how many units pass, how a measured value spreads against its limits. The filtered reports
 * turn their filter into one SQL condition with where(), put it into their own statement and bind
 * its values in the same order. The unit lookups go through runs() instead, with a condition of
 * their own. Each query function builds its result in a local and copies it to the caller's
 * pointer at the end, so after false the caller's result is as it was.
 */
#include "historyqueries.h"

#include "historyrun.h"
#include "historysql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// The filter as SQL on the table alias r, with its values to bind in order.
struct Where
{
    // Holds one ? for each entry of values, in the same order; a condition added here needs its
    // value added there.
    QString sql;
    QVariantList values;
};

// The period is half open: a run started exactly at until belongs to the next period, so adjoining
// periods count no run twice. Times are compared as text, which works because timeText() writes a
// fixed-width UTC form. With only since set the result is "r.kind = 'test' AND r.started_at >= ?"
// and one value.
Where where(const HistoryFilter &filter)
{
    Where w { QStringLiteral("r.kind = 'test'"), {} };
    if (filter.since.isValid()) {
        w.sql += QStringLiteral(" AND r.started_at >= ?");
        w.values.append(HistoryRun::timeText(filter.since));
    }
    if (filter.until.isValid()) {
        w.sql += QStringLiteral(" AND r.started_at < ?");
        w.values.append(HistoryRun::timeText(filter.until));
    }
    if (!filter.plan.isEmpty()) {
        w.sql += QStringLiteral(" AND r.plan_name = ?");
        w.values.append(filter.plan);
    }
    if (!filter.station.isEmpty()) {
        w.sql += QStringLiteral(" AND r.station = ?");
        w.values.append(filter.station);
    }
    return w;
}

using HistorySql::exec;
using HistorySql::toOptional;

// Expects sql to give a name and its count per row. The total is taken before the list is cut, so
// shares still refer to all failures: counts 5, 3 and 2 give shares 0.5, 0.3 and 0.2 and
// cumulative 0.5, 0.8 and 1.0, and top = 2 keeps the first two, ending at 0.8.
bool pareto(QSqlDatabase db, const QString &sql, const QVariantList &values, int top, QVector<ParetoItem> *items,
            QString *why)
{
    QSqlQuery query(db);
    if (!exec(query, sql, values, why))
        return false;
    QVector<ParetoItem> all;
    int total = 0;
    while (query.next()) {
        ParetoItem item;
        item.name = query.value(0).toString();
        item.count = query.value(1).toInt();
        total += item.count;
        all.append(item);
    }
    // Equal counts go by name, so the same data gives the same list whatever order the database
    // returns its groups in.
    std::stable_sort(all.begin(), all.end(), [](const ParetoItem &a, const ParetoItem &b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    int running = 0;
    for (ParetoItem &item : all) {
        running += item.count;
        item.share = double(item.count) / total;
        item.cumulative = double(running) / total;
    }
    // A negative top keeps the whole list; 0 empties it.
    if (top >= 0 && all.size() > top)
        all.resize(top);
    *items = all;
    return true;
}

// The condition goes into the statement as it stands, so it must be fixed text with a ? for each
// value. The runs are read into memory first; then two prepared statements look up the first
// failure of each run that did not pass.
bool runs(QSqlDatabase db, const QString &condition, const QVariantList &values, QVector<UnitRun> *result,
          QString *why)
{
    QSqlQuery query(db);
    if (!exec(query,
              QStringLiteral("SELECT run_id, kind, started_at, station, plan_name, plan_version, verdict, attempt,"
                             " record_file FROM runs WHERE %1 ORDER BY started_at DESC, run_id DESC")
                  .arg(condition),
              values, why))
        return false;
    QVector<UnitRun> found;
    while (query.next()) {
        UnitRun run;
        run.runId = query.value(0).toString();
        run.kind = query.value(1).toString();
        run.start = HistoryRun::fromTimeText(query.value(2).toString());
        run.station = query.value(3).toString();
        run.planName = query.value(4).toString();
        run.planVersion = query.value(5).toString();
        run.verdict = query.value(6).toString();
        run.attempt = query.value(7).toInt();
        run.recordFile = query.value(8).toString();
        found.append(run);
    }
    query.finish();
    // What failed first: the step, and in it the first measurement missed.
    QSqlQuery step(db);
    if (!HistorySql::prepare(step, QStringLiteral("SELECT step_index, name, reason FROM steps WHERE run_id = ?"
                                " AND outcome IN ('FAIL', 'ERROR') ORDER BY step_index LIMIT 1"), why))
        return false;
    QSqlQuery measurement(db);
    if (!HistorySql::prepare(measurement, QStringLiteral("SELECT name, value, low, high, unit FROM measurements WHERE run_id = ?"
                                       " AND step_index = ? AND passed = 0 ORDER BY position LIMIT 1"), why))
        return false;
    for (UnitRun &run : found) {
        // Every verdict but PASS is looked up, ERROR and SKIPPED too; a run without a failed step
        // keeps its failing fields empty.
        if (run.verdict == QLatin1String("PASS"))
            continue;
        step.addBindValue(run.runId);
        if (!exec(step, why))
            return false;
        if (!step.next())
            continue;
        const int index = step.value(0).toInt();
        run.failingStep = step.value(1).toString();
        run.failingReason = step.value(2).toString();
        step.finish();
        // Bound in the order of the placeholders, run_id and then step_index. A step can fail
        // without a missed measurement; its name and reason then stand alone.
        measurement.addBindValue(run.runId);
        measurement.addBindValue(index);
        if (measurement.exec() && measurement.next()) {
            run.failingMeasurement = measurement.value(0).toString();
            run.failingValue = toOptional(measurement.value(1));
            run.low = toOptional(measurement.value(2));
            run.high = toOptional(measurement.value(3));
            run.unit = measurement.value(4).toString();
        }
        measurement.finish();
    }
    *result = found;
    return true;
}

} // namespace

namespace HistoryQueries {

// No condition on kind here: upgrades are listed among the test runs.
bool unitHistory(QSqlDatabase db, const QString &serial, QVector<UnitRun> *result, QString *why)
{
    return runs(db, QStringLiteral("serial = ?"), { serial }, result, why);
}

bool failedRuns(QSqlDatabase db, const QString &serial, const QString &plan, QVector<UnitRun> *result, QString *why)
{
    return runs(db, QStringLiteral("serial = ? AND plan_name = ? AND kind = 'test' AND verdict = 'FAIL'"),
                { serial, plan }, result, why);
}

// Runs are ranked after the filter, so a unit's first run is its first in the period, even when it
// was tried before since. One unit with FAIL then PASS and another with a single PASS give 3 runs,
// 2 units, 1 first pass and 2 final passes: 1 retest, a first pass yield of 0.5 and a final yield
// of 1. A single run has both ranks 1 and so counts for both.
bool yield(QSqlDatabase db, const HistoryFilter &filter, int paretoTop, YieldReport *report, QString *why)
{
    const Where w = where(filter);
    YieldReport r;
    QSqlQuery units(db);
    // Each run ranked from its unit's first and from its unit's last run.
    const QString sql = QStringLiteral(
        "SELECT COUNT(*),"
        " COALESCE(SUM(CASE WHEN first_rank = 1 THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN first_rank = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN last_rank = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END), 0)"
        " FROM (SELECT r.verdict,"
        "  ROW_NUMBER() OVER (PARTITION BY r.serial, r.plan_name ORDER BY r.started_at, r.run_id) AS first_rank,"
        "  ROW_NUMBER() OVER (PARTITION BY r.serial, r.plan_name ORDER BY r.started_at DESC, r.run_id DESC)"
        "   AS last_rank"
        "  FROM runs r WHERE %1) ranked").arg(w.sql);
    // The query gives one row even when no run matches; its sums would be NULL then, which
    // COALESCE turns into 0.
    if (!exec(units, sql, w.values, why) || !units.next()) {
        if (why->isEmpty())
            *why = QStringLiteral("the yield query returned nothing");
        return false;
    }
    r.runs = units.value(0).toInt();
    r.units = units.value(1).toInt();
    r.firstPassUnits = units.value(2).toInt();
    r.finalPassUnits = units.value(3).toInt();
    units.finish();
    r.retests = r.runs - r.units;
    // Without units both yields stay 0 instead of dividing by zero.
    r.firstPassYield = r.units ? double(r.firstPassUnits) / r.units : 0;
    r.finalYield = r.units ? double(r.finalPassUnits) / r.units : 0;
    // Each failed step counts, so one run can add to several names; the shares are of failed
    // steps, not of runs.
    if (!pareto(db,
                QStringLiteral("SELECT s.name, COUNT(*) FROM steps s JOIN runs r ON r.run_id = s.run_id"
                               " WHERE %1 AND s.outcome IN ('FAIL', 'ERROR') GROUP BY s.name").arg(w.sql),
                w.values, paretoTop, &r.failingSteps, why))
        return false;
    if (!pareto(db,
                QStringLiteral("SELECT m.name, COUNT(*) FROM measurements m JOIN runs r ON r.run_id = m.run_id"
                               " WHERE %1 AND m.passed = 0 GROUP BY m.name").arg(w.sql),
                w.values, paretoTop, &r.failingMeasurements, why))
        return false;
    *report = r;
    return true;
}

// The database sums per day and the days are combined here, without reading the single values.
// With shift 4.9 the values 4.9, 5.1 and 5.3 give sum 0.6 and squares 0.2; the mean is 4.9 + 0.6 /
// 3 = 5.1 and the deviation sqrt((0.2 - 0.36 / 3) / 2) = 0.2.
bool capability(QSqlDatabase db, const QString &name, const HistoryFilter &filter, CapabilityReport *report,
                QString *why)
{
    const Where w = where(filter);
    CapabilityReport r;
    r.name = name;
    // Sums are taken about a value near the mean so that the deviation keeps
    // its digits however far from zero the values are.
    QSqlQuery shiftQuery(db);
    // Any stored value of this name will do, even one outside the filter: shift affects the
    // rounding, not the formula's result.
    if (!exec(shiftQuery, QStringLiteral("SELECT value FROM measurements WHERE name = ? AND value IS NOT NULL LIMIT 1"),
              { name }, why))
        return false;
    const double shift = shiftQuery.next() ? shiftQuery.value(0).toDouble() : 0;
    shiftQuery.finish();
    // Follows the placeholders in the text: three shifts in the select list, then the name, then
    // the filter.
    QVariantList values { shift, shift, shift, name };
    values += w.values;
    QSqlQuery days(db);
    if (!exec(days,
              QStringLiteral("SELECT SUBSTR(r.started_at, 1, 10) AS day, COUNT(*), SUM(m.value - ?),"
                             " SUM((m.value - ?) * (m.value - ?)), MIN(m.value), MAX(m.value), MAX(m.low), MAX(m.high),"
                             " MAX(m.unit)"
                             " FROM measurements m JOIN runs r ON r.run_id = m.run_id"
                             " WHERE m.name = ? AND m.value IS NOT NULL AND %1 GROUP BY day ORDER BY day")
                  .arg(w.sql),
              values, why))
        return false;
    double sum = 0;
    double squares = 0;
    while (days.next()) {
        DayMean day;
        day.day = QDate::fromString(days.value(0).toString(), Qt::ISODate);
        day.count = days.value(1).toInt();
        const double daySum = days.value(2).toDouble();
        day.mean = shift + daySum / day.count;
        const double dayMin = days.value(4).toDouble();
        const double dayMax = days.value(5).toDouble();
        // r.count is still 0 on the first day, which takes that day's extremes as they are. It
        // must be raised after these two lines, or the initial 0 would join the comparison.
        r.min = r.count ? std::min(r.min, dayMin) : dayMin;
        r.max = r.count ? std::max(r.max, dayMax) : dayMax;
        r.count += day.count;
        sum += daySum;
        squares += days.value(3).toDouble();
        // The latest day's limits are the plan's now.
        r.low = toOptional(days.value(6));
        r.high = toOptional(days.value(7));
        r.unit = days.value(8).toString();
        r.days.append(day);
    }
    if (r.count > 0)
        r.mean = shift + sum / r.count;
    // Rounding can leave the difference just below 0 when the values are nearly equal; max() keeps
    // the root from becoming NaN.
    if (r.count > 1)
        r.sd = std::sqrt(std::max(0.0, (squares - sum * sum / r.count) / (r.count - 1)));
    capabilityIndices(&r);
    if (r.days.size() > 1) {
        // Least squares of the daily means over the day number.
        const QDate first = r.days.first().day;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        // x counts days from the first one, so days without values keep their gap, and each day
        // weighs the same however many values it has. Means 5.0, 5.1 and 5.3 on days 0, 1 and 3
        // give (3 * 21.0 - 4 * 15.4) / (3 * 10 - 4 * 4) = 1.4 / 14 = 0.1 per day.
        for (const DayMean &day : r.days) {
            const double x = first.daysTo(day.day);
            sx += x;
            sy += day.mean;
            sxx += x * x;
            sxy += x * day.mean;
        }
        const double n = r.days.size();
        const double spread = n * sxx - sx * sx;
        if (spread > 0)
            r.driftPerDay = (n * sxy - sx * sy) / spread;
    }
    *report = r;
    return true;
}

bool values(QSqlDatabase db, const QString &name, const HistoryFilter &filter, QVector<double> *result, QString *why)
{
    const Where w = where(filter);
    QSqlQuery query(db);
    if (!exec(query,
              QStringLiteral("SELECT m.value FROM measurements m JOIN runs r ON r.run_id = m.run_id"
                             " WHERE m.name = ? AND m.value IS NOT NULL AND %1 ORDER BY r.started_at").arg(w.sql),
              QVariantList { name } + w.values, why))
        return false;
    QVector<double> found;
    while (query.next())
        found.append(query.value(0).toDouble());
    *result = found;
    return true;
}

// Clears both indices first, so a report used again keeps no old ones. Limits 4.5 and 5.5 with
// mean 5.1 and deviation 0.2 give Cp = 1 / 1.2 = 0.83; the upper side gives 0.4 / 0.6 = 0.67 and
// the lower 0.6 / 0.6 = 1, so Cpk is 0.67, the nearer limit.
void capabilityIndices(CapabilityReport *r)
{
    r->cp.reset();
    r->cpk.reset();
    if (!r->sd || *r->sd <= 0)
        return;
    const double sd = *r->sd;
    if (r->low && r->high)
        r->cp = (*r->high - *r->low) / (6 * sd);
    std::optional<double> upper, lower;
    if (r->high)
        upper = (*r->high - r->mean) / (3 * sd);
    if (r->low)
        lower = (r->mean - *r->low) / (3 * sd);
    if (upper && lower)
        r->cpk = std::min(*upper, *lower);
    else if (upper)
        r->cpk = upper;
    else if (lower)
        r->cpk = lower;
}

} // namespace HistoryQueries
