/*
 * Relays bytes between a far device and a pseudo-terminal that is reached through a symbolic link.
 * A worker thread polls both ends with the mutex held and sleeps a millisecond between rounds,
 * which is when plugIn(), hold() and pull() take effect. A negative nearMaster means pulled; far
 * bytes are still read then, but dropped, while passed records those written to the near end.
 */
#include "vanishingline.h"

#include "ptypair.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

VanishingLine::VanishingLine(const QString &farDevice, const QString &linkPath) : farPath(farDevice), link(linkPath)
{
}

VanishingLine::~VanishingLine()
{
    // The worker is joined before the descriptors are closed, so it cannot poll or read a number
    // that is no longer its own.
    stopping = true;
    if (worker.joinable())
        worker.join();
    pull();
    if (farFd >= 0)
        ::close(farFd);
}

bool VanishingLine::start()
{
    farFd = openRawDevice(farPath);
    if (farFd < 0)
        return false;
    if (!plugIn())
        return false;
    worker = std::thread([this] { run(); });
    return true;
}

bool VanishingLine::plugIn()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (nearMaster >= 0)
        return true;
    termios tio {};
    // Raw from the start, so the terminal neither echoes nor translates bytes before its user sets
    // a mode.
    cfmakeraw(&tio);
    char name[256] = {};
    int slave = -1;
    if (openpty(&nearMaster, &slave, name, &tio, nullptr) != 0)
        return false;
    // Without a slave of its own the master sees a hang-up until the code
    // under test opens the device: that is how it is told someone listens.
    ::close(slave);
    // With a full terminal write() then returns EAGAIN, and pass() can look at stopping between
    // tries instead of hanging in the call.
    fcntl(nearMaster, F_SETFL, fcntl(nearMaster, F_GETFL) | O_NONBLOCK);
    // A child process that inherited the master would keep the terminal alive after pull() closes
    // it.
    fcntl(nearMaster, F_SETFD, FD_CLOEXEC);
    holding = false;
    QFile::remove(link);
    return QFile::link(QString::fromLocal8Bit(name), link);
}

void VanishingLine::hold()
{
    std::lock_guard<std::mutex> lock(mutex);
    holding = true;
}

void VanishingLine::pull()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (nearMaster < 0)
        return;
    QFile::remove(link);
    ::close(nearMaster);
    nearMaster = -1;
}

QByteArray VanishingLine::delivered() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return passed;
}

void VanishingLine::run()
{
    while (!stopping) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pollfd fds[2] = { { farFd, POLLIN, 0 }, { nearMaster, POLLIN, 0 } };
            // While pulled there is just the far entry to poll. The timeout is zero because
            // waiting here would keep the mutex from the other methods.
            const int count = nearMaster >= 0 ? 2 : 1;
            ::poll(fds, nfds_t(count), 0);
            const bool listened = count == 2 && !(fds[1].revents & POLLHUP);
            if (listened && (fds[1].revents & POLLIN))
                pass(nearMaster, farFd, false);
            if (fds[0].revents & POLLIN)
                pass(farFd, listened && !holding ? nearMaster : -1, true);
        }
        // Outside the lock: a pull or plug-in gets its turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void VanishingLine::pass(int from, int to, bool fromFar)
{
    char buf[4096];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0 || to < 0)
        return;
    ssize_t done = 0;
    // A short write goes on where it ended: if 4 of 10 bytes are taken, done is 4 and the next try
    // offers 6. Should that try fail for good, 4 bytes are added to passed.
    while (done < n && !stopping) {
        const ssize_t w = ::write(to, buf + done, size_t(n - done));
        if (w > 0) {
            done += w;
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd p { to, POLLOUT, 0 };
            ::poll(&p, 1, 5);
        }
    }
    if (fromFar)
        passed.append(buf, int(done));
}
