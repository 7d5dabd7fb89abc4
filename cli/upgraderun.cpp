/*
 * Takes the upgrade through its phases: start() opens the link and lets the sequence send its
 * blocks through sendBlock(), the follow-up moves the run to Handover, and once the link's buffer
 * is empty startTransfer() gives the device to the sequence. From then on transferStatus() turns
 * the transfer's outcome into an exit code. The phase decides which signals still count, and every
 * ending goes through finish(), where the first one wins.
 */
#include "upgraderun.h"

#include "cliexit.h"
#include "clioutput.h"

#include "net/portname.h"
#include "serial/portopener.h"

#include <QFileInfo>
#include <QJsonObject>

UpgradeRun::UpgradeRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output)
{
    connect(&sequence, &UpgradeSequence::sendBlock, this, &UpgradeRun::sendBlock);
    // If the follow-up has already left the buffer, no further written() would come, so the
    // transfer starts here; otherwise the written() handler below starts it.
    connect(&sequence, &UpgradeSequence::followUpSent, this, [this] {
        phase = Phase::Handover;
        // The transmitter opens the device itself once the follow-up is out.
        if (link.allWritten())
            startTransfer();
    });
    connect(&link, &ModuleLink::written, this, [this] {
        // The upgrade request also ends in a written(), but the phase is then still Preparing, and
        // starting the transfer at that point would cut off the follow-up.
        if (phase == Phase::Handover)
            startTransfer();
    });
    connect(&link, &ModuleLink::lost, this, [this](const QString &reason) {
        finish(CliExit::PortLost, QStringLiteral("the port %1 went away: %2").arg(req.portName, reason));
    });
    connect(&sequence, &UpgradeSequence::transferProgress, this, [this](int percent) { out.progress(percent); });
    // A direct connection runs transferStatus() inside the emit, so it reads the sequence's
    // refusal and port errors as they stand at that moment.
    connect(&sequence, &UpgradeSequence::transferStatus, this, &UpgradeRun::transferStatus, Qt::DirectConnection);
}

void UpgradeRun::start()
{
    QString error;
    if (!link.open(req.portName, req.baudRate, &error)) {
        finish(CliExit::PortNotOpened, error);
        return;
    }
    phase = Phase::Preparing;
    sequence.prepareModule();
}

void UpgradeRun::sendBlock(const QByteArray &block)
{
    // Once ended, nothing more goes out (a follow-up still pending included).
    if (phase != Phase::Preparing)
        return;
    const QString bytes = CliOutput::hex(block);
    // Any block other than the request is reported as the follow-up.
    const QString meaning = block == UpgradeSequence::request() ? QStringLiteral("upgrade request")
                                                                : QStringLiteral("upgrade follow-up");
    out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
             QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
    link.send(block);
}

void UpgradeRun::startTransfer()
{
    // Two handlers can lead here; after the first call has moved the phase on, a second one does
    // nothing.
    if (phase != Phase::Handover)
        return;
    // The command port must be closed before the sequence opens the device, while the hold bridges
    // the gap between the two.
    link.handOver();
    if (!sequence.startTransfer(req.firmwarePath, req.portName, req.baudRate)) {
        // The request and the follow-up are out: not "nothing was sent".
        const QString reason = sequence.portError();
        // A local port whose device path has vanished counts as lost. A network name has no path
        // to look for, so its failure is always reported as a failed upgrade.
        if (NetworkPortName::isNetworkName(req.portName) || QFileInfo::exists(modulePortPath(req.portName)))
            finish(CliExit::UpgradeFailed, QStringLiteral("upgrade failed: cannot open %1 again for the transfer "
                                                          "after the request and follow-up: %2")
                                               .arg(req.portName, reason));
        else
            finish(CliExit::PortLost, QStringLiteral("the port %1 went away before the transfer: %2")
                                          .arg(req.portName, reason));
        return;
    }
    phase = Phase::Transferring;
    out.progress(0);
}

void UpgradeRun::transferStatus(YmodemFileTransmit::Status status)
{
    const QString name = QFileInfo(req.firmwarePath).fileName();
    switch (status) {
    // Nothing to print or end here; progress arrives through transferProgress.
    case YmodemFileTransmit::StatusStart:
    case YmodemFileTransmit::StatusData:
        return;
    case YmodemFileTransmit::StatusDone:
        out.line(QStringLiteral("done"), QStringLiteral("upgrade done: %1 sent").arg(name),
                 QJsonObject { { QStringLiteral("file"), name } });
        finish(CliExit::Success);
        return;
    case YmodemFileTransmit::StatusCancelled:
        // The status is the same whichever side cancelled; only the flag set in interrupt() tells
        // the operator's cancel from the module's.
        if (interrupted)
            finish(CliExit::OperatorCancelled, QStringLiteral("upgrade cancelled by the operator"));
        else
            finish(CliExit::ModuleCancelled, QStringLiteral("upgrade cancelled by the module"));
        return;
    case YmodemFileTransmit::StatusNoAnswer:
        finish(CliExit::NoAnswer, QStringLiteral("upgrade failed: the module on %1 never asked for the file")
                                      .arg(req.portName));
        return;
    case YmodemFileTransmit::StatusFailed: {
        const FirmwareFile::Refusal refusal = sequence.fileRefusal();
        // Several causes share this status, so the order decides the exit code: a port lost during
        // the transfer comes first, then a refused firmware file, then another port error, and the
        // general failure is left for when none of them is recorded.
        if (!sequence.portLossReason().isEmpty())
            finish(CliExit::PortLost, QStringLiteral("the port %1 went away during the transfer: %2")
                                          .arg(req.portName, sequence.portLossReason()));
        else if (refusal.problem == FirmwareFile::NotRegular)
            finish(CliExit::UpgradeFailed,
                   QStringLiteral("upgrade failed: '%1' is not a regular file").arg(req.firmwarePath));
        else if (refusal.problem == FirmwareFile::CannotOpen)
            finish(CliExit::UpgradeFailed,
                   QStringLiteral("upgrade failed: cannot use '%1': %2").arg(req.firmwarePath, refusal.detail));
        else if (!sequence.portError().isEmpty())
            finish(CliExit::PortLost, QStringLiteral("upgrade failed: %1").arg(sequence.portError()));
        else
            finish(CliExit::UpgradeFailed, QStringLiteral("upgrade of %1 failed").arg(name));
        return;
    }
    }
}

void UpgradeRun::interrupt()
{
    // The run does not end here but when the cancelled status arrives, so a second Ctrl+C in
    // between is ignored. In earlier phases there is no transfer to stop and the run ends at once.
    if (phase == Phase::Transferring) {
        if (interrupted)
            return;
        // The transmitter writes the cancel bytes, closes its port and then
        // reports the cancel.
        interrupted = true;
        sequence.cancelTransfer();
        return;
    }
    finish(CliExit::OperatorCancelled, QStringLiteral("upgrade cancelled by the operator before the transfer"));
}

void UpgradeRun::finish(int exitCode, const QString &message)
{
    if (phase == Phase::Done)
        return;
    // Set before the link is closed and finished() is emitted, so that a signal or call arriving
    // during either finds the run already over.
    phase = Phase::Done;
    code = exitCode;
    link.close();
    if (!message.isEmpty())
        out.error(message);
    emit finished(code);
}
