#include "portloss.h"

#include "portopener.h"

#include <QFileInfo>

#include <cerrno>
#include <poll.h>

namespace {

// Nothing to read, no hang-up, no error: the line is up and idle.
bool lineQuiet(const QSerialPort &port)
{
    struct pollfd line { int(port.handle()), POLLIN, 0 };
    return line.fd >= 0 && ::poll(&line, 1, 0) == 0;
}

// No hang-up and no error on the line, whether or not bytes wait.
bool lineUp(const QSerialPort &port)
{
    struct pollfd line { int(port.handle()), POLLIN, 0 };
    return line.fd >= 0 && ::poll(&line, 1, 0) >= 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

} // namespace

bool PortLoss::gone(const QSerialPort &port, QSerialPort::SerialPortError error)
{
    // Qt takes a read that would block for a vanished device. With no
    // hang-up on the line, another program that has the device open took
    // the bytes first (and more may have come since: a sharer of a 5 Hz run).
    if (error == QSerialPort::ResourceError && port.errorString() == qt_error_string(EAGAIN) && lineUp(port))
        return false;
    if (error == QSerialPort::ResourceError) {
        readErrorsInRow = 0;
        why = port.errorString();
        return true;
    }
    if (error != QSerialPort::ReadError)
        return false;
    // A hung-up tty reads as empty, so the error text is whatever the last
    // failed call left behind: say what is known instead.
    const QString node = modulePortPath(port.portName());
    if (!QFileInfo::exists(node)) {
        readErrorsInRow = 0;
        why = QStringLiteral("%1 no longer exists").arg(node);
        return true;
    }
    // Woken with nothing to read and no hang-up: another program that has
    // the device open (screen, plain pyserial) took the bytes first, or the
    // tty woke its reader for nothing. Neither is a loss.
    if (lineQuiet(port))
        return false;
    if (++readErrorsInRow >= ReadErrorsBeforeGivingUp) {
        readErrorsInRow = 0;
        why = QStringLiteral("reading keeps failing: %1").arg(port.errorString());
        return true;
    }
    return false;
}
