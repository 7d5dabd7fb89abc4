#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listener whose queue is full: one connection waits in it unaccepted, so
// the kernel drops every further SYN and a connect gets no answer at all.
class FullBacklog
{
public:
    FullBacklog()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        valid = ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(listener, 0) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0
            && ::connect(queued, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        port = ntohs(address.sin_port);
    }
    ~FullBacklog()
    {
        ::close(queued);
        ::close(listener);
    }
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;

    bool valid = false;
    quint16 port = 0;

private:
    int listener = -1;
    int queued = -1;
};
