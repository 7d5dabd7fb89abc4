// The unit history with 100,000 stored runs of 10 steps, on the local
// SQLite file and on a private PostgreSQL server: a unit's history, today's
// yield with the top-10 Pareto, a capability query over every run, and
// storing one run; medians against the database's own floor (SELECT 1 on
// the same connection), and the size per stored run.
#include "benchsupport.h"

#include "history/historydatabase.h"
#include "history/historyqueries.h"
#include "history/historyservice.h"
#include "history/historytables.h"
#include "postgresserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <cstdio>
#include <memory>

namespace {

// Runs / Days must stay 1000, since generated() spreads the runs of a day by i % 1000.
constexpr int Runs = 100000;
constexpr int Steps = 10;
constexpr int Days = 100;

// Run i: day i / 1000 before today (the newest today), serial of its unit
// (one run in twenty is a retest of the unit before), 10 steps, one in
// fifty steps failing.
struct Generated
{
    QString runId;
    QString serial;
    QString start;
    bool fails[Steps];
    double values[Steps];
};

// Run 0 lies 99 days back and run 99999 today, so a higher index means a later start. The random
// draws come from the caller's generator, so the calls must be made in index order to repeat the
// same values.
Generated generated(int i, const QDateTime &now, QRandomGenerator &random)
{
    Generated g;
    g.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Every twentieth index repeats the unit before it: runs 19 and 20 both give unit 19. The last
    // run, 99999, gives unit 95000.
    const int unit = i - i / 20;
    g.serial = QStringLiteral("SN%1").arg(unit, 7, 10, QLatin1Char('0'));
    // A thousand runs a day, the last thousand between midnight and now.
    const int day = Days - 1 - i * Days / Runs;
    const QDateTime midnight(now.date().addDays(-day), QTime(0, 0), Qt::UTC);
    // Today's runs are squeezed into the time since midnight, so none starts in the future. On an
    // earlier day the run with i % 1000 = 500 starts at 86400000 * 500 / 1000 ms, which is noon.
    const qint64 span = day == 0 ? midnight.msecsTo(now) : 86400000;
    g.start = HistoryRun::timeText(midnight.addMSecs(span * (i % 1000) / 1000));
    for (int s = 0; s < Steps; ++s) {
        g.fails[s] = random.bounded(50) == 0;
        // A passing value stays within 0.2 of 300.0, inside the limits 299.5 to 300.5. A failing
        // one is shifted by 1.0 to at least 300.8, so the value agrees with the stored outcome.
        g.values[s] = 300.0 + (random.generateDouble() - 0.5) * 0.4 + (g.fails[s] ? 1.0 : 0.0);
    }
    return g;
}

// Inserts all runs with their steps and measurements through three statements prepared once, and
// stops at the first error with false. Besides the runs this makes a million step rows and a
// million measurement rows, so they are grouped in transactions instead of being committed one by
// one.
bool fill(QSqlDatabase db, const QDateTime &now)
{
    // The fixed seed repeats the failures and values from one benchmark to the next; only the run
    // ids and times differ.
    QRandomGenerator random(28);
    if (!db.transaction())
        return false;
    QSqlQuery runs(db), steps(db), measurements(db);
    runs.prepare(QStringLiteral(
        "INSERT INTO runs (run_id, kind, serial, plan_name, plan_version, plan_sha256, station, line, fixture, socket,"
        " operator, tool_version, started_at, ended_at, verdict, attempt, record_file, forwarded)"
        " VALUES (?, 'test', ?, 'final', '3', 'ab12cd', ?, 'L1', 'F1', '', 'op', '1.0', ?, ?, ?, 1, ?, 1)"));
    steps.prepare(QStringLiteral("INSERT INTO steps (run_id, step_index, name, outcome, reason, ms) VALUES (?, ?, ?, ?, ?, 150)"));
    measurements.prepare(QStringLiteral(
        "INSERT INTO measurements (run_id, step_index, position, name, value, unit, low, high, statistic, passed)"
        " VALUES (?, ?, 0, ?, ?, 'm', 299.5, 300.5, 'each', ?)"));
    for (int i = 0; i < Runs; ++i) {
        const Generated g = generated(i, now, random);
        bool failed = false;
        for (bool f : g.fails)
            failed = failed || f;
        // Values are bound by position, so these seven calls must keep the order of the question
        // marks in the statement. The start is bound twice because the end time is stored equal to
        // it.
        runs.addBindValue(g.runId);
        runs.addBindValue(g.serial);
        runs.addBindValue(QStringLiteral("ST-%1").arg(i % 4));
        runs.addBindValue(g.start);
        runs.addBindValue(g.start);
        runs.addBindValue(failed ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        runs.addBindValue(QStringLiteral("/records/%1_%2.jsonl").arg(g.serial, g.runId));
        if (!runs.exec())
            return false;
        for (int s = 0; s < Steps; ++s) {
            steps.addBindValue(g.runId);
            steps.addBindValue(s);
            steps.addBindValue(QStringLiteral("step %1").arg(s));
            steps.addBindValue(g.fails[s] ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
            steps.addBindValue(g.fails[s] ? QStringLiteral("m%1 outside 299.5 to 300.5").arg(s) : QString(""));
            measurements.addBindValue(g.runId);
            measurements.addBindValue(s);
            measurements.addBindValue(QStringLiteral("m%1").arg(s));
            measurements.addBindValue(g.values[s]);
            measurements.addBindValue(g.fails[s] ? 0 : 1);
            if (!steps.exec() || !measurements.exec())
                return false;
        }
        // The server takes the rows in batches.
        if (i % 10000 == 9999 && !(db.commit() && db.transaction()))
            return false;
    }
    // The batch commit at run 99999 has already opened another transaction, which this call
    // closes.
    return db.commit();
}

// Passes the round number to the query so that it can vary its input. One failed round ends the
// series with -1, a value no real timing can have, which lets the caller tell failure from a
// result.
template <typename Query>
double medianMs(int times, Query query)
{
    QVector<double> ms;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!query(i))
            return -1;
        ms << clock.nsecsElapsed() / 1e6;
    }
    return median(ms);
}

// A new run id and a serial with the NEW prefix keep these runs apart from the generated SN units,
// so each write is expected to store a new run.
HistoryRun oneRun(int i)
{
    HistoryRun run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.serial = QStringLiteral("NEW%1").arg(i);
    run.planName = QStringLiteral("final");
    run.station = QStringLiteral("ST-0");
    run.start = run.end = QDateTime::currentDateTimeUtc();
    run.verdict = QStringLiteral("PASS");
    for (int s = 0; s < Steps; ++s) {
        HistoryStep step;
        step.index = s;
        step.name = QStringLiteral("step %1").arg(s);
        step.outcome = QStringLiteral("PASS");
        step.measurements.append({ QStringLiteral("m%1").arg(s), 300.0, QStringLiteral("m"), 299.5, 300.5,
                                   QStringLiteral("each"), true });
        run.steps.append(step);
    }
    return run;
}

// The PostgreSQL function counts a table together with its indexes and TOAST data. Returns -1 when
// the query fails.
qint64 serverBytes(QSqlDatabase db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT pg_total_relation_size('runs') + pg_total_relation_size('steps')"
                                   " + pg_total_relation_size('measurements')"))
        || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Fills the database, refreshes its statistics, times the reads, then the writes, and asks for the
