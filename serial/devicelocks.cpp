#include "devicelocks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Enough for any pid and a program name; a huge or binary file is not read
// further.
constexpr int LockReadLimit = 128;
// A folder or descriptor table is never walked without end.
constexpr int EntryLimit = 65536;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool alive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString executableOf(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

struct LockContent
{
    enum Kind { Missing, Garbage, Pid } kind = Missing;
    qint64 pid = 0;
    QString program;
    qint64 ageSeconds = 0;
};

// The pid as cu, minicom and lockdev write it ("%10d\n"), as Kermit does (four
// binary bytes), or as QLockFile does (pid, program, host on lines of their
// own).
LockContent readLockFile(const QString &path)
{
    LockContent content;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return content;
        struct stat link {};
        content.kind = LockContent::Garbage;
        if (::lstat(encoded(path).constData(), &link) == 0)
            content.ageSeconds = QDateTime::currentSecsSinceEpoch() - link.st_mtime;
        return content;
    }
    struct stat info {};
    char buffer[LockReadLimit + 1] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::read(fd, buffer, LockReadLimit);
    ::close(fd);
    content.kind = LockContent::Garbage;
    content.ageSeconds = QDateTime::currentSecsSinceEpoch() - info.st_mtime;
    if (got <= 0)
        return content;
    content.pid = pidInLockFile(QByteArray(buffer, int(got)), &content.program);
    if (content.pid > 0 && content.pid <= INT_MAX)
        content.kind = LockContent::Pid;
    return content;
}

// A live pid whose program is no longer the one the file names: the pid was
// given to another program after the locker died.
bool pidReused(const LockContent &content)
{
    if (content.program.isEmpty())
        return false;
    const QString comm = programOf(content.pid);
    const QString exe = executableOf(content.pid);
    if (comm.isEmpty() && exe.isEmpty())
        return false; // cannot tell: respect the lock
    // comm is cut to 15 characters.
    return exe != content.program && comm != content.program.left(15);
}

PortHolder holderOf(qint64 pid, const LockContent &content)
{
    QString program = programOf(pid);
    if (program.isEmpty())
        program = content.program;
    return { pid, program, QString() };
}

bool canSeeDescriptors(qint64 pid)
{
    DIR *fds = ::opendir(QByteArray("/proc/" + QByteArray::number(pid) + "/fd").constData());
    if (!fds)
        return false;
    ::closedir(fds);
    return true;
}

// The verdict on a lock under one of the device's own names.
PortHolder judgeOwnName(const QString &file, const DeviceNode &node, bool *stale)
{
    const LockContent content = readLockFile(file);
    *stale = false;
    switch (content.kind) {
    case LockContent::Missing:
        return PortHolder();
    case LockContent::Garbage:
        if (content.ageSeconds <= StaleGarbageSeconds)
            return { 0, QString(), file };
        *stale = true;
        return PortHolder();
    case LockContent::Pid:
        break;
    }
    if (!alive(content.pid)) {
        // A locker that forked and died leaves its child holding the device.
        const qint64 child = processWithDeviceOpen(DeviceId::of(node.info));
        if (child > 0)
            return { child, programOf(child), QString() };
        *stale = true;
        return PortHolder();
    }
    if (pidReused(content)) {
        *stale = true;
        return PortHolder();
    }
    // The same name locks the terminal of that number in every set of
    // pseudo-terminals: a locker holding its own one elsewhere is no holder
    // of ours (nor is its lock stale).
    if (processDeviceOpen(content.pid, DeviceId::of(node.info)) == DeviceOpen::SameNumberElsewhere)
        return PortHolder();
    return holderOf(content.pid, content);
}

QStringList lockEntries(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir)
        return names;
    int seen = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (++seen > EntryLimit)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1String("LCK..")) || name.startsWith(QLatin1String("LK.")))
            names << name;
    }
    ::closedir(dir);
    return names;
}

} // namespace

DeviceNode DeviceNode::of(const QString &portPath)
{
    DeviceNode node;
    const QString target = QFileInfo(portPath).canonicalFilePath();
    if (!target.isEmpty() && ::stat(encoded(target).constData(), &node.info) == 0)
        node.path = target;
    return node;
}

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

QStringList lockFolders()
{
    const QString named = qEnvironmentVariable("CORVANE_LOCK_DIRS");
    const QStringList given = named.isEmpty() ? QStringList { QStringLiteral("/var/lock"), QStringLiteral("/run/lock") }
                                              : named.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList folders;
    for (const QString &folder : given) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        const QString chosen = canonical.isEmpty() ? folder : canonical;
        if (!folders.contains(chosen))
            folders << chosen;
    }
    return folders;
}

