#pragma once

#include "upgrade/ymodemfiletransmit.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>

// Helpers shared by the YMODEM sender tests.
namespace YmodemTestKit {

// CRC-16/XMODEM in the byte-wise form, independent of the sender's own loop.
quint16 referenceCrc(const QByteArray &data);
// SOH, number, 255 - number, data, CRC high, CRC low.
QByteArray packet(quint8 number, const QByteArray &data);
// How many descriptors of this process refer to the device (symbolic links
// resolved), to see whether a port is still open.
int openDescriptors(const QString &device);

} // namespace YmodemTestKit

// Records what a transmitter signals, in order: "P<percent>" or
// "S<status>"; at each final status also whether the port was still open.
class TransmitLog
{
public:
    TransmitLog(YmodemFileTransmit &tx, const QString &device);
    ~TransmitLog();
    TransmitLog(const TransmitLog &) = delete;
    TransmitLog &operator=(const TransmitLog &) = delete;

    QStringList events;
    int finals = 0;
    bool portOpenAtEnd = false;

private:
    QMetaObject::Connection progress, status;
};
