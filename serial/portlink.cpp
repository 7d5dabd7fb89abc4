#include "portlink.h"

#include "portopener.h"
#include "net/networkport.h"
#include "net/portname.h"

#include <QCoreApplication>

PortLink::PortLink(QObject *parent)
    : QIODevice(parent), serial(new QSerialPort(this)), network(new NetworkPort(this))
{
    for (QIODevice *inner : {static_cast<QIODevice *>(serial), static_cast<QIODevice *>(network)}) {
        connect(inner, &QIODevice::readyRead, this, [this, inner] {
            if (device == inner)
                emit readyRead();
        });
        connect(inner, &QIODevice::bytesWritten, this, [this, inner](qint64 count) {
            if (device == inner)
                emit bytesWritten(count);
        });
    }
    connect(serial, &QSerialPort::errorOccurred, this, &PortLink::serialError);
    connect(network, &NetworkPort::wentAway, this, [this](const QString &reason) {
        if (device == network)
            lose(reason);
    });
}

PortLink::~PortLink()
{
    close();
}

bool PortLink::open(const QString &portName, qint32 baudRate, QString *error,
                    const std::atomic<bool> *cancel)
{
    close();
    name = portName;
    baud = baudRate;
    return reopen(error, cancel);
}

bool PortLink::reopen(QString *error, const std::atomic<bool> *cancel)
{
    close();
    loss = PortLoss();
    lostWhy.clear();
    QString why = NetworkPortName::nameProblem(name);
    if (!why.isEmpty()) {
        setErrorString(why);
        if (error)
            *error = why;
        return false;
    }
    const bool remote = NetworkPortName::isNetworkName(name);
    const bool opened = remote ? network->open(name, baud, &why, cancel) : openModulePort(*serial, name, baud, &why);
    if (!opened) {
        // A local port's reason names its path already.
        if (remote)
            why = QCoreApplication::translate("MainWindow", "无法打开 %1：%2").arg(name, why);
        setErrorString(why);
        if (error)
            *error = why;
        return false;
    }
    device = remote ? static_cast<QIODevice *>(network) : serial;
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

void PortLink::close()
{
    if (!device)
        return;
    QIODevice *closing = device;
    device = nullptr;
    QIODevice::close();
    closing->close();
}

void PortLink::discardBuffers()
{
    if (device == serial)
        serial->clear(QSerialPort::AllDirections);
    else if (device)
        device->readAll();
}

void PortLink::keepHoldForTransfer()
{
    if (device == serial)
        keepHoldForHandover(*serial);
}

void PortLink::setAnswersExpected(bool expected)
{
    if (device == network)
        network->setAnswersExpected(expected);
}

qint64 PortLink::bytesAvailable() const
{
    return (device ? device->bytesAvailable() : 0) + QIODevice::bytesAvailable();
}

qint64 PortLink::bytesToWrite() const
{
    return device ? device->bytesToWrite() : 0;
}

qint64 PortLink::readData(char *data, qint64 maxSize)
{
    if (!device)
        return -1;
    const qint64 got = device->read(data, maxSize);
    if (got > 0)
        loss.readSucceeded();
    return got;
}

qint64 PortLink::writeData(const char *data, qint64 size)
{
    if (!device)
        return -1;
    return device->write(data, size);
}

void PortLink::serialError(QSerialPort::SerialPortError error)
{
    // A read that failed once while the device is still there ends nothing.
    if (device != serial)
        return;
    if (!loss.gone(*serial, error)) {
        // Qt stops reading after a resource error; the device is still
        // ours, so reading goes on.
        if (error == QSerialPort::ResourceError) {
            serial->clearError();
            serial->setReadBufferSize(serial->readBufferSize());
        }
        return;
    }
    // Left open, a vanished device keeps its notifier firing in a busy loop
    // and the link would go on claiming to be open.
    lose(loss.reason());
}

void PortLink::lose(const QString &reason)
{
    if (losing)
        return;
    losing = true;
    lostWhy = reason;
    // A local device whose reads keep failing may still take a last write
    // (the transfer's cancel) from those who hear of the loss; a closed
    // connection takes none.
    if (!device || !device->isOpen())
        close();
    emit wentAway(reason);
    if (device == serial)
        serial->flush();
    close();
    losing = false;
}