QStringList deviceLockNames(const DeviceNode &node)
{
    if (node.path.isEmpty())
        return QStringList();
    QString belowDev = node.path.startsWith(QLatin1String("/dev/")) ? node.path.mid(5) : node.path;
    belowDev.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString svr4 = QStringLiteral("LK.%1.%2.%3")
                                 .arg(major(node.info.st_dev), 3, 10, QLatin1Char('0'))
                                 .arg(major(node.info.st_rdev), 3, 10, QLatin1Char('0'))
                                 .arg(minor(node.info.st_rdev), 3, 10, QLatin1Char('0'));
    QStringList names { QStringLiteral("LCK..") + belowDev, QStringLiteral("LCK..") + QFileInfo(node.path).fileName(),
                        svr4 };
    names.removeDuplicates();
    return names;
}

PortHolder holderFromLockFiles(const DeviceNode &node, const QStringList &aliases)
{
    const QStringList own = deviceLockNames(node);
    if (own.isEmpty())
        return PortHolder();
    const QStringList folders = lockFolders();
    for (const QString &folder : folders) {
        for (const QString &name : own) {
            const QString file = folder + QLatin1Char('/') + name;
            bool stale = false;
            const PortHolder holder = judgeOwnName(file, node, &stale);
            if (holder.found())
                return holder;
            if (stale)
                ::unlink(encoded(file).constData());
        }
    }
    for (const QString &folder : folders) {
        for (const QString &name : lockEntries(folder)) {
            if (own.contains(name))
                continue;
            const LockContent content = readLockFile(folder + QLatin1Char('/') + name);
            if (content.kind != LockContent::Pid || !alive(content.pid) || pidReused(content))
                continue;
            if (processHasDeviceOpen(content.pid, DeviceId::of(node.info))
                    || (aliases.contains(name) && !canSeeDescriptors(content.pid)))
                return holderOf(content.pid, content);
        }
    }
    return PortHolder();
}

DeviceOpen processDeviceOpen(qint64 pid, const DeviceId &device)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *fds = ::opendir(folder.constData());
    if (!fds)
        return DeviceOpen::No;
    DeviceOpen found = DeviceOpen::No;
    int seen = 0;
    while (const struct dirent *entry = ::readdir(fds)) {
        if (++seen > EntryLimit)
            break;
        if (entry->d_name[0] == '.')
            continue;
        // Only what lies below /dev is looked at: the link's text comes from
        // the kernel, while a stat of a file on a hung network mount would
        // hang. An entry that vanishes while read simply does not count.
        const QByteArray entryPath = folder + '/' + entry->d_name;
        char target[16] = {};
        if (::readlink(entryPath.constData(), target, sizeof target - 1) < 5 || std::strncmp(target, "/dev/", 5) != 0)
            continue;
        struct stat info {};
        if (::stat(entryPath.constData(), &info) != 0 || !S_ISCHR(info.st_mode) || quint64(info.st_rdev) != device.rdev)
            continue;
        if (device.is(info)) {
            found = DeviceOpen::Same;
            break;
        }
        found = DeviceOpen::SameNumberElsewhere;
    }
    ::closedir(fds);
    return found;
}

bool processHasDeviceOpen(qint64 pid, const DeviceId &device)
{
    return processDeviceOpen(pid, device) == DeviceOpen::Same;
}

namespace {

// Whether pid holds the master of pseudo-terminal index: the far end (the
// simulated module, socat), which is no peer on the device's side.
bool holdsMasterOf(qint64 pid, uint index)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    DIR *fds = ::opendir((folder + "/fd").constData());
    if (!fds)
        return false;
    bool found = false;
    int seen = 0;
    while (const struct dirent *entry = ::readdir(fds)) {
        if (++seen > EntryLimit || found)
            break;
        const QString target = QFile::symLinkTarget(QString::fromLatin1(folder + "/fd/" + entry->d_name));
        if (!target.endsWith(QLatin1String("ptmx")))
            continue;
        QFile info(QString::fromLatin1(folder + "/fdinfo/" + entry->d_name));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.read(4096).split('\n')) {
            if (line.startsWith("tty-index:") && line.mid(10).trimmed().toUInt() == index)
                found = true;
        }
    }
    ::closedir(fds);
    return found;
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool isPtySlaveNumber(dev_t rdev)
{
    return major(rdev) >= 136 && major(rdev) <= 143;
}

} // namespace

