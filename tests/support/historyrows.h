#pragma once

#include "history/historyrun.h"

#include <QSqlDatabase>
#include <QStringList>

// A stored run's rows as text, so two runs compare with their difference
// shown. Without times, the run's start and end and its steps' durations
// are left out (an import reads them from the record's time stamps).
namespace HistoryRows {

enum class Times { Kept, Left };

QString dump(const HistoryRun &run, Times times = Times::Kept);
QStringList runIds(QSqlDatabase db);
int count(QSqlDatabase db, const QString &table);
// Opens the history server at url and empties its tables.
bool clearServer(const QString &url, QString *why);

} // namespace HistoryRows
