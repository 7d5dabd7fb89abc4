#include "unfinishedupgrades.h"

#include "net/portname.h"
#include "serial/devicelocks.h"
#include "serial/portopener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/corvane/unfinished-upgrades");
}

// The port, as far as it stays the same module's: its name, and for a
// pseudo-terminal the terminal itself (its number is handed to the next
// terminal once it is gone; the node's change time is when it was made).
QByteArray keyOf(const QString &portName)
{
    QByteArray key = portName.toUtf8();
    if (NetworkPortName::isNetworkName(portName))
        return key;
    const DeviceNode node = DeviceNode::of(modulePortPath(portName));
    const DeviceId id = DeviceId::of(node.info);
    if (!node.path.isEmpty() && id.byInode)
        key += '\n' + QByteArray::number(id.fileSystem) + ':' + QByteArray::number(id.inode) + ':'
            + QByteArray::number(qint64(node.info.st_ctim.tv_sec)) + '.'
            + QByteArray::number(qint64(node.info.st_ctim.tv_nsec));
    return key;
}

// A port name may be long and hold any character: a hash names the file.
QString markOf(const QString &portName)
{
    const QByteArray hash = QCryptographicHash::hash(keyOf(portName), QCryptographicHash::Sha256).toHex();
    return folder() + QLatin1Char('/') + QString::fromLatin1(hash);
}

} // namespace

namespace UnfinishedUpgrades {

void mark(const QString &portName)
{
    QDir().mkpath(folder());
    QFile file(markOf(portName));
    if (file.open(QIODevice::WriteOnly))
        file.write(portName.toUtf8() + '\n');
}

void clear(const QString &portName)
{
    QFile::remove(markOf(portName));
}

bool marked(const QString &portName)
{
    return QFile::exists(markOf(portName));
}

} // namespace UnfinishedUpgrades
