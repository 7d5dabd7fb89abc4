#pragma once

#include "historyrun.h"

#include <QSqlDatabase>
#include <QStringList>

// The rows of runs, steps and measurements: written in one transaction per
// run, a run id written once (a second write of it changes nothing), every
// value a bound parameter.
namespace HistoryTables {

enum class Written { Stored, AlreadyThere, Failed };

Written write(QSqlDatabase db, const HistoryRun &run, QString *why);
// The run with its steps and measurements; false when it is not there.
bool read(QSqlDatabase db, const QString &runId, HistoryRun *run, QString *why);

// Local file: the runs not yet on the line's server, oldest first.
QStringList waiting(QSqlDatabase db, int most, QString *why);
int waitingCount(QSqlDatabase db, QString *why);
bool markForwarded(QSqlDatabase db, const QString &runId, QString *why);

int runCount(QSqlDatabase db);

} // namespace HistoryTables
