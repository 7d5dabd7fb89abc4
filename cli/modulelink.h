#pragma once

#include "serial/portlink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class SerialWorker;

// corvane-cli's end of the line: the link (a local port or a network port)
// with the window's line settings, and the window's serial worker (in this thread) that writes the
// blocks, collects received bytes and notices a device that went away.
class ModuleLink : public QObject
{
    Q_OBJECT
public:
    explicit ModuleLink(QObject *parent = nullptr);
    ~ModuleLink() override;

    // 8 data bits, no parity, 1 stop bit, no flow control; a local port is
    // held exclusively (openModulePort); *error names the port and why.
    bool open(const QString &name, qint32 baudRate, QString *error);
    bool isOpen() const { return port.isOpen(); }
    void send(const QByteArray &bytes);
    bool allWritten() { return port.bytesToWrite() == 0; }
    void close();
    // Closes the port, keeping the device held for the next port of this
    // process that opens it (the upgrade's transfer).
    void handOver();

signals:
    void received(QByteArray block);
    // Everything handed to send() has gone to the device.
    void written();
    void lost(QString reason);

private:
    PortLink port;
    SerialWorker *worker;
};
