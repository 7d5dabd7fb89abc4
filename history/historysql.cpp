#include "historysql.h"

namespace HistorySql {

QString problem(const QSqlError &error)
{
    QString text = (error.databaseText().isEmpty() ? error.driverText() : error.databaseText()).simplified();
    // libpq ends some messages with an empty detail.
    if (text.endsWith(QLatin1String(" ()")))
        text.chop(3);
    return text.isEmpty() ? error.text().simplified() : text;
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
