#include "freezingrelay.h"

#include <QTcpServer>
#include <QTcpSocket>

QString FreezingRelay::name(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

void FreezingRelay::freeze()
{
    QMetaObject::invokeMethod(this, [this] { frozen = true; }, Qt::BlockingQueuedConnection);
}

void FreezingRelay::accept(QTcpSocket *client)
{
    // Children of the server: they stay open after the freeze, until the end.
    auto *upstream = new QTcpSocket(server);
    client->setParent(server);
    // Once frozen, the sockets take nothing more from the kernel either.
    client->setReadBufferSize(4096);
    upstream->setReadBufferSize(4096);
    connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] { relay(client, upstream); });
    connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] { relay(upstream, client); });
    connect(upstream, &QTcpSocket::connected, this, [this, client, upstream] { relay(client, upstream); });
    upstream->connectToHost(QHostAddress::LocalHost, target);
}

void FreezingRelay::relay(QTcpSocket *from, QTcpSocket *to)
{
    if (frozen || to->state() != QAbstractSocket::ConnectedState)
        return;
    to->write(from->readAll());
}
