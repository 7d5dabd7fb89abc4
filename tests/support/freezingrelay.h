#pragma once

#include "threadedserver.h"

#include <QString>

// A server that works, then hangs without closing: every connection is
// passed on to 127.0.0.1:targetPort (a ser2net port, so the negotiation is
// the real one) and every byte relayed both ways, until freeze(). From then
// on nothing more is read or written on either side, and both connections
// stay open, as with a server process that stopped.
class FreezingRelay : public ThreadedServer
{
public:
    explicit FreezingRelay(quint16 targetPort) : target(targetPort) {}
    ~FreezingRelay() override { stop(); }

    QString name(const QString &scheme) const;
    void freeze();

private:
    void accept(QTcpSocket *client) override;
    void relay(QTcpSocket *from, QTcpSocket *to);

    quint16 target;
    bool frozen = false;
};
