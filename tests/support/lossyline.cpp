/*
 * Joins a device to a new pseudo-terminal and copies bytes both ways in a worker thread, which can
 * take one byte out of the far end's stream. dropOnce() comes first, then start(), and only then
 * is devicePath() filled in. Once the worker runs, the filter's plain fields are its own; the stop
 * flag and the drop count are atomic because both threads use them.
 */
#include "lossyline.h"

#include "ptypair.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

LossyLine::LossyLine(const QString &farDevice) : farPath(farDevice)
{
}

LossyLine::~LossyLine()
{
    // The worker must have ended before the descriptors are closed, since it still polls and reads
    // them. After a failed start() there is no thread to join, only descriptors to close.
    stopping = true;
    if (worker.joinable())
        worker.join();
    for (int fd : { farFd, nearMaster, nearSlave })
        if (fd >= 0)
            ::close(fd);
}

void LossyLine::dropOnce(char after, char victim)
{
    dropping = true;
    afterByte = after;
    victimByte = victim;
}

bool LossyLine::start()
{
    termios tio {};
    cfmakeraw(&tio);
    char name[256] = {};
    if (openpty(&nearMaster, &nearSlave, name, &tio, nullptr) != 0)
        return false;
    // The slave stays open here, so the master sees no hang-up while the
    // code under test closes and reopens the device.
    nearPath = QString::fromLocal8Bit(name);
    farFd = openRawDevice(farPath);
    if (farFd < 0)
        return false;
    // Otherwise a write to a full terminal that nobody reads would block the worker, and the
    // destructor would wait in join() for good.
    fcntl(nearMaster, F_SETFL, fcntl(nearMaster, F_GETFL) | O_NONBLOCK);
    worker = std::thread([this] { run(); });
    return true;
}

void LossyLine::run()
{
    while (!stopping) {
        pollfd fds[2] = { { nearMaster, POLLIN, 0 }, { farFd, POLLIN, 0 } };
        if (::poll(fds, 2, 20) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) && !forward(nearMaster, farFd, false))
            return;
        if ((fds[1].revents & POLLIN) && !forward(farFd, nearMaster, true))
            return;
    }
}

bool LossyLine::forward(int from, int to, bool filtered)
{
    char buf[4096];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    QByteArray bytes(buf, int(n));
    if (filtered && dropping) {
        for (int i = 0; i < bytes.size(); ++i) {
            // armed outlasts a single read, so the two bytes may arrive in separate chunks and
            // need not be neighbours. With after 55 and victim 01, 55 02 01 00 56 goes on as 55 02
            // 00 56. Testing the victim first means that, if both are the same byte, the second
            // one is dropped.
            if (armed && bytes[i] == victimByte) {
                bytes.remove(i, 1);
                armed = dropping = false;
                ++droppedCount;
                break;
            }
            if (bytes[i] == afterByte)
                armed = true;
        }
    }
    int done = 0;
    while (done < bytes.size() && !stopping) {
        const ssize_t w = ::write(to, bytes.constData() + done, size_t(bytes.size() - done));
        if (w > 0) {
            done += int(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // No room yet: wait at most 20 ms, so that the loop soon looks at stopping again.
            pollfd p { to, POLLOUT, 0 };
            ::poll(&p, 1, 20);
        }
    }
    return true;
}
