#include "portopener.h"

#include "moduleline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The duplicate descriptor that keeps a handed-over hold, or -1. Set in the
// port's thread before its close, read where the next port opens; the
// handover between them is a blocking call, which orders the two.
std::atomic<int> handoverFd { -1 };

void releaseHandover()
{
    const int fd = handoverFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

// Whether the handed-over hold is on the device described by device.
bool handoverHolds(const struct stat &device)
{
    const int fd = handoverFd.load();
    struct stat held {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == device.st_dev && held.st_ino == device.st_ino;
}

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A lock on the device's inode in /proc/locks: "1: FLOCK ADVISORY WRITE 4242
// 00:1a:3 0 EOF". Waiters ("1: -> FLOCK ...") are not holders.
PortHolder holderFromLocks(const struct stat &device)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return PortHolder();
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        const QList<QByteArray> id = fields.at(5).split(':');
        if (id.size() != 3)
            continue;
        bool okMajor = false, okMinor = false, okInode = false;
        const uint maj = id.at(0).toUInt(&okMajor, 16);
        const uint min = id.at(1).toUInt(&okMinor, 16);
        const qulonglong inode = id.at(2).toULongLong(&okInode);
        if (!okMajor || !okMinor || !okInode || maj != major(device.st_dev) || min != minor(device.st_dev)
                || inode != qulonglong(device.st_ino))
            continue;
        const qint64 pid = fields.at(4).toLongLong();
        if (pid > 0)
            return { pid, programOf(pid), QString() };
    }
    return PortHolder();
}

