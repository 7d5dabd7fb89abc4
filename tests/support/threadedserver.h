#pragma once

#include <QObject>
#include <QThread>

class QTcpServer;
class QTcpSocket;

// A TCP server on 127.0.0.1 in a thread of its own, so that a test may block
// its own thread (waiting for a process, or in NetworkPort::open) while the
// server answers. Each connection is handed to accept() in that thread.
// A subclass calls stop() first in its destructor, so that nothing runs in
// an object half destroyed.
class ThreadedServer : public QObject
{
public:
    ThreadedServer();
    ~ThreadedServer() override;

    quint16 port() const { return listening; }

protected:
    void stop();
    virtual void accept(QTcpSocket *socket) = 0;

    QTcpServer *server = nullptr;

private:
    QThread thread;
    quint16 listening = 0;
};
