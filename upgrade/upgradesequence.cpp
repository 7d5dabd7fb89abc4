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

UpgradeSequence::UpgradeSequence(QObject *parent) : QObject(parent), followUpTimer(new QTimer(this))
{
    followUpTimer->setSingleShot(true);
    connect(followUpTimer, &QTimer::timeout, this, &UpgradeSequence::sendFollowUp);
}

void UpgradeSequence::prepareModule()
{
    emit sendBlock(request());
    followUpTimer->start(FollowUpDelayMs);
}

bool UpgradeSequence::followUpPending() const
{
    return followUpTimer->isActive();
}

void UpgradeSequence::stop()
{
    followUpTimer->stop();
}

void UpgradeSequence::sendFollowUp()
{
    emit sendBlock(followUp());
    emit followUpSent();
}
