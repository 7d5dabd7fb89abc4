#pragma once

#include "serial/devicelocks.h"
#include "serial/portlink.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class SerialWorker;
class YmodemFileTransmit;

// The session's end of the line, living in the session's worker thread: the
// link, the serial worker that writes blocks and collects received ones, and
// the firmware transfer when one runs on the open link. Reached only through
// queued calls; answers with signals. Nothing here decides what a block
// means.
class SessionLine : public QObject
{
    Q_OBJECT
public:
    struct TransferLimits
    {
        uint32_t periodTicks = 499;
        uint32_t periodLimit = 5;
        uint32_t retryLimit = 999;
    };

    // cancel is owned by the session and outlives this object's use of it.
    explicit SessionLine(const std::atomic<bool> *cancel, QObject *parent = nullptr);
    ~SessionLine() override;

    // Opens name (closing what is open). attempt is handed back with the
    // outcome so that the session can tell a late answer from a current one.
    void open(quint64 attempt, const QString &name, qint32 baudRate);
    void close();
    void write(const QByteArray &block);
    // PortLink::setAnswersExpected on the open link.
    void setAnswersExpected(bool expected);
    // Runs the YMODEM transfer of fileName on the open link. Received bytes
    // go to the transfer, not to received(), until it ends. The receiver's
    // request (a block of nothing but C) that came last, within FreshAskMs,
    // before the transfer began is the transfer's too.
    static constexpr int FreshAskMs = 500;
    void startTransfer(const QString &fileName, const TransferLimits &limits);
    void cancelTransfer();
    // How many blocks have come from the line so far; readable from any
    // thread.
    quint64 blocksRead() const { return blockCount.load(); }

signals:
    // Before opened: the programs that had the device open too as it was
    // opened (a local port), looked for once here so that even the first
    // command knows of them.
    void sharersFound(quint64 attempt, const QList<PortHolder> &sharers);
    void opened(quint64 attempt, const QString &device);
    void openFailed(quint64 attempt, const QString &reason);
    void received(const QByteArray &block);
    // Everything written so far has gone to the device.
    void allWritten();
    void writeFailed(const QString &reason);
    // The device or connection went away; the link is closed.
    void lost(const QString &reason);
    void transferProgress(int percent);
    // status: a YmodemFileTransmit::Status; reason says why it failed, and
    // lossReason is set when the device went away during the transfer.
    void transferEnded(int status, const QString &reason, const QString &lossReason,
                       const QString &fileName, int fileProblem, const QString &fileProblemDetail);

private:
    void transferStatus(int status);
    void pauseReading(bool paused);

    const std::atomic<bool> *cancel;
    PortLink link;
    SerialWorker *worker;
    YmodemFileTransmit *transmitter = nullptr;
    QMetaObject::Connection readingConnection;
    bool transferring = false;
    // When the last block received was the receiver asking.
    QElapsedTimer receiverAskedAt;
    std::atomic<quint64> blockCount { 0 };
};