// size last. The reads come before the 50 extra runs are stored, so they see just the generated
// data. True means that all four medians met their targets.
bool measure(const QString &kind, QSqlDatabase db, const std::function<qint64()> &bytes)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    if (!fill(db, now)) {
        std::printf("%s: the runs could not be generated: %s\n", qPrintable(kind), qPrintable(db.lastError().text()));
        return false;
    }
    // The query planner needs statistics on the new rows to choose its indexes well. PostgreSQL
    // refuses VACUUM inside a transaction, so this has to follow the final commit in fill().
    QSqlQuery(db).exec(HistoryDatabase::isServer(db) ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"));
    std::printf("%s: %d runs of %d steps generated in %.1f s\n", qPrintable(kind), Runs, Steps, clock.elapsed() / 1000.0);
    QString why;
    const double floor = medianMs(50, [&](int) {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT 1")) && query.next();
    });
    const double unit = medianMs(50, [&](int i) {
        QVector<UnitRun> runs;
        // The step of 1777 spreads the lookups over the units: round 1 asks for SN0001777, round
        // 49 for SN0087073. All of these exist, so an empty history counts as a failure.
        const bool ok = HistoryQueries::unitHistory(db, QStringLiteral("SN%1").arg((i * 1777) % 95000, 7, 10, QLatin1Char('0')), &runs, &why);
        return ok && !runs.isEmpty();
    });
    // The same now that placed the generated runs also bounds this filter, so a midnight passing
    // during the fill does not move the day being queried.
    const QDateTime midnight(now.date(), QTime(0, 0), Qt::UTC);
    int todayUnits = 0;
    const double yield = medianMs(20, [&](int) {
        YieldReport report;
        const bool ok = HistoryQueries::yield(db, HistoryFilter { midnight, now.addSecs(1), {}, {} }, 10, &report, &why);
        todayUnits = report.units;
        return ok;
    });
    int capabilityCount = 0;
    const double capability = medianMs(10, [&](int) {
        CapabilityReport report;
        const bool ok = HistoryQueries::capability(db, QStringLiteral("m3"), HistoryFilter(), &report, &why);
        capabilityCount = report.count;
        return ok;
    });
    // The time includes building the run in oneRun(), and any result other than Stored counts as a
    // failure.
    const double store = medianMs(50, [&](int i) {
        return HistoryTables::write(db, oneRun(i), &why) == HistoryTables::Written::Stored;
    });
    // Failures are caught before the report, as a -1 would otherwise pass the upper-limit checks
    // at the end.
    if (unit < 0 || yield < 0 || capability < 0 || store < 0) {
        std::printf("%s: a query failed: %s\n", qPrintable(kind), qPrintable(why));
        return false;
    }
    std::printf("%s: reference SELECT 1: %.3f ms\n", qPrintable(kind), floor);
    std::printf("%s: unit history: %.2f ms median (%.0f x reference; target <= 100 ms)\n", qPrintable(kind), unit, unit / floor);
    std::printf("%s: today's yield (%d units) with top-10 Pareto: %.2f ms median (%.0f x reference; target <= 100 ms)\n",
                qPrintable(kind), todayUnits, yield, yield / floor);
    std::printf("%s: capability of m3 over %d values: %.2f ms median (%.0f x reference; target <= 100 ms)\n",
                qPrintable(kind), capabilityCount, capability, capability / floor);
    std::printf("%s: storing one run of 10 steps: %.2f ms median (%.0f x reference; target <= 20 ms)\n",
                qPrintable(kind), store, store / floor);
    const qint64 size = bytes();
    // The 50 runs stored by the timing above are in the tables too, so they belong in the divisor.
    std::printf("%s: %.0f bytes per stored run (%lld bytes for %d runs)\n", qPrintable(kind), double(size) / (Runs + 50),
                size, Runs + 50);
    return unit <= 100 && yield <= 100 && capability <= 100 && store <= 20;
}

