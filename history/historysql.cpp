/*
 * Runs SQL for the other history code and reports failures in one way: a false return with one
 * line of text in why. The exec() and transaction helpers get that text from problem(), while
 * rollback() drops it.
 */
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

bool prepare(QSqlQuery &query, const QString &sql, QString *why)
{
    if (query.prepare(sql))
        return true;
    *why = problem(query.lastError());
    return false;
}

bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *why)
{
    // Must be set before the query runs; the rows can then only be walked forward.
    query.setForwardOnly(true);
    if (!prepare(query, sql, why))
        return false;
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

namespace {

bool run(QSqlDatabase db, const QString &sql, QString *why)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *why = problem(query.lastError());
    return false;
}

} // namespace

bool begin(QSqlDatabase db, QString *why)
{
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    return run(db, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), why);
}

bool commit(QSqlDatabase db, QString *why)
{
    return run(db, QStringLiteral("COMMIT"), why);
}

void rollback(QSqlDatabase db)
{
    // A failed rollback is not reported, so the error that led to it stays the one the caller
    // sees.
    QString ignored;
    run(db, QStringLiteral("ROLLBACK"), &ignored);
}

std::optional<double> toOptional(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QVariant fromOptional(const std::optional<double> &value)
{
    // A missing number becomes a NULL typed as double, not 0, and toOptional() reads it back as
    // missing.
    return value ? QVariant(*value) : QVariant(QVariant::Double);
}

} // namespace HistorySql
