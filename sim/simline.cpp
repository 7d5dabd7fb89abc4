/*
 * Implements both kinds of serial line behind SimLine: a pseudo-terminal driven through raw file
 * descriptors, and a real port driven through QSerialPort. Input is picked up from the Qt event
 * loop and leaves as received(), while a broken line is announced through lost(). Output goes
 * through write(), which tells its caller nothing about bytes that did not get out. open() has to
 * succeed before either direction works; its failures come back as false with a text in error.
 */
#include "simline.h"
#include "simtrace.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyLine::PtyLine(QObject *parent)
    : SimLine(parent)
{
}

PtyLine::~PtyLine()
{
    // Remove the link only if it still names our pty: someone may have
    // pointed it elsewhere meanwhile.
    if (!linkPath.isEmpty() && QFileInfo(linkPath).isSymLink()
        && QFile::symLinkTarget(linkPath) == QFileInfo(slavePath).absoluteFilePath())
        QFile::remove(linkPath);
    // Both descriptors are -1 until openpty succeeds, so this also cleans up after an open() that
    // failed later, at the link.
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
}

bool PtyLine::open(const QString &link, QString &error)
{
    char name[256] = {};
    termios tio {};
    // Raw mode is set from the start: otherwise the terminal layer would echo bytes and translate
    // line ends, which ruins binary frames.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&masterFd, &slaveFd, name, &tio, nullptr) != 0) {
        error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        masterFd = slaveFd = -1;
        return false;
    }
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    slavePath = QString::fromLocal8Bit(name);

    if (!link.isEmpty()) {
        const QFileInfo info(link);
        if (info.exists() && !info.isSymLink()) {
            error = QStringLiteral("--link: %1 exists and is not a symbolic link; not replaced").arg(link);
            return false;
        }
        // exists() follows the link, so a dangling link passes the test above as not existing; it
        // is still a symbolic link and is replaced here.
        if (info.isSymLink())
            QFile::remove(link);
        if (!QFile::link(slavePath, link)) {
            error = QStringLiteral("--link: cannot create the symbolic link %1").arg(link);
            return false;
        }
        // Set only once the link is ours, because the destructor deletes what linkPath names.
        linkPath = link;
    }

    notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PtyLine::readMaster);
    return true;
}

// Drains the master until it would block, so one notification gives at most one received(),
// however many 4096-byte chunks were read.
void PtyLine::readMaster()
{
    char buffer[4096];
    QByteArray bytes;
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An error counts only if nothing was read in this round; bytes already collected are
        // still delivered below.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && bytes.isEmpty()) {
            // Cannot happen while we hold the slave open; stop rather than spin.
            notifier->setEnabled(false);
            emit lost(QStringLiteral("pty read failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}

// The master does not block, so the kernel may take only part of the bytes. If 6 of 10 are taken,
// the loop goes on at offset 6; if the next write is refused, the last 4 are lost.
void PtyLine::write(const QByteArray &bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The other side's input buffer is full (nobody reads): drop,
            // and say so once rather than at every answer.
            if (!dropping)
                SimTrace::note(QStringLiteral("nobody reads the line: answers are dropped until someone does"));
            dropping = true;
            return;
        }
    }
    // A complete write rearms the note, so the next stall is reported again.
    dropping = false;
}

DeviceLine::DeviceLine(QObject *parent)
    : SimLine(parent), port(new QSerialPort(this))
{
    connect(port, &QSerialPort::readyRead, this, [this] { emit received(port->readAll()); });
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError)
            emit lost(QStringLiteral("serial device lost: %1").arg(port->errorString()));
    });
}

bool DeviceLine::open(const QString &devicePath, qint32 baud, QString &error)
{
    path = devicePath;
    port->setPortName(devicePath);
    if (!port->setBaudRate(baud) || !port->setDataBits(QSerialPort::Data8) || !port->setParity(QSerialPort::NoParity)
        || !port->setStopBits(QSerialPort::OneStop) || !port->setFlowControl(QSerialPort::NoFlowControl)) {
        error = QStringLiteral("cannot set up %1: %2").arg(devicePath, port->errorString());
        return false;
    }
    if (!port->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("cannot open %1: %2").arg(devicePath, port->errorString());
        return false;
    }
    // Settings given before open are applied at open; check the rate held.
    if (port->baudRate() != baud) {
        error = QStringLiteral("%1 does not accept %2 baud").arg(devicePath).arg(baud);
        return false;
    }
    return true;
}

// QSerialPort buffers the bytes and sends them from the event loop, so this does not wait for the
// line.
void DeviceLine::write(const QByteArray &bytes)
{
    port->write(bytes);
}
