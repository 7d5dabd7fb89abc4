#pragma once

#include "historyrun.h"

#include <QSqlDatabase>
#include <QStringList>

// Rebuilds history rows from the audit copy, the OCP JSONL records: each
// record gives the rows its run's sinks wrote. A record without a run id
// (written before runs had one) gets one made from its bytes, so importing
// it twice still adds it once.
namespace HistoryImport {

// One record file to a run; false with why when it is damaged (a line that
// is not JSON, no run start, not an OCP record).
bool readRecord(const QString &path, HistoryRun *run, QString *why);

struct Summary
{
    int imported = 0;
    int alreadyThere = 0;
    QStringList damaged; // "FILE: why"
    QString failure;     // the database could not be written: the import stopped
};

// Every *.jsonl file in folder (not its subfolders), in name order.
Summary importFolder(QSqlDatabase db, const QString &folder);

} // namespace HistoryImport