// QSerialPort's lock file name for a path: "/dev/" dropped, '/' made '_'.
QString qtLockName(const QString &path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// A pseudo-terminal that a program set to exclusive mode (TIOCEXCL) and
// never cleared, having ended while the far end kept the terminal alive:
// nobody holds it, yet every open but root's is refused. Only a
// pseudo-terminal can be so (a device's mode ends with its last close), and
// its open changes no modem line, so it is tried.
bool leftExclusive(const QString &path, const struct stat &device)
{
    if (!DeviceId::of(device).isPtySlave())
        return false;
    const int fd = ::open(encoded(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EBUSY;
}

QString exclusiveText(const QString &path)
{
    return text("%1 被一个已经结束的程序留在了独占模式：没有进程占用它。root 仍能打开它；设置它的程序正常关闭时会清除该模式（或者结束它的另一端，如模拟器）")
        .arg(path);
}

QString inUseText(const QString &path, const PortHolder &holder)
{
    if (holder.pid <= 0 && !holder.lockFile.isEmpty())
        return text("%1 被锁文件 %2 锁住，文件里没有可识别的进程号：若没有程序在用该设备，请删除此文件（%3 秒后视为失效）")
                .arg(path, holder.lockFile)
                .arg(StaleGarbageSeconds);
    if (holder.pid <= 0)
        return text("%1 正被另一个程序占用").arg(path);
    if (holder.program.isEmpty())
        return text("%1 正被进程 %2 占用").arg(path).arg(holder.pid);
    return text("%1 正被 %2 占用（进程号 %3）").arg(path, holder.program).arg(holder.pid);
}

QString ownerAndMode(const struct stat &info)
{
    const struct passwd *user = ::getpwuid(info.st_uid);
    const struct group *group = ::getgrgid(info.st_gid);
    return QStringLiteral("%1:%2 %3")
            .arg(user ? QString::fromLocal8Bit(user->pw_name) : QString::number(info.st_uid),
                 group ? QString::fromLocal8Bit(group->gr_name) : QString::number(info.st_gid))
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// The first folder on the way to path (or to a link's target) that the user
// may not pass through, or empty.
QString blockingFolder(const QString &path)
{
    QStringList ways { QFileInfo(path).absoluteFilePath() };
    const QString target = QFile::symLinkTarget(path);
    if (!target.isEmpty())
        ways << target;
    for (const QString &way : qAsConst(ways)) {
        const QStringList parts = way.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString folder;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            folder += QLatin1Char('/') + parts.at(i);
            if (::access(encoded(folder).constData(), X_OK) != 0 && errno == EACCES)
                return folder;
        }
    }
    return QString();
}

// What would help: passage through a folder, membership of the device's
// group when that group may read and write it, else nothing a group gives.
QString permissionText(const QString &path, const struct stat &device)
{
    const QString folder = blockingFolder(path);
    if (!folder.isEmpty()) {
        struct stat info {};
        ::stat(encoded(folder).constData(), &info);
        return text("没有打开 %1 的权限：文件夹 %2（%3）不允许当前用户进入").arg(path, folder, ownerAndMode(info));
    }
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        const struct group *entry = ::getgrgid(device.st_gid);
        const QString group = entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(device.st_gid);
        return text("没有打开 %1 的权限：请把用户加入 %2 组（sudo adduser $USER %2），然后重新登录").arg(path, group);
    }
    return text("没有打开 %1 的权限：设备为 %2，组成员不能读写，加入哪个组都没有用；请管理员修改设备权限")
            .arg(path, ownerAndMode(device));
}

// What the path is, before anything is opened: None when it is a character
// device.
PortProblem examine(const QString &path, struct stat *device, QString *error)
{
    if (::stat(encoded(path).constData(), device) != 0) {
        if (errno == EACCES) {
            *error = permissionText(path, *device);
            return PortProblem::NoPermission;
        }
        *error = text("%1 不存在").arg(path);
        return PortProblem::Missing;
    }
    if (S_ISCHR(device->st_mode)) {
        // A character device the kernel files under another class than
        // tty (/dev/null, /dev/zero) is no serial port, whoever has it open.
        // Pseudo-terminals have no entry there and pass.
        const QFileInfo kind(QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                 .arg(major(device->st_rdev)).arg(minor(device->st_rdev)));
        if (!kind.exists() || QFileInfo(kind.symLinkTarget()).fileName() == QLatin1String("tty"))
            return PortProblem::None;
        *error = text("%1 不是串口设备").arg(path);
        return PortProblem::NotSerial;
    }
    if (S_ISDIR(device->st_mode))
        *error = text("%1 是目录，不是串口设备").arg(path);
    else if (S_ISREG(device->st_mode))
        *error = text("%1 是普通文件，不是串口设备").arg(path);
    else
        *error = text("%1 不是串口设备").arg(path);
    return PortProblem::NotSerial;
}

bool fail(PortProblem problem, const QString &message, QString *error, PortProblem *out)
{
    if (error)
        *error = message;
    if (out)
        *out = problem;
    return false;
}

// Why QSerialPort refused: never its raw "Permission error while locking the
// device", which only means that someone else holds the port.
PortProblem classifyOpenFailure(const QSerialPort &port, const QString &path, QString *message)
{
    struct stat device {};
    const PortProblem now = examine(path, &device, message);
    if (now != PortProblem::None)
        return now; // gone, or replaced, during the open
    const PortHolder holder = findPortHolder(path);
    if (holder.found()) {
        *message = inUseText(path, holder);
        return PortProblem::InUse;
    }
    if (leftExclusive(path, device)) {
        *message = exclusiveText(path);
        return PortProblem::InUse;
    }
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        *message = text("%1 不存在").arg(path);
        return PortProblem::Missing;
    case QSerialPort::PermissionError:
        if (::access(encoded(path).constData(), R_OK | W_OK) != 0) {
            *message = permissionText(path, device);
            return PortProblem::NoPermission;
        }
        *message = inUseText(path, holder);
        return PortProblem::InUse;
    case QSerialPort::UnsupportedOperationError:
        *message = text("%1 不是串口设备").arg(path);
        return PortProblem::NotSerial;
    default:
        *message = text("无法打开 %1：%2").arg(path, port.errorString());
        return PortProblem::Other;
    }
}

} // namespace

QString modulePortPath(const QString &name)
{
    // As QSerialPort turns a port name into the device it opens.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./"))
            || name.startsWith(QLatin1String("../")))
        return name;
    return QStringLiteral("/dev/") + name;
}

QString modulePortIdentityFolder()
{
    // Tests lay out identities of their own pseudo-terminals here.
    const QString folder = qEnvironmentVariable("CORVANE_SERIAL_BY_ID");
    return folder.isEmpty() ? QStringLiteral("/dev/serial/by-id") : folder;
}

QString modulePortIdentity(const QString &name)
{
    const QString target = QFileInfo(modulePortPath(name)).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    const QDir byId(modulePortIdentityFolder());
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    }
    return QString();
}

PortHolder findPortHolder(const QString &path)
{
    const DeviceNode node = DeviceNode::of(path);
    if (node.path.isEmpty())
        return PortHolder();
    const PortHolder holder = holderFromLocks(node.info);
    if (holder.pid > 0)
        return holder;
    // A peer that locked the link's own name is found by its descriptors;
    // when those cannot be seen, the name alone counts.
    const QStringList aliases { qtLockName(path), QStringLiteral("LCK..") + QFileInfo(path).fileName() };
    return holderFromLockFiles(node, aliases);
}

