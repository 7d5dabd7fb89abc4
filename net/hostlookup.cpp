/*
 * Looks up a host's TCP addresses without letting a slow resolver hold the caller past its
 * deadline. run() first tries the host as a literal address on the spot, then leaves the real
 * lookup to a detached thread and waits for it in short slices. Both paths end in take(), which
 * turns getaddrinfo's status into an outcome and fills found or failure.
 */
#include "hostlookup.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <netdb.h>

namespace {
// What the lookup thread hands over. Shared, so that whichever of the two
// sides is left last frees it: a waiter that gave up owes the thread nothing.
struct Answer
{
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int status = 0;
    // errno belongs to the thread that failed, so its value is carried across here.
    int systemError = 0;
    std::vector<SocketAddress> list;
};

// getaddrinfo for TCP, its list copied out; getaddrinfo's status.
int resolve(const std::string &host, const std::string &service, int flags,
            std::vector<SocketAddress> *list, int *systemError)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is given as a port number in text, so no service name is looked up.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo *first = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &first);
    *systemError = status == EAI_SYSTEM ? errno : 0;
    for (const addrinfo *at = first; at; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        list->push_back(address);
    }
    if (first)
        freeaddrinfo(first);
    return status;
}
} // namespace

HostLookup::HostLookup(const QString &host, quint16 port) : host(host), port(port)
{
}

HostLookup::Outcome HostLookup::run(const CancellableDeadline &deadline)
{
    found.clear();
    failure.clear();
    const std::string name = host.toStdString();
    const std::string service = std::to_string(port);
    std::vector<SocketAddress> list;
    int systemError = 0;
    // AI_NUMERICHOST never asks a resolver, so it may run right here.
    const int numeric = resolve(name, service, AI_NUMERICHOST, &list, &systemError);
    // A literal address ends here without a thread; any other status leads on to the full lookup.
    if (numeric == 0)
        return take(numeric, systemError, list);
    if (deadline.cancelled())
        return Cancelled;

    // getaddrinfo cannot be interrupted, so the thread may outlive this call; it holds its own
    // copies of the strings and its own share of the answer.
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer, name, service] {
            std::vector<SocketAddress> addresses;
            int error = 0;
            const int status = resolve(name, service, 0, &addresses, &error);
            // Locked only after the lookup, so the waiter can go on checking its deadline while
            // the resolver is busy.
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->status = status;
            answer->systemError = error;
            answer->list = std::move(addresses);
            answer->done = true;
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error &e) {
        failure = QString::fromLocal8Bit(e.what());
        return Failed;
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    // done is checked first, so an answer already in wins over a deadline that ran out meanwhile.
    while (!answer->done) {
        if (deadline.cancelled())
            return Cancelled;
        if (deadline.expired())
            return NoAnswer;
        answer->ready.wait_for(lock, std::chrono::milliseconds(deadline.sliceMs()));
    }
    return take(answer->status, answer->systemError, answer->list);
}

HostLookup::Outcome HostLookup::take(int status, int systemError, const std::vector<SocketAddress> &list)
{
    switch (status) {
    case 0:
        found = list;
        // Success with no usable address counts as NotFound.
        return found.empty() ? NotFound : Found;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAIL:
        return NotFound;
    case EAI_SYSTEM:
        failure = QString::fromLocal8Bit(std::strerror(systemError));
        return Failed;
    default:
        failure = QString::fromLocal8Bit(gai_strerror(status));
        return Failed;
    }
}
