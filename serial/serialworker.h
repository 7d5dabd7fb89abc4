#pragma once

#include "portloss.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

class QTimer;

// Writes the window's blocks to the port and hands received bytes back in
// blocks, one per 20 ms receive window. Lives in the window's worker thread.
class SerialWorker : public QObject
{
    Q_OBJECT
public:
    explicit SerialWorker(QSerialPort *port, QObject *parent = nullptr);

    static constexpr int ReceiveWindowMs = 20;

signals:
    void sendResultToGui(QByteArray result);
    // The device went away or keeps failing; the port has been closed.
    void portLost(QString reason);

public slots:
    void doDataSendWork(QByteArray data);
    void doDataReciveWork();
    void recvDelay();
    void handlePortError(QSerialPort::SerialPortError error);

private:
    QByteArray buffer;
    QSerialPort *port;
    QTimer *recvTimer;
    PortLoss loss;
};
