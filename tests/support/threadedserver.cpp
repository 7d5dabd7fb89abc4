/*
 * Runs a TCP listener in a thread of its own and hands connections to the subclass there. The
 * constructor and stop() each queue work to that thread and block until it is done, so port() is
 * set on return and server is deleted in the thread it lives in.
 */
#include "threadedserver.h"

#include <QTcpServer>
#include <QTcpSocket>

ThreadedServer::ThreadedServer()
{
    thread.start();
    moveToThread(&thread);
    QMetaObject::invokeMethod(this, [this] {
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, 0);
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection())
                accept(socket);
        });
        listening = server->serverPort();
    }, Qt::BlockingQueuedConnection);
}

ThreadedServer::~ThreadedServer()
{
    stop();
}

void ThreadedServer::stop()
{
    // The base destructor comes here again after a subclass has called stop(); with the thread
    // ended, a blocking call would have nobody to run it.
    if (!thread.isRunning())
        return;
    QMetaObject::invokeMethod(this, [this] {
        delete server;
        server = nullptr;
        // Qt lets an object be moved only from the thread it lives in, so the move back is made
        // here.
        moveToThread(thread.thread());
    }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
