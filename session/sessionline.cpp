/*
 * Runs the worker-thread end of the session's line. Received bytes take one of two paths: normally
 * readyRead drives the serial worker, whose blocks are counted and passed on, while during a
 * firmware transfer that connection is cut and the transmitter has the link to itself.
 * startTransfer switches to the second path and transferStatus switches back once an ending status
 * arrives. The transferring flag guards the calls that depend on which path is in force. Failures
 * are reported by signal, since callers reach this object through queued calls.
 */
#include "sessionline.h"

#include "net/portname.h"
#include "serial/portopener.h"
#include "serial/serialworker.h"
#include <QCoreApplication>
#include "upgrade/upgradesequence.h"
#include "upgrade/ymodemfiletransmit.h"

SessionLine::SessionLine(const std::atomic<bool> *cancel, QObject *parent)
    : QObject(parent), cancel(cancel), link(this), worker(new SerialWorker(&link, this))
{
    // Lets sharersFound carry its list through a queued connection to the session's thread.
    qRegisterMetaType<QList<PortHolder>>("QList<PortHolder>");
    pauseReading(false);
    connect(&link, &PortLink::wentAway, worker, &SerialWorker::portWentAway);
    // Counted here, as the bytes come, before the session hears of them.
    connect(worker, &SerialWorker::sendResultToGui, this, [this](const QByteArray &block) {
        // An empty block leaves the count and the receiver's request as they were.
        if (block.isEmpty())
            return;
        ++blockCount;
        // Any other block after the request cancels it, so only a request that came last counts.
        if (UpgradeSequence::isReceiverAsking(block))
            receiverAskedAt.start();
        else
            receiverAskedAt.invalidate();
    });
    connect(worker, &SerialWorker::sendResultToGui, this, &SessionLine::received);
    connect(worker, &SerialWorker::portLost, this, &SessionLine::lost);
    connect(worker, &SerialWorker::writeFailed, this, &SessionLine::writeFailed);
    // bytesWritten may come several times for one block; only an empty write buffer means
    // everything has gone.
    connect(&link, &QIODevice::bytesWritten, this, [this] {
        if (link.bytesToWrite() == 0)
            emit allWritten();
    });
}

SessionLine::~SessionLine()
{
    // The transmitter has no parent and works on the link, so it goes before the link closes.
    delete transmitter;
    link.close();
}

void SessionLine::pauseReading(bool paused)
{
    // Dropping the old connection first keeps a repeated unpause from connecting twice, which
    // would collect each arrival twice.
    disconnect(readingConnection);
    if (!paused)
        readingConnection = connect(&link, &QIODevice::readyRead, worker, &SerialWorker::doDataReciveWork);
}

void SessionLine::open(quint64 attempt, const QString &name, qint32 baudRate)
{
    QString error;
    if (link.open(name, baudRate, &error, cancel)) {
        // Only a local port has a device node whose other users can be looked up.
        if (!NetworkPortName::isNetworkName(name)) {
            const DeviceNode node = DeviceNode::of(modulePortPath(name));
            if (!node.path.isEmpty())
                emit sharersFound(attempt, processesWithDeviceOpen(DeviceId::of(node.info)));
        }
        emit opened(attempt, name);
        // Bytes that came with the opening (a network handshake) are
        // collected like any others.
        if (link.bytesAvailable() > 0)
            worker->doDataReciveWork();
        return;
    }
    emit openFailed(attempt, error);
}

void SessionLine::close()
{
    // Ignored while a transfer holds the link; cancelTransfer is the way to end that.
    if (transferring)
        return;
    link.close();
}

void SessionLine::write(const QByteArray &block)
{
    if (!link.isOpen()) {
        emit writeFailed(QCoreApplication::translate("MainWindow", "端口没有打开"));
        return;
    }
    worker->doDataSendWork(block);
}

void SessionLine::setAnswersExpected(bool expected)
{
    link.setAnswersExpected(expected);
}

void SessionLine::startTransfer(const QString &fileName, const TransferLimits &limits)
{
    if (!transmitter) {
        transmitter = new YmodemFileTransmit;
        connect(transmitter, &YmodemFileTransmit::transmitProgress, this, &SessionLine::transferProgress);
        // The status type is not a registered meta-type: taken directly here
        // and passed on as a number.
        connect(transmitter, &YmodemFileTransmit::transmitStatus, this,
                [this](YmodemFileTransmit::Status status) { transferStatus(status); }, Qt::DirectConnection);
    }
    transmitter->setPeriodTicks(limits.periodTicks);
    transmitter->setPeriodLimit(limits.periodLimit);
    transmitter->setRetryLimit(limits.retryLimit);
    transmitter->setFileName(fileName);
    // What the receive window holds is handed on first: it may end with the
    // receiver's C.
    worker->recvDelay();
    const bool asked = receiverAskedAt.isValid() && receiverAskedAt.elapsed() < FreshAskMs;
    receiverAskedAt.invalidate();
    // Set before the start, because a status reported from within startTransferOn reaches
    // transferStatus directly and must be able to clear it.
    transferring = true;
    pauseReading(true);
    transmitter->startTransferOn(&link, asked);
}

void SessionLine::cancelTransfer()
{
    if (transferring)
        transmitter->cancelTransfer();
}

void SessionLine::transferStatus(int status)
{
    // These two report a transfer still running; any other status ends it.
    if (status == YmodemFileTransmit::StatusStart || status == YmodemFileTransmit::StatusData)
        return;
    transferring = false;
    pauseReading(false);
    // What the receiver sent after the transfer ended is the module's again.
    if (link.bytesAvailable() > 0)
        worker->doDataReciveWork();
    const FirmwareFile::Refusal refusal = transmitter->fileRefusal();
    emit transferEnded(status, transmitter->portError(), transmitter->portLossReason(),
                       transmitter->fileName(), int(refusal.problem), refusal.detail);
}
