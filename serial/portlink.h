#pragma once

#include "portloss.h"

#include <QIODevice>
#include <QSerialPort>
#include <QString>

#include <atomic>

class NetworkPort;

// The line to the module, whatever carries it: a local serial port
// ("/dev/ttyUSB0", "COM3") or a port shared over the network
// ("rfc2217://HOST:PORT", "tcp://HOST:PORT"), chosen by the name at each
// open. Either way 8 data bits, no parity, 1 stop bit, no flow control at
// the baud rate asked for (a raw TCP port keeps the server's settings).
// Lives in one thread; what it carries is read and written as from any
// sequential QIODevice.
class PortLink : public QIODevice
{
    Q_OBJECT
public:
    explicit PortLink(QObject *parent = nullptr);
    ~PortLink() override;

    // Opens name at baudRate (closing first what is open): a local port
    // through openModulePort (held exclusively), a network port through
    // NetworkPort. false with the reason in error, naming the port. cancel,
    // when given, is watched from another thread: once set, a network open
    // gives up at once.
    bool open(const QString &name, qint32 baudRate, QString *error,
              const std::atomic<bool> *cancel = nullptr);
    // Opens the port last named again, with the same baud rate.
    bool reopen(QString *error, const std::atomic<bool> *cancel = nullptr);
    void close() override;
    // Drops what was received and not read, and what waits to be sent.
    void discardBuffers();
    // Before a close for the upgrade's transfer: a local device stays held
    // for the transfer's open (keepHoldForHandover). A network port has no
    // hold to hand over; its server takes one client at a time.
    void keepHoldForTransfer();
    // The far end must answer from now on (NetworkPort::setAnswersExpected);
    // nothing for a local port, whose loss the device itself shows.
    void setAnswersExpected(bool expected);

    QString portName() const { return name; }
    // Why the link last went away (wentAway's reason) while closed since;
    // empty once it opens again, or when it was closed without a loss.
    QString lossReason() const { return lostWhy; }
    qint32 baudRate() const { return baud; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;

signals:
    // The device or the connection went away while open (unplugged, the far
    // end of a pseudo-terminal closed, the server stopped or the network
    // lost). The link closes itself right after; a local device that may
    // still take bytes is open during the signal, for a last write.
    void wentAway(const QString &reason);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void serialError(QSerialPort::SerialPortError error);
    void lose(const QString &reason);

    QSerialPort *serial;
    NetworkPort *network;
    // The one of the two in use while open.
    QIODevice *device = nullptr;
    QString name;
    qint32 baud = 115200;
    PortLoss loss;
    QString lostWhy;
    bool losing = false;
};
