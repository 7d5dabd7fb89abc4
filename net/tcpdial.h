#pragma once

#include "cancellabledeadline.h"
#include "hostlookup.h"

#include <vector>

// Connects a TCP socket to each address in turn until one takes it, with a
// non-blocking connect whose wait is cut into the deadline's slices: unlike
// QAbstractSocket::waitForConnected it can be cancelled and never outlasts
// the deadline.
class TcpDial
{
public:
    enum Outcome { Connected, Refused, NoAnswer, Failed, Cancelled };

    Outcome run(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline);
    // For Connected: the socket, now the caller's to own.
    int descriptor() const { return fd; }
    // For Failed: the system's words for the last address's failure.
    QString detail() const { return failure; }

private:
    Outcome tryOne(const SocketAddress &address, const CancellableDeadline &deadline);
    Outcome giveUp(Outcome outcome, int error);

    int fd = -1;
    QString failure;
};
