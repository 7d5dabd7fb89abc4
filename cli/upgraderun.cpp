/*
 * Takes one firmware image through the session, from opening the port to a single exit code. After
 * start() the session's signals drive the phases: opened begins the preparation, the sent
 * follow-up begins the transfer, and the transfer's status ends the run. The phase decides which
 * of these signals still count. Endings meet in finish(), where the first one wins and sets code
 * and reason before finished is emitted.
 */
#include "upgraderun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "portwait.h"

#include <QFileInfo>
#include <QJsonObject>

UpgradeRun::UpgradeRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output)
{
    session.setWaitsForReturn(false);
    PortWait::waitForServer(session, req.portName, req.waitMs, out);
    PortWait::nameSharers(session, out);
    connect(&session, &ModuleSession::opened, this, [this] {
        // Set before prepareUpgrade(), because blockSent() and startTransfer() drop what reaches
        // them in another phase.
        phase = Phase::Preparing;
        session.prepareUpgrade();
    });
    connect(&session, &ModuleSession::openFailed, this,
            [this](const QString &reason) { finish(CliExit::PortNotOpened, reason); });
    connect(&session, &ModuleSession::blockSent, this, &UpgradeRun::blockSent);
    // The transfer follows the follow-up on the same line, in order.
    connect(&session, &ModuleSession::followUpSent, this, &UpgradeRun::startTransfer);
    connect(&session, &ModuleSession::lost, this, [this](const QString &reason) {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away: %2").arg(req.portName, reason));
    });
    connect(&session, &ModuleSession::transferProgress, this, [this](int percent) { out.progress(percent); });
    connect(&session, &ModuleSession::transferStatus, this, &UpgradeRun::transferStatus);
}

void UpgradeRun::start()
{
    phase = Phase::Opening;
    session.open(req.portName, req.baudRate);
}

void UpgradeRun::blockSent(const QByteArray &block)
{
    if (phase != Phase::Preparing)
        return;
    const QString bytes = CliOutput::hex(block);
    // Only the request is recognised by its bytes; another block sent in this phase is named the
    // follow-up.
    const QString meaning = block == UpgradeSequence::request() ? QStringLiteral("upgrade request")
                                                                     : QStringLiteral("upgrade follow-up");
    out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
             QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
}

void UpgradeRun::startTransfer()
{
    if (phase != Phase::Preparing)
        return;
    // The phase moves on only after the session has accepted the transfer, so a refusal ends the
    // run with no transfer to cancel.
    if (!session.startTransfer(req.firmwarePath, req.portName, req.baudRate)) {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away before the transfer").arg(req.portName));
        return;
    }
    phase = Phase::Transferring;
    out.progress(0);
}

void UpgradeRun::transferStatus(YmodemFileTransmit::Status status)
{
    const QString name = QFileInfo(req.firmwarePath).fileName();
    switch (status) {
    // These two report a transfer still under way; the other statuses end the run.
    case YmodemFileTransmit::StatusStart:
    case YmodemFileTransmit::StatusData:
        return;
    case YmodemFileTransmit::StatusDone:
        out.line(QStringLiteral("done"), QStringLiteral("upgrade done: %1 sent").arg(name),
                 QJsonObject { { QStringLiteral("file"), name } });
        finish(CliExit::Success);
        return;
    case YmodemFileTransmit::StatusCancelled:
        // The status is the same whoever cancelled; the flag set in interrupt() tells the
        // operator's cancel from the module's.
        if (interrupted)
            finish(CliExit::OperatorCancelled, QStringLiteral("upgrade cancelled by the operator"));
        else
            finish(CliExit::ModuleCancelled, QStringLiteral("upgrade cancelled by the module"));
        return;
    case YmodemFileTransmit::StatusNoAnswer:
        finish(CliExit::NoAnswer, QStringLiteral("upgrade failed: the module on %1 never asked for the file")
                                      .arg(req.portName));
        return;
    // The causes are tried in order: a lost port, a refused file, a port error, then a plain
    // failure. A lost port thus gives PortLost even if the file has a refusal too.
    case YmodemFileTransmit::StatusFailed: {
        const FirmwareFile::Refusal refusal = session.transferFileRefusal();
        if (!session.transferLossReason().isEmpty())
            finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the transfer: %2")
                                          .arg(req.portName, session.transferLossReason()));
        else if (refusal.problem == FirmwareFile::NotRegular)
            finish(CliExit::UpgradeFailed,
                   QStringLiteral("upgrade failed: '%1' is not a regular file").arg(req.firmwarePath));
        else if (refusal.problem == FirmwareFile::CannotOpen)
            finish(CliExit::UpgradeFailed,
                   QStringLiteral("upgrade failed: cannot use '%1': %2").arg(req.firmwarePath, refusal.detail));
        else if (!session.transferPortError().isEmpty())
            finish(CliExit::PortLost, QStringLiteral("upgrade failed: %1").arg(session.transferPortError()));
        else
            finish(CliExit::UpgradeFailed, QStringLiteral("upgrade of %1 failed").arg(name));
        return;
    }
    }
}

void UpgradeRun::interrupt()
{
    // A running transfer is only asked to stop, and the run ends later with its cancelled status;
    // a second interrupt adds nothing. In the earlier phases there is no transfer to wait for, so
    // the run ends at once. After the end, finish() ignores the call.
    if (phase == Phase::Transferring) {
        if (interrupted)
            return;
        // The transmitter writes the cancel bytes, closes its port and then
        // reports the cancel.
        interrupted = true;
        // The flag is set before this call, so a cancel reported from within it already counts as
        // the operator's.
        session.cancelTransfer();
        return;
    }
    finish(CliExit::OperatorCancelled, QStringLiteral("upgrade cancelled by the operator before the transfer"));
}

void UpgradeRun::finish(int exitCode, const QString &message)
{
    if (phase == Phase::Done)
        return;
    // Set before close(), so that a signal caused by closing finds the run over and cannot replace
    // its code or message.
    phase = Phase::Done;
    code = exitCode;
    why = message;
    session.close();
    if (!message.isEmpty())
        out.error(message);
    emit finished(code);
}
