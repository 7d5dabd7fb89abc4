#pragma once

#include <QObject>

class QTimer;

// Tells a network link that has gone silent from one that is merely idle: a
// server that stops reading and writing without closing keeps its TCP
// connection (its kernel still acknowledges), so only a request it must
// answer shows that it is gone. After IdleMs without a byte from the server
// probe() asks for one; with none ReplyMs later, silent(). Any byte heard
// starts the wait afresh. Idle plus reply stay well inside 10 s.
class LinkHeartbeat : public QObject
{
    Q_OBJECT
public:
    static constexpr int IdleMs = 3000;
    static constexpr int ReplyMs = 4000;

    explicit LinkHeartbeat(QObject *parent = nullptr);

    void start();
    void stop();
    // A byte (data or a telnet command) came from the server.
    void heard();

signals:
    void probe();
    void silent();

private:
    void idleOver();

    QTimer *timer;
    bool probing = false;
};