DeviceId DeviceId::of(const struct stat &info)
{
    DeviceId id;
    id.rdev = quint64(info.st_rdev);
    id.byInode = isPtySlaveNumber(info.st_rdev);
    if (id.byInode) {
        id.fileSystem = quint64(info.st_dev);
        id.inode = quint64(info.st_ino);
    }
    return id;
}

bool DeviceId::is(const struct stat &info) const
{
    return S_ISCHR(info.st_mode) && quint64(info.st_rdev) == rdev
        && (!byInode || (quint64(info.st_dev) == fileSystem && quint64(info.st_ino) == inode));
}

bool DeviceId::isPtySlave() const
{
    return isPtySlaveNumber(dev_t(rdev));
}

QList<PortHolder> processesWithDeviceOpen(const DeviceId &device, int limit)
{
    QList<PortHolder> found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    const qint64 self = ::getpid();
    const dev_t rdev = dev_t(device.rdev);
    while (const struct dirent *entry = ::readdir(proc)) {
        bool numeric = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&numeric);
        if (!numeric || pid <= 0 || pid == self)
            continue;
        if (processHasDeviceOpen(pid, device)
                && !(device.isPtySlave() && holdsMasterOf(pid, (major(rdev) - 136) * 256 + minor(rdev)))) {
            found << PortHolder { pid, programOf(pid), QString() };
            if (found.size() >= limit)
                break;
        }
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end(), [](const PortHolder &a, const PortHolder &b) { return a.pid < b.pid; });
    return found;
}

qint64 processWithDeviceOpen(const DeviceId &device)
{
    return processesWithDeviceOpen(device, 1).value(0).pid;
}

bool DeviceLockFile::take(const DeviceNode &node, const QStringList &names, PortHolder *holder)
{
    release();
    const QStringList folders = lockFolders();
    if (folders.isEmpty())
        return true;
    const QByteArray content = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n'
            + QFile::encodeName(QCoreApplication::applicationName()) + '\n';
    // Written whole under a name of its own, then linked to the lock's name:
    // no other program, nor another session of this one, ever reads a lock
    // file still empty and takes it for one that names no process.
    const QByteArray temp = encoded(QStringLiteral("%1/LTMP.%2.%3").arg(folders.first()).arg(::getpid())
                                        .arg(quintptr(QThread::currentThreadId())));
    for (const QString &name : names) {
        const QString path = folders.first() + QLatin1Char('/') + name;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0)
                break; // no lock folder we may write: the flock still holds the device
            const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
            ::close(fd);
            const int linked = written ? ::link(temp.constData(), encoded(path).constData()) : -1;
            const int linkErrno = errno;
            ::unlink(temp.constData());
            if (linked == 0) {
                files << path;
                break;
            }
            if (!written || linkErrno != EEXIST)
                break;
            const LockContent there = readLockFile(path);
            // This process's own file under a name both share: another of its
            // sessions holds another device (links named alike, s1/tty and
            // s2/tty); this device's flock is already ours.
            if (there.kind == LockContent::Pid && there.pid == ::getpid())
                break;
            const bool live = there.kind != LockContent::Pid || (alive(there.pid) && !pidReused(there));
            if (live && (there.kind != LockContent::Pid || processHasDeviceOpen(there.pid, DeviceId::of(node.info))
                         || !canSeeDescriptors(there.pid))) {
                *holder = there.kind == LockContent::Pid ? holderOf(there.pid, there) : PortHolder { 0, QString(), path };
                release();
                return false;
            }
            if (live)
                break; // another device's lock under a name both share (minicom's base name of a link)
            ::unlink(encoded(path).constData());
        }
    }
    return true;
}

void DeviceLockFile::release()
{
    // Only while a file is still ours: someone may have judged it stale.
    for (const QString &file : qAsConst(files)) {
        const LockContent content = readLockFile(file);
        if (content.kind == LockContent::Pid && content.pid == ::getpid())
            ::unlink(encoded(file).constData());
    }
    files.clear();
}

qint64 pidInLockFile(const QByteArray &bytes, QString *program)
{
    // Four bytes are a binary pid: a pid never reaches 2^24, so its last byte
    // is 0 and never the newline every text form ends with. Its first bytes
    // may well be digits (pid 12595 is "31\0\0"), so no test on the text.
    if (bytes.size() == 4 && bytes.at(3) != '\n') {
        qint32 binary = 0;
        std::memcpy(&binary, bytes.constData(), sizeof binary);
        return binary;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (program && (lines.size() > 2 || bytes.endsWith('\n')))
        *program = QString::fromLocal8Bit(lines.value(1).trimmed());
    return ok ? pid : 0;
}
