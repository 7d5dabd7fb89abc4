/*
 * Passes outgoing blocks to the port and gathers incoming bytes in a buffer, which the window
 * timer or the port's loss flushes to the receiver.
 */
#include "serialworker.h"

#include "portwrite.h"

#include <QIODevice>
#include <QTimer>

SerialWorker::SerialWorker(QIODevice *port, QObject *parent)
    : QObject(parent), port(port), recvTimer(new QTimer(this))
{
    connect(recvTimer, &QTimer::timeout, this, &SerialWorker::recvDelay);
}

void SerialWorker::doDataSendWork(QByteArray data)
{
    const qint64 written = port->write(data.constData(), data.size());
    const QString shortfall = writeShortfall(*port, written, data.size());
    if (!shortfall.isEmpty())
        emit writeFailed(shortfall);
}

void SerialWorker::doDataReciveWork()
{
    if (port->bytesAvailable() <= 0)
        return;
    // The window closes 20 ms after its first bytes; later bytes do not extend it.
    if (!recvTimer->isActive())
        recvTimer->start(ReceiveWindowMs);
    buffer.append(port->readAll());
}

void SerialWorker::recvDelay()
{
    // The timer repeats by default, so it is stopped here; the next bytes then find it inactive
    // and open a new window.
    recvTimer->stop();
    if (!buffer.isEmpty())
        emit sendResultToGui(buffer);
    buffer.clear();
}

void SerialWorker::portWentAway(const QString &reason)
{
    recvDelay();
    emit portLost(reason);
}