// The window's view: queries handed to the history's thread while this
// thread's event loop ticks every 5 ms; the longest gap between ticks.
bool eventLoopDuringQueries(const HistorySettings &settings, const QString &kind)
{
    HistoryService history(settings);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    tick.start(5);
    QEventLoop loop;
    QObject context;
    int left = 10;
    bool failed = false;
    for (int i = 0; i < 10; ++i) {
        // The work outlives this loop pass, so its lambda shares ownership of the report.
        auto report = std::make_shared<CapabilityReport>();
        history.query(
            &context,
            [report](QSqlDatabase db, QString *why) {
                YieldReport yield;
                return HistoryQueries::capability(db, QStringLiteral("m3"), HistoryFilter(), report.get(), why)
                       && HistoryQueries::yield(db, HistoryFilter(), 10, &yield, why);
            },
            [&](const QString &why) {
                // A failed query is counted down like a good one, otherwise the loop would never
                // quit. The locals captured by reference stay alive because this function waits in
                // loop.exec() for the last callback.
                failed = failed || !why.isEmpty();
                if (--left == 0)
                    loop.quit();
            });
    }
    // Restarts the gap measurement here, so that the time spent queuing the queries is not taken
    // for a pause of the loop.
    last = clock.elapsed();
    loop.exec();
    std::printf("%s: longest pause of the event loop while 10 capability and whole-history yield queries ran "
                "(%.0f ms in all): %lld ms (target <= 50 ms)\n",
                qPrintable(kind), double(clock.elapsed()), longest);
    return !failed && longest <= 50;
}

