#include "historysql.h"

namespace HistorySql {

QString problem(const QSqlError &error)
{
    return (error.databaseText().isEmpty() ? error.text() : error.databaseText()).simplified();
}

bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *why)
{
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *why = problem(query.lastError());
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    return exec(query, why);
}

bool exec(QSqlQuery &query, QString *why)
{
    if (query.exec())
        return true;
    *why = problem(query.lastError());
    return false;
}

std::optional<double> toOptional(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QVariant fromOptional(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QVariant::Double);
}

} // namespace HistorySql
