#pragma once

#include <QSerialPort>
#include <QString>

// Tells a device that went away from a read that merely failed. A failed
// read alone proves little: a tty can wake its reader with nothing to read,
// and the port then reports a read error although it works on. The device
// is gone when the port says so (ResourceError), when its node has vanished
// (a pulled adapter, a pseudo-terminal whose far end closed), or when reads
// keep failing with nothing read in between while the line shows a hang-up
// or an error.
class PortLoss
{
public:
    static constexpr int ReadErrorsBeforeGivingUp = 3;

    // One error that port reported; true when its device is gone.
    bool gone(const QSerialPort &port, QSerialPort::SerialPortError error);
    // Bytes were read: the failed reads so far were passing ones.
    void readSucceeded() { readErrorsInRow = 0; }
    // Why the device counts as gone, after gone() said so.
    QString reason() const { return why; }

private:
    int readErrorsInRow = 0;
    QString why;
};
