/*
 * One single-shot timer serves both waits, first idle and then reply; probing tells idleOver()
 * which has run out.
 */
#include "linkheartbeat.h"

#include <QTimer>

LinkHeartbeat::LinkHeartbeat(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &LinkHeartbeat::idleOver);
}

void LinkHeartbeat::start()
{
    probing = false;
    timer->start(IdleMs);
}

void LinkHeartbeat::stop()
{
    timer->stop();
    probing = false;
}

void LinkHeartbeat::heard()
{
    // After stop() or silent() neither holds, so a late byte starts nothing.
    if (timer->isActive() || probing)
        start();
}

void LinkHeartbeat::idleOver()
{
    if (probing) {
        probing = false;
        emit silent();
        return;
    }
    // State and timer are set before the emit, so a slot that calls stop() has the last word.
    probing = true;
    timer->start(ReplyMs);
    emit probe();
}
