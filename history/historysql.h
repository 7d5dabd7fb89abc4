#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// Small helpers every history query shares: values bound, never spliced in.
namespace HistorySql {

// What the database said, in one line.
QString problem(const QSqlError &error);
// Prepares sql (a server that does not answer in time fails here already).
bool prepare(QSqlQuery &query, const QString &sql, QString *why);
// Prepares sql, binds values in order and runs it (forward only).
bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *why);
// A prepared query run again with new values bound.
bool exec(QSqlQuery &query, QString *why);

// A writing transaction: on SQLite BEGIN IMMEDIATE, so a second writer
// waits for the lock (busy timeout) instead of failing on its first write.
bool begin(QSqlDatabase db, QString *why);
bool commit(QSqlDatabase db, QString *why);
void rollback(QSqlDatabase db);

std::optional<double> toOptional(const QVariant &value);
QVariant fromOptional(const std::optional<double> &value);

} // namespace HistorySql
