#pragma once

#include <QByteArray>
#include <QObject>

class QTimer;

// Prepares the module for a firmware upgrade: the upgrade request
// (AA 55 04 70 00 00 00 74), then one second later the boot loader's menu
// choice "2" and LF. Both leave through sendBlock, on whatever line the user
// of this class writes to; the transfer itself follows on the same line.
// When an upgrade on the line may have been left mid-file (its sender killed,
// its line lost), a boot loader may still wait for the rest of that file and
// take the request for data: the YMODEM cancel goes first, and the request
// CancelSettleMs after it, once the boot loader is back in normal mode.
class UpgradeSequence : public QObject
{
    Q_OBJECT

public:
    static constexpr int FollowUpDelayMs = 1000;
    static constexpr int CancelSettleMs = 300;

    // AA 55 04 70 00 00 00 74: asks the module to start its boot loader.
    static QByteArray request();
    // 32 0A: the boot loader's menu choice "2" and LF, no carriage return.
    static QByteArray followUp();
    // CAN five times: a YMODEM receiver, mid-file or waiting for a header,
    // ends its transfer (two in a row suffice; the rest are for a line that
    // drops one).
    static QByteArray cancel();

    explicit UpgradeSequence(QObject *parent = nullptr);

    // Sends the request now (after the cancel, when cancelFirst) and the
    // follow-up FollowUpDelayMs after the request. Calling it again before
    // then starts over.
    void prepareModule(bool cancelFirst = false);
    bool followUpPending() const;
    // The request has gone out and the follow-up has not.
    bool requestSent() const;
    // The receiver asks for the file already (one that waits for a header,
    // past any menu): the follow-up is not sent, as it would only be noise
    // in front of the header, and followUpSent comes now, so that the
    // transfer answers this request.
    void receiverAsked();
    // Whether block is the receiver asking for the file: nothing but C.
    static bool isReceiverAsking(const QByteArray &block);
    // No follow-up goes out (a transfer started, the port closed).
    void stop();

signals:
    void sendBlock(const QByteArray &block);
    // The follow-up has just gone out through sendBlock, or is not needed
    // (receiverAsked): the transfer may start.
    void followUpSent();

private:
    void sendRequest();
    void sendFollowUp();

    QTimer *requestTimer;
    QTimer *followUpTimer;
};
