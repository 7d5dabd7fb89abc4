#pragma once

#include "threadedserver.h"

#include <QByteArray>
#include <QString>

// A network path with jitter: every connection is passed on to
// 127.0.0.1:targetPort (a ser2net port) and what comes back from there is
// held for a random 0 to maxDelayMs per chunk before it goes on, in order, as
// a busy network delivers it. What the client sends goes on at once.
class JitterRelay : public ThreadedServer
{
public:
    JitterRelay(quint16 targetPort, int maxDelayMs, quint32 seed = 1)
        : target(targetPort), maxDelay(maxDelayMs), state(seed) {}
    ~JitterRelay() override { stop(); }

    QString name(const QString &scheme) const;

private:
    void accept(QTcpSocket *client) override;
    int nextDelay();

    quint16 target;
    int maxDelay;
    quint32 state;
};
