#pragma once

#include "cliarguments.h"

#include "history/historyrun.h"

#include <QDateTime>

// An upgrade as the unit history keeps it: one step, the image's name and
// SHA-256 in the place of a plan's, PASS when the module took it, FAIL when
// the transfer failed or the module cancelled it, ERROR otherwise.
HistoryRun upgradeRow(const CliRequest &request, const QDateTime &start, int exitCode, const QString &reason);
