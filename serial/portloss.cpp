#include "portloss.h"

#include "portopener.h"

#include <QFileInfo>

bool PortLoss::gone(const QSerialPort &port, QSerialPort::SerialPortError error)
{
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
    if (++readErrorsInRow >= ReadErrorsBeforeGivingUp) {
        readErrorsInRow = 0;
        why = QStringLiteral("reading keeps failing: %1").arg(port.errorString());
        return true;
    }
    return false;
}
