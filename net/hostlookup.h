#pragma once

#include "cancellabledeadline.h"

#include <QString>

#include <sys/socket.h>

#include <vector>

// One address to connect to, port included.
struct SocketAddress
{
    sockaddr_storage storage {};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// The TCP addresses of HOST:PORT. A numeric address is taken as it is; a
// name is looked up with getaddrinfo in a detached thread of its own that
// shares only a heap object with the waiter, so a resolver that never
// answers holds neither the caller past its deadline nor the process at its
// exit (Qt's host lookups would be waited for there).
class HostLookup
{
public:
    enum Outcome { Found, NotFound, Failed, NoAnswer, Cancelled };

    HostLookup(const QString &host, quint16 port);

    Outcome run(const CancellableDeadline &deadline);
    const std::vector<SocketAddress> &addresses() const { return found; }
    // For Failed: the resolver's own words.
    QString detail() const { return failure; }

private:
    bool takeNumeric();
    Outcome take(int status, int systemError, const std::vector<SocketAddress> &list);

    QString host;
    quint16 port;
    std::vector<SocketAddress> found;
    QString failure;
};
