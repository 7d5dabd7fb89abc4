#pragma once

#include "devicelocks.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

class QSocketNotifier;

// Programs that have the module's device open without taking a lock
// (screen, plain pyserial) are not kept out by our hold and may read the
// module's answers. While a port is open they are looked for now and then,
// in a thread of their own (a scan of /proc takes tens of milliseconds on a
// busy machine), and named; nothing is refused for them: the operator
// decides. Besides the checks now and then, every open of the device's node
// starts one at once, so that a sharer that comes is seen when it comes,
// not up to a check interval later (a command may be over by then).
class DeviceSharerWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 2000;

    explicit DeviceSharerWatch(QObject *parent = nullptr);
    ~DeviceSharerWatch() override;

    // Watches the device portName leads to (a local port; a network name is
    // not watched), checking at once and then every CheckIntervalMs. known:
    // the sharers a scan just found (told at once, not told again).
    void watch(const QString &portName, const QList<PortHolder> &known = {});
    void stop();

signals:
    // The warning for device ("… is also open by screen (pid 4242): …"),
    // or an empty text once nobody else has it open. Only changes are told.
    void sharersChanged(const QString &warning);

    // Internal: to and from the scanning thread.
    void scanRequested(quint64 round, const DeviceId &device);

private:
    void takeScan(quint64 round, const QList<PortHolder> &sharers);
    void scanNow();
    void watchOpens(const QString &node);
    void nodeOpened();
    void stopWatchingOpens();

    QThread thread;
    // Lives in thread once it runs.
    QObject *worker;
    QTimer timer;
    QString device;
    DeviceId watched;
    quint64 round = 0;
    bool scanning = false;
    // An open of the node came while a scan was under way: one more follows.
    bool scanAgain = false;
    // inotify on the node, told of every open of it.
    int opensFd = -1;
    QSocketNotifier *opens = nullptr;
    QList<qint64> told;
};

// "/dev/pts/3 is also open by screen (pid 4242): it may read the module's
// answers" for one or more sharers.
QString deviceSharersWarning(const QString &device, const QList<PortHolder> &sharers);
