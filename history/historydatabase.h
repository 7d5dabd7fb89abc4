#pragma once

#include <QSqlDatabase>
#include <QString>

// The databases a unit history lives in: the station's own SQLite file
// (always written first) and, for a line, its PostgreSQL server. Both hold
// the same tables, created and upgraded by the tool itself: the schema's
// version is in the table schema_version, and a newer schema only adds, so
// a line whose stations run two versions of the tool keeps working.
namespace HistoryDatabase {

constexpr int SchemaVersion = 1;
// How long SQLite waits for another writer before it says "locked".
constexpr int BusyTimeoutMs = 2000;
// How long a server may take to answer a connection or a statement.
constexpr int ServerTimeoutS = 5;

// <generic data folder>/corvane/history.sqlite: one file for the window and
// corvane-cli alike.
QString defaultLocalFile();

// A postgresql:// address the history can use: user, host (or a socket
// folder as ?host=/path), port and database, and no password in it (the
// password comes from ~/.pgpass, PGPASSFILE or PGPASSWORD). Empty when it
// is usable, else why not.
QString serverProblem(const QString &url);
bool isServerUrl(const QString &text);

// Opens a connection named name for the calling thread only and makes sure
// its schema is there. SQLite: WAL mode, a busy timeout, the file's folder
// made. On failure the connection is removed again and why says what is
// wrong, in one line.
bool openLocal(const QString &name, const QString &file, QString *why);
bool openServer(const QString &name, const QString &url, QString *why);
// What SQLite's message leaves out about file: a read-only file or
// folder, a full disk. Appended to it, or empty.
QString localCause(const QString &file);
// Closes and forgets the connection.
void close(const QString &name);

bool isServer(const QSqlDatabase &db);
// The database's schema version, or 0 when it has none.
int schemaVersion(QSqlDatabase db);

} // namespace HistoryDatabase
