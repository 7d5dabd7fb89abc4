/*
 * Passes each accepted client on to a local port and delays only what comes back. A returning
 * chunk gets a due time and joins its connection's queue; drain writes whatever is due and sets
 * the timer for the next chunk. Queue, clock and timer belong to one connection, but the delay
 * generator is shared by all of them.
 */
#include "jitterrelay.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

QString JitterRelay::name(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

int JitterRelay::nextDelay()
{
    // A small generator of its own: the same seed gives the same delays.
    state = state * 1103515245u + 12345u;
    // The upper bits are used because the lowest bits of such a generator repeat quickly. The + 1
    // makes maxDelay itself possible: 20 gives 0 to 20.
    return int((state >> 16) % quint32(maxDelay + 1));
}

void JitterRelay::accept(QTcpSocket *client)
{
    auto *upstream = new QTcpSocket(server);
    client->setParent(server);
    // Chunks wait in order: one never overtakes the one before it, it leaves
    // at its own time or right after its predecessor, whichever is later.
    struct Held
    {
        qint64 due;
        QByteArray bytes;
    };
    // Shared pointers, because the lambdas below go on using the queue and clock after accept()
    // has returned.
    auto queue = std::make_shared<std::deque<Held>>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto *timer = new QTimer(client);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    auto drain = [client, queue, clock, timer] {
        while (!queue->empty() && queue->front().due <= clock->elapsed()) {
            if (client->state() == QAbstractSocket::ConnectedState)
                client->write(queue->front().bytes);
            queue->pop_front();
        }
        if (!queue->empty())
            timer->start(int(qMax<qint64>(0, queue->front().due - clock->elapsed())));
    };
    connect(timer, &QTimer::timeout, client, drain);
    connect(client, &QTcpSocket::readyRead, this, [client, upstream] {
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    });
    // Bytes the client sent before this moment stayed in its read buffer, and no new readyRead
    // would announce them.
    connect(upstream, &QTcpSocket::connected, this, [client, upstream] { upstream->write(client->readAll()); });
    connect(upstream, &QTcpSocket::readyRead, this, [this, upstream, queue, clock, timer, drain] {
        // If the last held chunk is due at 50, one arriving at 40 with a delay of 3 is held until
        // 50, not 43.
        const qint64 after = queue->empty() ? 0 : queue->back().due;
        queue->push_back(Held { qMax(after, clock->elapsed() + nextDelay()), upstream->readAll() });
        // A running timer is already set for the front chunk, which adding at the back does not
        // change.
        if (!timer->isActive())
            drain();
    });
    connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    upstream->connectToHost(QHostAddress::LocalHost, target);
}
