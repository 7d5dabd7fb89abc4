/*
 * Keeps one repeating timer; each tick resolves the stored identity or path to something openable
 * and signals it, until stop is called.
 */
#include "portreturnwatch.h"

#include "portopener.h"

#include <QFileInfo>
#include <QTimer>

PortReturnWatch::PortReturnWatch(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setInterval(PollMs);
    connect(timer, &QTimer::timeout, this, &PortReturnWatch::look);
}

void PortReturnWatch::start(const QString &path, const QString &identity)
{
    watchedPath = path;
    watchedIdentity = identity;
    timer->start();
}

void PortReturnWatch::stop()
{
    timer->stop();
}

bool PortReturnWatch::isWatching() const
{
    return timer->isActive();
}

QString PortReturnWatch::candidate() const
{
    if (!watchedIdentity.isEmpty()) {
        // canonicalFilePath() is empty when the link is missing or dangling, which reads as still
        // away; otherwise it follows the link to the current node, say /dev/ttyUSB1 for an adapter
        // that was ttyUSB0.
        const QString target = QFileInfo(watchedIdentity).canonicalFilePath();
        return target;
    }
    // exists() follows links: a link left behind by a program that died
    // points nowhere and does not count.
    return QFileInfo::exists(modulePortPath(watchedPath)) ? watchedPath : QString();
}

void PortReturnWatch::look()
{
    const QString path = candidate();
    if (!path.isEmpty())
        emit deviceBack(path);
}
