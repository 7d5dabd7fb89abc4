#pragma once

#include "cliarguments.h"
#include "modulelink.h"
#include "upgrade/upgradesequence.h"

#include <QObject>

class CliOutput;

// Upgrades the module's firmware: the upgrade request and one second later
// the follow-up on the command port, which is then closed, and the YMODEM
// transfer on the transmitter's own port. Progress and outcome are printed;
// Ctrl+C cancels (cancel bytes on the line once the transfer runs).
class UpgradeRun : public QObject
{
    Q_OBJECT
public:
    UpgradeRun(const CliRequest &request, CliOutput &output, QObject *parent = nullptr);

    void start();
    void interrupt();
    bool isFinished() const { return phase == Phase::Done; }
    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

private:
    enum class Phase { Idle, Preparing, Handover, Transferring, Done };

    void sendBlock(const QByteArray &block);
    void startTransfer();
    void transferStatus(YmodemFileTransmit::Status status);
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    ModuleLink link;
    UpgradeSequence sequence;
    Phase phase = Phase::Idle;
    int code = 0;
    bool interrupted = false;
};
