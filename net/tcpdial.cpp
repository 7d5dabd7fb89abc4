/*
 * Tries the addresses one after another on a non-blocking socket, polling in slices so that
 * cancellation and the deadline are noticed between them. After Connected the descriptor stays
 * open for the caller; every other outcome passes through giveUp(), which closes it.
 */
#include "tcpdial.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

TcpDial::Outcome TcpDial::run(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline)
{
    // The last address decides the outcome: a name with an IPv6 and an IPv4
    // address is refused only when both refuse.
    Outcome outcome = Failed;
    // An empty list falls through as Failed with no detail.
    for (const SocketAddress &address : addresses) {
        outcome = tryOne(address, deadline);
        // NoAnswer ends the run too: the addresses share one deadline, and it is spent.
        if (outcome == Connected || outcome == Cancelled || outcome == NoAnswer)
            return outcome;
    }
    return outcome;
}

TcpDial::Outcome TcpDial::tryOne(const SocketAddress &address, const CancellableDeadline &deadline)
{
    fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return giveUp(Failed, errno);
    if (::connect(fd, address.get(), address.length) == 0)
        return Connected;
    if (errno != EINPROGRESS)
        return giveUp(errno == ECONNREFUSED ? Refused : Failed, errno);
    for (;;) {
        if (deadline.cancelled())
            return giveUp(Cancelled, 0);
        if (deadline.expired())
            return giveUp(NoAnswer, 0);
        pollfd watch {fd, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, deadline.sliceMs());
        // An interrupted poll goes round again, past the cancel and deadline checks.
        if (ready < 0 && errno != EINTR)
            return giveUp(Failed, errno);
        if (ready > 0)
            break;
    }
    // Writable means only that the attempt has finished; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == 0)
        return Connected;
    return giveUp(error == ECONNREFUSED ? Refused : Failed, error);
}

// The caller passes errno by value, so close() cannot overwrite it before it is put into words. An
// error of 0 leaves the detail empty.
TcpDial::Outcome TcpDial::giveUp(Outcome outcome, int error)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    failure = error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
    return outcome;
}
