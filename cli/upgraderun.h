#pragma once

#include "cliarguments.h"
#include "session/modulesession.h"

#include <QObject>

class CliOutput;

// Upgrades the module's firmware: the upgrade request and one second later
// the follow-up, then the YMODEM transfer, all on the one port the session
// holds from start to end. Progress and outcome are printed; Ctrl+C cancels
// (cancel bytes on the line once the transfer runs).
class UpgradeRun : public QObject
{
    Q_OBJECT
public:
    UpgradeRun(const CliRequest &request, CliOutput &output, QObject *parent = nullptr);

    void start();
    void interrupt();
    bool isFinished() const { return phase == Phase::Done; }
    int exitCode() const { return code; }
    // What went wrong, as printed; empty for a transfer that ended well.
    QString reason() const { return why; }

signals:
    void finished(int exitCode);

private:
    enum class Phase { Idle, Opening, Preparing, Transferring, Done };

    void blockSent(const QByteArray &block);
    void startTransfer();
    void transferStatus(YmodemFileTransmit::Status status);
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    ModuleSession session;
    Phase phase = Phase::Idle;
    int code = 0;
    QString why;
    bool interrupted = false;
};