PortProblem probeModulePort(const QString &name, QString *error)
{
    const QString path = modulePortPath(name);
    QString message = text("没有选择串口");
    struct stat device {};
    PortProblem problem = name.isEmpty() ? PortProblem::Missing : examine(path, &device, &message);
    if (problem == PortProblem::None) {
        const PortHolder holder = findPortHolder(path);
        if (holder.found()) {
            message = inUseText(path, holder);
            problem = PortProblem::InUse;
        } else if (leftExclusive(path, device)) {
            // Waited for like a holder: the far end may end it.
            message = exclusiveText(path);
            problem = PortProblem::InUse;
        } else if (::access(encoded(path).constData(), R_OK | W_OK) != 0) {
            message = permissionText(path, device);
            problem = PortProblem::NoPermission;
        }
    }
    if (error)
        *error = message;
    return problem;
}

bool openModulePort(QSerialPort &port, const QString &name, qint32 baudRate, QString *error)
{
    return openModulePort(port, name, baudRate, error, nullptr);
}

void keepHoldForHandover(QSerialPort &port)
{
    releaseHandover();
    if (!port.isOpen())
        return;
    const int fd = ::fcntl(int(port.handle()), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        handoverFd.store(fd);
}

bool openModulePort(QSerialPort &port, const QString &name, qint32 baudRate, QString *error,
                    PortProblem *problem)
{
    // A handed-over hold lasts only until this open has decided.
    struct HandoverEnd {
        ~HandoverEnd() { releaseHandover(); }
    } handoverEnd;

    if (port.isOpen()) {
        port.clear(QSerialPort::AllDirections);
        port.close();
    }
    setModuleLine(port, name, baudRate);
    port.clearError();
    const QString path = modulePortPath(name);
    QString message;
    if (name.isEmpty())
        return fail(PortProblem::Missing, text("没有选择串口"), error, problem);

    struct stat device {};
    const PortProblem before = examine(path, &device, &message);
    if (before != PortProblem::None)
        return fail(before, message, error, problem);
    const bool handedOver = handoverHolds(device);
    if (!handedOver)
        releaseHandover();
    // A holder already known is not disturbed: opening would set its line
    // (baud rate, raw mode) until we close again.
    const PortHolder known = handedOver ? PortHolder() : findPortHolder(path);
    if (known.found())
        return fail(PortProblem::InUse, inUseText(path, known), error, problem);

    if (!port.open(QIODevice::ReadWrite)) {
        const PortProblem why = classifyOpenFailure(port, path, &message);
        return fail(why, message, error, problem);
    }
    // The handed-over hold gives way just before this port takes its own.
    releaseHandover();
    if (::flock(int(port.handle()), LOCK_EX | LOCK_NB) != 0) {
        const int flockErrno = errno;
        port.close();
        if (flockErrno == EWOULDBLOCK)
            return fail(PortProblem::InUse, inUseText(path, findPortHolder(path)), error, problem);
        return fail(PortProblem::Other,
                    text("无法打开 %1：%2").arg(path, QString::fromLocal8Bit(std::strerror(flockErrno))), error,
                    problem);
    }
    // Opened through a link, the device is locked under its own name too,
    // and under the link's base name, where minicom looks for a link.
    const DeviceNode node = DeviceNode::of(path);
    QStringList lockNames = deviceLockNames(node).mid(0, 1);
    if (!path.startsWith(QLatin1String("/dev/")))
        lockNames << QStringLiteral("LCK..") + QFileInfo(path).fileName();
    lockNames.removeAll(qtLockName(path));
    lockNames.removeDuplicates();
    if (!lockNames.isEmpty()) {
        auto *lock = new DeviceLockFile(&port);
        PortHolder taken;
        if (!lock->take(node, lockNames, &taken)) {
            delete lock;
            port.close();
            return fail(PortProblem::InUse, inUseText(path, taken), error, problem);
        }
        QObject::connect(&port, &QIODevice::aboutToClose, lock, &QObject::deleteLater);
        QObject::connect(&port, &QIODevice::aboutToClose, lock, &DeviceLockFile::release);
    }
    if (problem)
        *problem = PortProblem::None;
    return true;
}
