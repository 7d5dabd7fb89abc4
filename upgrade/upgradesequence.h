#pragma once

#include "ymodemfiletransmit.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The module's firmware upgrade, without any window: the upgrade request
// (AA 55 04 70 00 00 00 74), the boot loader's menu choice "2" and LF one
// second later, then the YMODEM transfer on a port of the transmitter's own.
// The request and the follow-up leave through sendBlock, on whatever line the
// user of this class writes to; before startTransfer that user must close its
// own port on the device.
class UpgradeSequence : public QObject
{
    Q_OBJECT

public:
    static constexpr int FollowUpDelayMs = 1000;

    // AA 55 04 70 00 00 00 74: asks the module to start its boot loader.
    static QByteArray request();
    // 32 0A: the boot loader's menu choice "2" and LF, no carriage return.
    static QByteArray followUp();

    explicit UpgradeSequence(QObject *parent = nullptr);
    ~UpgradeSequence() override;

    // Sends the request now and the follow-up FollowUpDelayMs later. Calling
    // it again before then sends the request again and restarts the delay.
    void prepareModule();
    bool followUpPending() const;

    // Starts the transfer of fileName on portName at baud. Returns false when
    // the port cannot be opened; the outcome of a started transfer comes
    // through transferStatus, after the transmitter's port has been closed.
    bool startTransfer(const QString &fileName, const QString &portName, qint32 baud);
    // Cancels a running transfer (the cancel bytes go out on the line).
    void cancelTransfer();
    // The file of the last transfer, and why it was refused if it was (that
    // transfer then ended with StatusFailed).
    QString fileName() const { return transmitter->fileName(); }
    FirmwareFile::Refusal fileRefusal() const { return transmitter->fileRefusal(); }
    // Why the transfer's port did not open, or that it went away; empty
    // otherwise.
    QString portError() const { return transmitter->portError(); }
    // Why the device went away during the last transfer, if it did (that
    // transfer then ended with StatusFailed); why startTransfer() failed.
    QString portLossReason() const { return transmitter->portLossReason(); }
    QString transferPortError() const { return transmitter->portErrorString(); }

signals:
    void sendBlock(const QByteArray &block);
    // The follow-up has just gone out through sendBlock.
    void followUpSent();
    void transferProgress(int percent);
    // For direct connections only (the type is not a registered meta-type).
    void transferStatus(YmodemFileTransmit::Status status);

private:
    void sendFollowUp();

    QTimer *followUpTimer;
    YmodemFileTransmit *transmitter;
};
