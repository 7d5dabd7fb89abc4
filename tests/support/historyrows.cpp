/*
 * Shows stored history to tests as plain text and counts. dump works on a run in memory and needs
 * no database, while runIds and count query a connection that the caller has opened. clearServer
 * opens a connection of its own under a fixed name and closes it again before it returns.
 */
#include "historyrows.h"

#include "history/historydatabase.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

QString optionalText(const std::optional<double> &value)
{
    // 17 significant digits tell any two doubles apart, so 0.1 reads 0.10000000000000001; a
    // missing value reads null and cannot pass for 0.
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("null");
}

} // namespace

namespace HistoryRows {

QString dump(const HistoryRun &r, Times times)
{
    const bool kept = times == Times::Kept;
    // Times left out still take up their two lines, empty, so the lines after them keep their
    // positions.
    QStringList lines { r.runId, HistoryRun::kindName(r.kind), r.serial, r.planName, r.planVersion, r.planSha256,
                        r.station, r.line, r.fixture, r.socket, r.operatorName, r.toolVersion,
                        kept ? HistoryRun::timeText(r.start) : QString(), kept ? HistoryRun::timeText(r.end) : QString(),
                        r.verdict, QString::number(r.attempt), r.recordFile };
    for (const HistoryStep &s : r.steps) {
        lines << QStringLiteral("step %1 %2 %3 %4 %5").arg(s.index).arg(s.name, s.outcome, s.reason).arg(kept ? s.ms : 0);
        for (const HistoryMeasurement &m : s.measurements)
            lines << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7")
                         .arg(m.name, optionalText(m.value), m.unit, optionalText(m.low), optionalText(m.high),
                              m.statistic, m.passed ? QStringLiteral("pass") : QStringLiteral("fail"));
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList runIds(QSqlDatabase db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT run_id FROM runs ORDER BY run_id"));
    QStringList ids;
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

int count(QSqlDatabase db, const QString &table)
{
    QSqlQuery query(db);
    // A table name cannot be a bound value, so it is joined into the statement. -1 marks a failed
    // query, 0 an empty table.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool clearServer(const QString &url, QString *why)
{
    const QString name = QStringLiteral("history-rows-clear");
    if (!HistoryDatabase::openServer(name, url, why))
        return false;
    bool cleared = true;
    {
        // The block ends the query and its database handle before the connection is closed; Qt
        // wants neither left in use by then.
        QSqlQuery query(QSqlDatabase::database(name));
        // From the innermost rows outwards: measurements, then steps, then runs. After one failure
        // the remaining deletes are skipped.
        for (const char *table : { "measurements", "steps", "runs" })
            cleared = cleared && query.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    }
    HistoryDatabase::close(name);
    return cleared;
}

} // namespace HistoryRows
