/*
 * Sends the upgrade request, sends a follow-up block after a delay, and runs the file transfer
 * through a transmitter whose signals it passes on. Blocks leave through sendBlock(), so the owner
 * does the writing.
 */
#include "upgradesequence.h"

#include "protocol/frames.h"

#include <QTimer>

QByteArray UpgradeSequence::request()
{
    return Frames::longFrame(QByteArray::fromHex("70000000"));
}

QByteArray UpgradeSequence::followUp()
{
    return QByteArray("2\n", 2);
}

UpgradeSequence::UpgradeSequence(QObject *parent)
    : QObject(parent), followUpTimer(new QTimer(this)), transmitter(new YmodemFileTransmit)
{
    connect(followUpTimer, &QTimer::timeout, this, &UpgradeSequence::sendFollowUp);
    connect(transmitter, &YmodemFileTransmit::transmitProgress, this,
            &UpgradeSequence::transferProgress);
    // Direct, so the status is passed on in the emitting thread before the transmitter continues.
    connect(transmitter, &YmodemFileTransmit::transmitStatus, this,
            &UpgradeSequence::transferStatus, Qt::DirectConnection);
}

UpgradeSequence::~UpgradeSequence()
{
    // Created without a parent, unlike the timer, so it is deleted here.
    delete transmitter;
}

void UpgradeSequence::prepareModule()
{
    emit sendBlock(request());
    // A second call restarts the delay, so a pending follow-up is postponed, not doubled.
    followUpTimer->start(FollowUpDelayMs);
}

bool UpgradeSequence::followUpPending() const
{
    return followUpTimer->isActive();
}

void UpgradeSequence::sendFollowUp()
{
    // The timer repeats, so without this the follow-up would go out again. Stopping first also
    // makes followUpPending() false for receivers of both signals.
    followUpTimer->stop();
    emit sendBlock(followUp());
    emit followUpSent();
}

bool UpgradeSequence::startTransfer(const QString &fileName, const QString &portName, qint32 baud)
{
    transmitter->setFileName(fileName);
    transmitter->setPortName(portName);
    transmitter->setBaudRate(baud);
    return transmitter->startTransfer();
}

void UpgradeSequence::cancelTransfer()
{
    transmitter->cancelTransfer();
}

void UpgradeSequence::setTransferLimits(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit)
{
    transmitter->setPeriodTicks(periodTicks);
    transmitter->setPeriodLimit(periodLimit);
    transmitter->setRetryLimit(retryLimit);
}
