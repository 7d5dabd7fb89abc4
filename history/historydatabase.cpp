/*
 * Opens the history databases as named Qt connections, SQLite for the local file and PostgreSQL
 * for the server. openLocal() and openServer() check their input, register the connection and let
 * go of their own handle; finishOpen() then opens it, applies the settings each engine needs and
 * has ensureSchema() bring the tables up to date. When a step fails, the connection is removed
 * again through close(), and the caller gets one message. Qt wants no handle left on a connection
 * when it is removed, which is why handles are reset or scoped so tightly here.
 */
#include "historydatabase.h"

#include "historysql.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <unistd.h>

namespace {

// Below this a write of one run may not fit.
constexpr qint64 MinimumFreeBytes = 64 * 1024;
// Pause between two tries to turn a file to WAL: 2000 ms of BusyTimeoutMs at 50 ms each gives at
// most 40 tries.
constexpr int BusyRetryMs = 50;

// The schema's steps, one per version; each is run once, in order, inside
// the transaction that raises the version. SQL both SQLite and PostgreSQL
// read alike: times as ISO 8601 UTC text, which sorts as time does.
const QStringList &migration(int version)
{
    // A database that has reached a version never runs that version's step again, so a change to
    // an existing entry does not reach it. A schema change is a new list at the end, together with
    // a higher SchemaVersion.
    static const QVector<QStringList> steps = {
        // 1: runs, their steps and their measurements.
        { QStringLiteral("CREATE TABLE IF NOT EXISTS runs ("
                         " run_id TEXT PRIMARY KEY, kind TEXT NOT NULL, serial TEXT NOT NULL,"
                         " plan_name TEXT NOT NULL, plan_version TEXT NOT NULL, plan_sha256 TEXT NOT NULL,"
                         " station TEXT NOT NULL, line TEXT NOT NULL, fixture TEXT NOT NULL, socket TEXT NOT NULL,"
                         " operator TEXT NOT NULL, tool_version TEXT NOT NULL,"
                         " started_at TEXT NOT NULL, ended_at TEXT NOT NULL, verdict TEXT NOT NULL,"
                         " attempt INTEGER NOT NULL, record_file TEXT NOT NULL,"
                         " forwarded INTEGER NOT NULL DEFAULT 0)"),
          QStringLiteral("CREATE TABLE IF NOT EXISTS steps ("
                         " run_id TEXT NOT NULL, step_index INTEGER NOT NULL, name TEXT NOT NULL,"
                         " outcome TEXT NOT NULL, reason TEXT NOT NULL, ms BIGINT NOT NULL,"
                         " PRIMARY KEY (run_id, step_index))"),
          QStringLiteral("CREATE TABLE IF NOT EXISTS measurements ("
                         " run_id TEXT NOT NULL, step_index INTEGER NOT NULL, position INTEGER NOT NULL,"
                         " name TEXT NOT NULL, value DOUBLE PRECISION, unit TEXT NOT NULL,"
                         " low DOUBLE PRECISION, high DOUBLE PRECISION, statistic TEXT NOT NULL,"
                         " passed INTEGER NOT NULL,"
                         " PRIMARY KEY (run_id, step_index, position))"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS runs_serial ON runs (serial, started_at)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS runs_started ON runs (started_at)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS runs_waiting ON runs (started_at) WHERE forwarded = 0"),
          // Reports read these alone, never the tables: a measurement's values
          // with its runs' times and filters.
          QStringLiteral("CREATE INDEX IF NOT EXISTS runs_report ON runs (run_id, kind, started_at, plan_name, station)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS measurements_name ON measurements"
                         " (name, run_id, value, low, high, unit)") },
    };
    // Versions count from 1 and the list from 0, so version 1 reads entry 0. at() needs an entry
    // for each version up to SchemaVersion.
    return steps.at(version - 1);
}

using HistorySql::problem;

// Writes why only on failure, so a message already there survives a statement that succeeds.
bool run(QSqlDatabase &db, const QString &sql, QString *why)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *why = problem(query.lastError());
    return false;
}

// Creates the tables or raises them to SchemaVersion, in one transaction
// that another station or process doing the same at once waits for.
bool ensureSchema(QSqlDatabase &db, QString *why)
{
    const bool server = HistoryDatabase::isServer(db);
    if (!HistorySql::begin(db, why))
        return false;
    // Returns false so that a failing step can end with "return rollback()". The step has set why
    // before, and the rollback is not given why, so the first cause is the one reported.
    auto rollback = [&db]() {
        HistorySql::rollback(db);
        return false;
    };
    // Taken before the version is read, so that two stations cannot both find the old version and
    // both run the steps. PostgreSQL frees this lock by itself when the transaction ends; the
    // number only has to be the same for each station.
    if (server && !run(db, QStringLiteral("SELECT pg_advisory_xact_lock(2028028)"), why))
        return rollback();
    if (!run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), why))
        return rollback();
    QSqlQuery current(db);
    // MAX over an empty table is NULL, which COALESCE turns into 0, so a new database starts at
    // step 1.
    if (!current.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !current.next()) {
        *why = problem(current.lastError());
        return rollback();
    }
    const int version = current.value(0).toInt();
    // Ends the SELECT, so that it is no longer active on the connection while the steps change the
    // schema.
    current.finish();
    // A database at 0 runs step 1 and is then at 1. One already at SchemaVersion, or raised beyond
    // it by a newer tool, skips the loop and is left as it is.
    for (int step = version + 1; step <= HistoryDatabase::SchemaVersion; ++step) {
        for (const QString &sql : migration(step)) {
            if (!run(db, sql, why))
                return rollback();
        }
        // Each step adds a row instead of changing one, which is why the version is read as the
        // MAX.
        QSqlQuery raise(db);
        if (!HistorySql::prepare(raise, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), why))
            return rollback();
        raise.addBindValue(step);
        if (!raise.exec()) {
            *why = problem(raise.lastError());
            return rollback();
        }
    }
    return HistorySql::commit(db, why) || rollback();
}

