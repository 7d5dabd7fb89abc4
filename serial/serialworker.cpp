#include "serialworker.h"

#include <QTimer>

SerialWorker::SerialWorker(QSerialPort *port, QObject *parent)
    : QObject(parent), port(port), recvTimer(new QTimer(this))
{
    connect(recvTimer, &QTimer::timeout, this, &SerialWorker::recvDelay);
}

void SerialWorker::doDataSendWork(QByteArray data)
{
    port->write(data.constData(), data.size());
}

void SerialWorker::doDataReciveWork()
{
    if (port->bytesAvailable() <= 0)
        return;
    // The window closes 20 ms after its first bytes; later bytes do not extend it.
    if (!recvTimer->isActive())
        recvTimer->start(ReceiveWindowMs);
    buffer.append(port->readAll());
    loss.readSucceeded();
}

void SerialWorker::recvDelay()
{
    recvTimer->stop();
    if (!buffer.isEmpty())
        emit sendResultToGui(buffer);
    buffer.clear();
}

void SerialWorker::handlePortError(QSerialPort::SerialPortError error)
{
    if (!port->isOpen() || !loss.gone(*port, error))
        return;
    // Left open, a vanished device keeps its notifier firing in a busy loop
    // and the window would go on claiming the port is open.
    const QString reason = port->errorString();
    port->close();
    emit portLost(reason);
}
