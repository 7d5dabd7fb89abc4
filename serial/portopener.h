#pragma once

#include "devicelocks.h"

#include <QString>
#include <QtGlobal>

class QSerialPort;

// Why a module port could not be opened (or, for probeModulePort, would not
// open now).
enum class PortProblem {
    None,
    Missing,      // the path does not exist (or vanished during the open)
    NotSerial,    // a regular file, a directory, or a device that is no tty
    InUse,        // another program holds it
    NoPermission, // the user may not open it
    Other,
};

// The one way a module's serial device is opened, by the window, the
// upgrade's transfer and corvane-cli alike: the module's line
// (setModuleLine), open for reading and writing, then an exclusive
// flock(LOCK_EX | LOCK_NB) on the descriptor, as picocom and tio take it, so
// that none of them (nor another instance of this tool, nor root) reads the
// module's answers while we hold the port. On failure the port is closed and
// *error says why in plain words, naming the holder when one is found
// ("/dev/ttyUSB0 is in use by picocom (pid 4242)"), through the "MainWindow"
// translation context. A device opened through another name (a link) is
// also locked under its own name (DeviceLockFile), as minicom and cu look
// for it; that lock goes with the port's close.
bool openModulePort(QSerialPort &port, const QString &name, qint32 baudRate, QString *error);
bool openModulePort(QSerialPort &port, const QString &name, qint32 baudRate, QString *error,
                    PortProblem *problem);

// Hands the device's exclusive hold from port, about to be closed, to the
// next openModulePort of the same device in this process (the window's port
// to the upgrade's transfer), so that no other program can take the device
// in between. The hold is kept on a duplicate of port's descriptor; the next
// openModulePort of that device takes it over, and one of another device, or
// a failed open, gives it up.
void keepHoldForHandover(QSerialPort &port);

// Whether name looks openable now, without opening it (opening a tty may
// change its modem lines): present, a character device, not locked by anyone
// and accessible. *error as for openModulePort.
PortProblem probeModulePort(const QString &name, QString *error);

// The device path QSerialPort opens for name ("ttyUSB0" -> "/dev/ttyUSB0").
QString modulePortPath(const QString &name);

// Where the identities of serial devices are kept: /dev/serial/by-id, or the
// folder named by CORVANE_SERIAL_BY_ID.
QString modulePortIdentityFolder();

// The /dev/serial/by-id link that leads to the same device as name, or an
// empty string when there is none (pseudo-terminals, built-in ports).
QString modulePortIdentity(const QString &name);

// Who holds the device at path, by the device and not by the name: from
// /proc/locks (flock and POSIX locks on its inode), else from the lock files
// of every convention the peers use (holderFromLockFiles), links followed.
PortHolder findPortHolder(const QString &path);