// Expects name to be registered with its settings and the caller to hold no handle on it, since a
// failure here removes the connection.
bool finishOpen(const QString &name, const QString &where, QString *why)
{
    // The false keeps Qt from opening the connection during the lookup, so that open() below is
    // the one attempt and its error can be reported.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    QString problem;
    if (!db.open())
        problem = HistorySql::problem(db.lastError());
    else if (!HistoryDatabase::isServer(db)) {
        // WAL: readers never wait for the writer, and a run is one short write.
        QSqlQuery wal(db);
        // Turning a new file to WAL needs it alone: another process doing the
        // same at that moment is waited for, as the busy timeout would.
        bool turned = false;
        // Only the pauses are counted, not the time a try itself takes, so the whole wait can be
        // longer than BusyTimeoutMs.
        for (int waited = 0; !turned && waited < HistoryDatabase::BusyTimeoutMs; waited += BusyRetryMs) {
            turned = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && wal.next();
            // Only SQLITE_BUSY (5) and SQLITE_LOCKED (6) go away by waiting.
            const QString code = wal.lastError().nativeErrorCode();
            if (turned || (code != QLatin1String("5") && code != QLatin1String("6")))
                break;
            QThread::msleep(BusyRetryMs);
        }
        if (!turned)
            problem = HistorySql::problem(wal.lastError());
        else if (wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            problem = QStringLiteral("the file cannot be put in WAL mode (it says %1)").arg(wal.value(0).toString());
        wal.finish();
    } else {
        QSqlQuery settings(db);
        // PostgreSQL reads a bare number here as milliseconds: 5 s becomes 5000.
        settings.exec(QStringLiteral("SET statement_timeout = %1").arg(HistoryDatabase::ServerTimeoutS * 1000));
        // The schema's "already exists, skipping" notices are not news.
        settings.exec(QStringLiteral("SET client_min_messages = warning"));
    }
    // A failure shows as text in problem, so the result is not needed: the next test covers the
    // opening, the settings and the schema alike.
    if (problem.isEmpty())
        ensureSchema(db, &problem);
    if (problem.isEmpty())
        return true;
    *why = QStringLiteral("%1: %2").arg(where, problem);
    // This handle must go before close() removes the connection, or Qt warns that it is still in
    // use.
    db = QSqlDatabase();
    HistoryDatabase::close(name);
    return false;
}

} // namespace

