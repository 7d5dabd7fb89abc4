#pragma once

#include "ptypair.h"
#include "upgrade/ymodemfiletransmit.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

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

// The receiving end of a pseudo-terminal. Every wait keeps the event loop
// (and so a transmitter living in this thread) running.
class FarEnd
{
public:
    bool isValid() const { return pty.isValid(); }
    QString device() const { return pty.devicePath(); }
    void send(const QByteArray &bytes) { pty.write(bytes); }

    // The next count bytes, or fewer if they do not come within timeoutMs.
    QByteArray take(int count, int timeoutMs = 5000);
    // Everything that arrives within ms.
    QByteArray collect(int ms);
    // Keeps reading until cond() holds (or the time is up).
    bool waitFor(const std::function<bool()> &cond, int timeoutMs = 10000);
    // To the transmitter the device is gone.
    void vanish() { pty.closeMaster(); }

private:
    void pump();
    PtyPair pty;
    QByteArray pending;
};

// A transmitter on the near end of a FarEnd, with a folder for its files and
// a log of its signals.
struct TransmitRig
{
    TransmitRig();
    bool ready() const { return dir.isValid() && far.isValid(); }
    // Writes a file into the folder; its path, or empty if that failed.
    QString writeFile(const QString &name, const QByteArray &bytes);
    bool start(const QString &path);
    // Waits for the outcome, then makes sure nothing more happens.
    void finish();

    QTemporaryDir dir;
    FarEnd far;
    YmodemFileTransmit tx;
    TransmitLog log { tx, far.device() };
    QByteArray tail;
    int finalsSeen = 0;
};
