/*
 * Builds the history row of one ended upgrade, shaped like a test run with a single step, from the
 * request, the start time and the exit code.
 */
#include "upgradehistory.h"

#include "cliexit.h"

#include "plan/runinfo.h"

#include <QCoreApplication>
#include <QFileInfo>

HistoryRun upgradeRow(const CliRequest &req, const QDateTime &start, int exitCode, const QString &reason)
{
    HistoryRun run;
    // New on each call, so an upgrade must be turned into a row only once.
    run.runId = RunFacts::newRunId();
    run.kind = HistoryRun::Kind::Upgrade;
    run.serial = req.serial;
    run.planName = QFileInfo(req.firmwarePath).fileName();
    QString why;
    RunFacts::sha256Of(req.firmwarePath, &run.planSha256, &why);
    run.station = req.station.station;
    run.line = req.station.line;
    run.fixture = req.station.fixture;
    run.socket = req.socketName;
    run.operatorName = req.operatorName;
    run.toolVersion = QCoreApplication::applicationVersion();
    run.start = start.toUTC();
    run.end = QDateTime::currentDateTimeUtc();
    switch (exitCode) {
    case CliExit::Success:
        run.verdict = QStringLiteral("PASS");
        break;
    case CliExit::UpgradeFailed:
    case CliExit::ModuleCancelled:
        run.verdict = QStringLiteral("FAIL");
        break;
    // A lost port, a missing answer and the operator's cancel land here.
    default:
        run.verdict = QStringLiteral("ERROR");
        break;
    }
    HistoryStep step;
    step.name = QStringLiteral("upgrade");
    step.outcome = run.verdict;
    step.reason = reason;
    // Start to row end: 2 s give 2000.
    step.ms = start.msecsTo(run.end);
    run.steps.append(step);
    return run;
}
