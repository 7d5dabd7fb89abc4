#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal in the main thread. The handler
// only writes one byte to a socket pair (async-signal-safe); a socket
// notifier reads it in the event loop. One watcher per process.
class InterruptWatcher : public QObject
{
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

    bool isActive() const { return notifier != nullptr; }

signals:
    void interrupted();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
};
