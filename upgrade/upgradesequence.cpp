/*
 * Two single-shot timers carry the whole state: requestTimer runs while a cancel settles,
 * followUpTimer between request and follow-up, and neither once the sequence has ended or been
 * stopped.
 */
#include "upgradesequence.h"

#include "ymodembytes.h"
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

QByteArray UpgradeSequence::cancel()
{
    return QByteArray(int(YmodemBytes::CancelSize), char(YmodemBytes::CAN));
}

UpgradeSequence::UpgradeSequence(QObject *parent)
    : QObject(parent), requestTimer(new QTimer(this)), followUpTimer(new QTimer(this))
{
    requestTimer->setSingleShot(true);
    connect(requestTimer, &QTimer::timeout, this, &UpgradeSequence::sendRequest);
    followUpTimer->setSingleShot(true);
    connect(followUpTimer, &QTimer::timeout, this, &UpgradeSequence::sendFollowUp);
}

void UpgradeSequence::prepareModule(bool cancelFirst)
{
    // Otherwise a follow-up left from an earlier call could go out while the new cancel settles.
    stop();
    if (cancelFirst) {
        emit sendBlock(cancel());
        requestTimer->start(CancelSettleMs);
        return;
    }
    sendRequest();
}

bool UpgradeSequence::followUpPending() const
{
    return requestTimer->isActive() || followUpTimer->isActive();
}

bool UpgradeSequence::requestSent() const
{
    return followUpTimer->isActive();
}

void UpgradeSequence::receiverAsked()
{
    // While a cancel settles no request has gone out, so a C then answers nothing and is ignored.
    if (!requestSent())
        return;
    followUpTimer->stop();
    emit followUpSent();
}

bool UpgradeSequence::isReceiverAsking(const QByteArray &block)
{
    // An empty block would pass the count, 0 == 0, hence the first test; "CC" passes, "C" with LF
    // does not.
    return !block.isEmpty() && block.count(char(YmodemBytes::C)) == block.size();
}

void UpgradeSequence::stop()
{
    requestTimer->stop();
    followUpTimer->stop();
}

void UpgradeSequence::sendRequest()
{
    emit sendBlock(request());
    // Counted from the request: after a cancel, the follow-up comes 300 + 1000 = 1300 ms after
    // prepareModule().
    followUpTimer->start(FollowUpDelayMs);
}

void UpgradeSequence::sendFollowUp()
{
    emit sendBlock(followUp());
    emit followUpSent();
}
