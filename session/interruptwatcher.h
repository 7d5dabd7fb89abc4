#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) into a
// Qt signal in the main thread, so that the window and corvane-cli end as
// after their own close: the module stopped, the line as found, no lock file
// left. The handler only writes one byte to a socket pair
// (async-signal-safe); a socket notifier reads it in the event loop. One
// watcher per process.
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
