#pragma once

#include <QByteArray>
#include <QObject>

class QIODevice;

class QTimer;

// Writes the window's blocks to the port and hands received bytes back in
// blocks, one per 20 ms receive window. Lives in the window's worker thread,
// with the port (any sequential QIODevice, normally a PortLink).
class SerialWorker : public QObject
{
    Q_OBJECT
public:
    explicit SerialWorker(QIODevice *port, QObject *parent = nullptr);

    static constexpr int ReceiveWindowMs = 20;

signals:
    void sendResultToGui(QByteArray result);
    // The port went away and has been closed; bytes received before went
    // out with sendResultToGui first.
    void portLost(QString reason);
    // A block handed to doDataSendWork was refused by the port or taken only
    // in part; reason says which and why.
    void writeFailed(QString reason);

public slots:
    void doDataSendWork(QByteArray data);
    void doDataReciveWork();
    void recvDelay();
    void portWentAway(const QString &reason);

private:
    QByteArray buffer;
    QIODevice *port;
    QTimer *recvTimer;
};
