/*
 * Plays the far end of a serial line over a pseudo-terminal whose master never blocks, so reads
 * and writes poll in short steps against a deadline. The constructor opens both sides; a
 * descriptor of -1 marks a side that is closed or was never opened.
 */
#include "ptypair.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios tio {};
    // Raw from the start: no echo and no newline translation may alter the bytes.
    cfmakeraw(&tio);
    if (openpty(&masterFd, &slaveFd, name, &tio, nullptr) != 0) {
        masterFd = slaveFd = -1;
        return;
    }
    slavePath = QString::fromLocal8Bit(name);
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    // Not inherited by programs a test starts: a copy held by a child would
    // keep the line up after closeMaster().
    fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    // The slave descriptor is kept open so that the far end does not see a
    // hang-up between the opens and closes of the code under test.
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slaveFd >= 0)
        ::close(slaveFd);
}

bool PtyPair::write(const QByteArray &bytes)
{
    int done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The line is full or the call was interrupted: wait for room, for at most 10 seconds
            // over the whole write.
            if (timer.elapsed() > 10000)
                return false;
            pollfd p { masterFd, POLLOUT, 0 };
            ::poll(&p, 1, 10);
        }
    }
    return true;
}

QByteArray PtyPair::read(int minBytes, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    char buf[4096];
    // May return more than minBytes, as a read takes what is there, or less after the timeout.
    // With minBytes 0 it returns at once, empty.
    while (out.size() < minBytes && timer.elapsed() < timeoutMs) {
        pollfd p { masterFd, POLLIN, 0 };
        if (::poll(&p, 1, 5) > 0) {
            const ssize_t n = ::read(masterFd, buf, sizeof buf);
            if (n > 0)
                out.append(buf, int(n));
        }
    }
    return out;
}

QByteArray PtyPair::readUntilQuiet(int quietMs, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    char buf[4096];
    // Quiet time runs from the call on, so a silent line gives an empty result after quietMs.
    while (quiet.elapsed() < quietMs && total.elapsed() < timeoutMs) {
        pollfd p { masterFd, POLLIN, 0 };
        if (::poll(&p, 1, 5) > 0) {
            const ssize_t n = ::read(masterFd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, int(n));
                quiet.restart();
            }
        }
    }
    return out;
}

void PtyPair::closeMaster()
{
    if (masterFd >= 0) {
        ::close(masterFd);
        // Makes a second close harmless, as when the destructor follows a test's own call.
        masterFd = -1;
    }
}

void PtyPair::closeSlave()
{
    if (slaveFd >= 0) {
        ::close(slaveFd);
        slaveFd = -1;
    }
}

bool PtyPair::deviceClosed(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // The master reports a hang-up only when no slave descriptor is open, so closeSlave() must
        // come first. Even a timeout of 0 polls once.
        pollfd p { masterFd, POLLIN, 0 };
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLHUP))
            return true;
    } while (timer.elapsed() < timeoutMs);
    return false;
}

int openRawDevice(const QString &device)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal of the test.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios raw {};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
}
