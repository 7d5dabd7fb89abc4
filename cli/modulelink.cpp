/*
 * Joins the port to the serial worker: incoming data and a vanished device go from the port to the
 * worker, whose results leave as received() and lost(), while written() comes straight from the
 * port.
 */
#include "modulelink.h"

#include "serial/serialworker.h"

ModuleLink::ModuleLink(QObject *parent) : QObject(parent), worker(new SerialWorker(&port, this))
{
    connect(&port, &QIODevice::readyRead, worker, &SerialWorker::doDataReciveWork);
    connect(&port, &PortLink::wentAway, worker, &SerialWorker::portWentAway);
    connect(worker, &SerialWorker::sendResultToGui, this, &ModuleLink::received);
    connect(worker, &SerialWorker::portLost, this, &ModuleLink::lost);
    connect(&port, &QIODevice::bytesWritten, this, [this] {
        // bytesWritten may report only part of a block, so written() waits for an empty buffer.
        if (port.bytesToWrite() == 0)
            emit written();
    });
}

ModuleLink::~ModuleLink()
{
    close();
}

bool ModuleLink::open(const QString &name, qint32 baudRate, QString *error)
{
    return port.open(name, baudRate, error);
}

void ModuleLink::send(const QByteArray &bytes)
{
    worker->doDataSendWork(bytes);
}

void ModuleLink::close()
{
    if (port.isOpen())
        port.close();
}

void ModuleLink::handOver()
{
    // Must precede close(), which would otherwise give the device up.
    port.keepHoldForTransfer();
    close();
}
