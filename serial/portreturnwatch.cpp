#include "portreturnwatch.h"

#include "devicelocks.h"
#include "portopener.h"

#include <QFileInfo>
#include <QTimer>

#include <sys/sysmacros.h>

namespace {

// Pseudo-terminal numbers are handed to every new terminal: a shell may
// have /dev/pts/N now. Unix 98 slaves have majors 136 to 143.
bool numberedPty(const QFileInfo &path, const DeviceNode &node)
{
    return !path.isSymLink() && major(node.info.st_rdev) >= 136 && major(node.info.st_rdev) <= 143;
}

} // namespace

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
    QString path;
    if (!watchedIdentity.isEmpty()) {
        path = QFileInfo(watchedIdentity).canonicalFilePath();
    } else {
        // A link is the same device when the same link name is back (a
        // simulator started again); a built-in port by its path. A link left
        // behind by a program that died points nowhere and does not count.
        const QFileInfo named(modulePortPath(watchedPath));
        const DeviceNode node = DeviceNode::of(named.filePath());
        if (!node.path.isEmpty() && !numberedPty(named, node))
            path = watchedPath;
    }
    if (path.isEmpty())
        return path;
    // A device another program has open now is not ours to take.
    const DeviceNode node = DeviceNode::of(modulePortPath(path));
    if (node.path.isEmpty() || processWithDeviceOpen(DeviceId::of(node.info)) > 0)
        return QString();
    return path;
}

void PortReturnWatch::look()
{
    const QString path = candidate();
    if (!path.isEmpty())
        emit deviceBack(path);
}