// Measures on a named connection, closes it, then lets the history service open the same filled
// file. The event-loop test stands first in the final condition so that it runs even when a query
// target was missed.
bool onSqlite()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("history.sqlite"));
    QString why;
    if (!HistoryDatabase::openLocal(QStringLiteral("local"), file, &why)) {
        std::printf("SQLite: %s\n", qPrintable(why));
        return false;
    }
    const bool met = measure(QStringLiteral("SQLite"), QSqlDatabase::database(QStringLiteral("local")), [&]() {
        // The checkpoint moves the write-ahead log into the main file and truncates the log, so
        // the sum of both sizes does not count pages twice.
        QSqlQuery(QSqlDatabase::database(QStringLiteral("local"))).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
    });
    HistoryDatabase::close(QStringLiteral("local"));
    return eventLoopDuringQueries({ file, QString() }, QStringLiteral("SQLite")) && met;
}

// A machine without a usable server counts as met, so the benchmark can still succeed there; a
// server that fails to start or connect does not.
bool onPostgres()
{
    const QString unavailable = PostgresServer::unavailable();
    if (!unavailable.isEmpty()) {
        std::printf("PostgreSQL: left out: %s\n", qPrintable(unavailable));
        return true;
    }
    PostgresServer server;
    if (!server.create()) {
        std::printf("PostgreSQL: %s\n", qPrintable(server.errorText()));
        return false;
    }
    // The PostgreSQL client library finds the password through this variable, so it must be set
    // before the first connection. It stays set for the connection of the history service later.
    qputenv("PGPASSFILE", QFile::encodeName(server.passFile()));
    QString why;
    if (!HistoryDatabase::openServer(QStringLiteral("server"), server.url(), &why)) {
        std::printf("PostgreSQL: %s\n", qPrintable(why));
        return false;
    }
    const bool met = measure(QStringLiteral("PostgreSQL"), QSqlDatabase::database(QStringLiteral("server")),
                             [&]() { return serverBytes(QSqlDatabase::database(QStringLiteral("server"))); });
    HistoryDatabase::close(QStringLiteral("server"));
    return eventLoopDuringQueries({ QString(), server.url() }, QStringLiteral("PostgreSQL")) && met;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // BENCH_HISTORY=sqlite or postgresql: only that one.
    const QByteArray only = qgetenv("BENCH_HISTORY");
    // Each call stands before && met, so a missed target on SQLite does not skip PostgreSQL. Any
    // other value of the variable, or none, runs both.
    bool met = true;
    if (only != "postgresql")
        met = onSqlite() && met;
    if (only != "sqlite")
        met = onPostgres() && met;
    return met ? 0 : 1;
}
