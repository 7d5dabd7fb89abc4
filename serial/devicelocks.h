#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

// Who holds a device. pid 0 and an empty lockFile: nobody found. pid 0 with
// a lockFile: a fresh lock file that names no process (garbage, empty), still
// respected as minicom respects it.
struct PortHolder
{
    qint64 pid = 0;
    QString program;
    QString lockFile;
    bool found() const { return pid > 0 || !lockFile.isEmpty(); }
};
Q_DECLARE_METATYPE(PortHolder)

// The device node a port name leads to (links followed), with its stat; an
// empty path when it does not exist.
struct DeviceNode
{
    QString path;
    struct stat info {};
    static DeviceNode of(const QString &portPath);
};

// What tells a device apart from every other. A real device is its device
// number. A pseudo-terminal slave is not: every set of pseudo-terminals (a
// container's or a namespace's own devpts) numbers its terminals from 0 with
// the same numbers, so it is also the file system it lives on and its inode.
struct DeviceId
{
    quint64 rdev = 0;
    bool byInode = false;
    quint64 fileSystem = 0;
    quint64 inode = 0;

    static DeviceId of(const struct stat &info);
    // Whether what info describes (a stat of a node or of an open
    // descriptor) is this device.
    bool is(const struct stat &info) const;
    bool isPtySlave() const;
};
Q_DECLARE_METATYPE(DeviceId)

// Folders that hold UUCP-style lock files: /var/lock and /run/lock (one when
// the first is a link to the second), or those named, separated by ':', in
// CORVANE_LOCK_DIRS.
QStringList lockFolders();

// The names the peers give a lock on node, all checked: LCK..pts_0 (minicom,
// lockdev, Qt: the path below /dev, '/' as '_'), LCK..0 (cu: the base name)
// and LK.000.136.000 (SVR4: the major of the node's file system, the major
// and minor of the device, three digits each). The first is the one we write.
QStringList deviceLockNames(const DeviceNode &node);

// The holder that lock files name for node: a lock under one of its names
// whose process lives (and, when the file names the program, is still that
// program), or a lock under any other name whose live process has node open
// (a peer that locked a link's name). Stale files (dead process, a reused
// pid, garbage older than StaleGarbageSeconds) are removed as minicom removes
// them; a dead locker's child that still has the device open is named
// instead. aliases: further names that count as the device's own (the link's
// names, when the processes cannot be looked into).
PortHolder holderFromLockFiles(const DeviceNode &node, const QStringList &aliases);

constexpr int StaleGarbageSeconds = 30;

// The pid a lock file's bytes name, in any of the forms peers write: text
// ("%10d\n", or QLockFile's pid, program and host lines) or four binary
// bytes. 0 when none; program, when the file names one, is filled in.
qint64 pidInLockFile(const QByteArray &bytes, QString *program = nullptr);

// What process pid has open of a device: the device itself, only another
// device of the same number (a pseudo-terminal of another set), or neither
// (also when its descriptors cannot be read: gone, another user's).
enum class DeviceOpen { No, Same, SameNumberElsewhere };
DeviceOpen processDeviceOpen(qint64 pid, const DeviceId &device);
// Whether process pid has device open.
bool processHasDeviceOpen(qint64 pid, const DeviceId &device);
// Processes other than this one with device open, from /proc/*/fd as fuser
// finds them, by pid, at most limit of them. The far end of a
// pseudo-terminal (a program holding its master as well, such as the
// simulated module or socat) is the line's other end and is not counted.
QList<PortHolder> processesWithDeviceOpen(const DeviceId &device, int limit = 16);
// The first of them, or 0.
qint64 processWithDeviceOpen(const DeviceId &device);

// The program running as pid, or empty.
QString programOf(qint64 pid);

// Our lock files on a device opened through another name, in the form
// minicom and cu read ("%10d\n", then the program). They go with release()
// or the object.
class DeviceLockFile : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLockFile(QObject *parent = nullptr) : QObject(parent) {}
    ~DeviceLockFile() override { release(); }

    // Writes a lock under each of names in the first lock folder; false, with
    // *holder filled and nothing kept, when a live lock on node is there.
    bool take(const DeviceNode &node, const QStringList &names, PortHolder *holder);
    void release();

private:
    QStringList files;
};
