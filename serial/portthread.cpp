/*
 * Runs a function synchronously in an object's thread.
 */
#include "portthread.h"

#include <QMetaObject>
#include <QThread>

void runInThreadOf(QObject *obj, const std::function<void()> &fn)
{
    QThread *owner = obj->thread();
    // A blocking queued call would deadlock on the calling thread and never return from a stopped
    // one.
    if (owner == QThread::currentThread() || !owner->isRunning()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(obj, fn, Qt::BlockingQueuedConnection);
}
