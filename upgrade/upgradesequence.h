#pragma once

#include <QByteArray>
#include <QObject>

class QTimer;

// Prepares the module for a firmware upgrade: the upgrade request
// (AA 55 04 70 00 00 00 74), then one second later the boot loader's menu
// choice "2" and LF. Both leave through sendBlock, on whatever line the user
// of this class writes to; the transfer itself follows on the same line.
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

    // Sends the request now and the follow-up FollowUpDelayMs later. Calling
    // it again before then sends the request again and restarts the delay.
    void prepareModule();
    bool followUpPending() const;
    // No follow-up goes out (a transfer started, the port closed).
    void stop();

signals:
    void sendBlock(const QByteArray &block);
    // The follow-up has just gone out through sendBlock.
    void followUpSent();

private:
    void sendFollowUp();

    QTimer *followUpTimer;
};