namespace HistoryDatabase {

QString defaultLocalFile()
{
    // The generic folder carries no application name, so programs with different names get the
    // same file. On Linux it is usually ~/.local/share.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("corvane/history.sqlite"));
}

bool isServerUrl(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString serverProblem(const QString &text)
{
    if (!isServerUrl(text))
        // Not echoed: it might hold a password.
        return QStringLiteral("the server address must start with postgresql://");
    // Strict mode reports malformed characters instead of quietly repairing them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("the server address is not a valid URL: %1").arg(url.errorString());
    if (!url.password().isEmpty())
        return QStringLiteral("the server address holds a password: put it in ~/.pgpass (or the file PGPASSFILE "
                              "names) or in PGPASSWORD instead");
    // The path begins with a slash: "/history" gives "history", while "/a/b" gives "a/b" and is
    // refused.
    const QString database = url.path().mid(1);
    if (database.isEmpty() || database.contains(QLatin1Char('/')))
        return QStringLiteral("the server address names no database (postgresql://user@host/DATABASE)");
    // openServer() hands on no option but host. Another one, such as sslmode, would be ignored
    // without a word, so it is refused here.
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first != QLatin1String("host"))
            return QStringLiteral("the server address has an option the history does not know: %1").arg(item.first);
    }
    return QString();
}

QString localCause(const QString &file)
{
    // The causes are tried in order and the first that fits is returned. A file that does not
    // exist yet goes straight on to the folder.
    const QFileInfo info(file);
    // access() tells a read-only file system apart also for root.
    if (info.exists() && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
        return QStringLiteral("the file is read-only");
    // A writable file is not enough: in WAL mode SQLite creates its -wal and -shm files beside it.
    if (::access(QFile::encodeName(info.absolutePath()).constData(), W_OK) != 0)
        return QStringLiteral("its folder is read-only");
    const QStorageInfo storage(info.absolutePath());
    if (storage.isValid() && storage.bytesAvailable() < MinimumFreeBytes)
        return QStringLiteral("the disk is full (%1 bytes free)").arg(storage.bytesAvailable());
    return QString();
}

bool openLocal(const QString &name, const QString &file, QString *why)
{
    const QFileInfo info(file);
    // mkpath() also succeeds when the folder is already there. Nothing is registered yet, so this
    // failure has no connection to remove.
    if (!QDir().mkpath(info.absolutePath())) {
        *why = QStringLiteral("%1: its folder cannot be made").arg(file);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    // finishOpen() looks the connection up by name and may remove it, so no handle may be left
    // here.
    db = QSqlDatabase();
    if (finishOpen(name, file, why))
        return true;
    const QString cause = localCause(file);
    if (!cause.isEmpty())
        *why += QStringLiteral(" (%1)").arg(cause);
    return false;
}

bool openServer(const QString &name, const QString &text, QString *why)
{
    const QString problem = serverProblem(text);
    if (!problem.isEmpty()) {
        *why = problem;
        return false;
    }
    const QUrl url(text);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // addDatabase() registers the name even when the driver is missing, so the entry has to be
    // removed again.
    if (!db.isValid()) {
        *why = QStringLiteral("Qt's PostgreSQL driver is not installed (Debian libqt5sql5-psql)");
        db = QSqlDatabase();
        close(name);
        return false;
    }
    // libpq takes a host that begins with a slash as the folder of a Unix socket. When given,
    // ?host= wins over the host in the address.
    const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    db.setHostName(socketFolder.isEmpty() ? url.host() : socketFolder);
    // port() is -1 when the address names none; the driver's default then stays.
    if (url.port() > 0)
        db.setPort(url.port());
    db.setUserName(url.userName());
    db.setDatabaseName(url.path().mid(1));
    // No password is set: libpq takes it from PGPASSWORD or the pgpass file.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(ServerTimeoutS));
    db = QSqlDatabase();
    // Named without user or password.
    const QString where = QStringLiteral("the history server %1")
                              .arg(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString());
    return finishOpen(name, where, why);
}

void close(const QString &name)
{
    {
        // The inner block ends this handle before removeDatabase() runs. Queries and handles the
        // caller still has on the connection must be gone by then too.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool isServer(const QSqlDatabase &db)
{
    // The driver is fixed when the connection is added, so this also works before it is opened.
    return db.driverName() == QLatin1String("QPSQL");
}

int schemaVersion(QSqlDatabase db)
{
    QSqlQuery query(db);
    // A failing query, as when the table does not exist, gives 0 just like an empty table.
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

} // namespace HistoryDatabase
