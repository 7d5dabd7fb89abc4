#pragma once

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
// Prepares sql, binds values in order and runs it (forward only).
bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *why);
// A prepared query run again with new values bound.
bool exec(QSqlQuery &query, QString *why);

std::optional<double> toOptional(const QVariant &value);
QVariant fromOptional(const std::optional<double> &value);

} // namespace HistorySql
