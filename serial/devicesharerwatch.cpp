/*
 * Finds out which other processes have a watched serial device open and signals a warning text
 * when that set changes. The timer and inotify events on the device's node both lead to scanNow,
 * which sends a request to a scanner object in a worker thread; the result comes back through
 * takeScan in the watch's own thread. The round number ties each result to the port it was asked
 * for, so watch and stop can be called while a scan is still running.
 */
#include "devicesharerwatch.h"

#include "portopener.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

class SharerScanner : public QObject
{
    Q_OBJECT
public:
    void scan(quint64 round, const DeviceId &device) { emit scanned(round, processesWithDeviceOpen(device)); }
signals:
    void scanned(quint64 round, const QList<PortHolder> &sharers);
};

} // namespace

DeviceSharerWatch::DeviceSharerWatch(QObject *parent) : QObject(parent)
{
    // Signal arguments that cross threads are queued as copies, which needs their types registered
    // by these names.
    qRegisterMetaType<QList<PortHolder>>("QList<PortHolder>");
    qRegisterMetaType<DeviceId>("DeviceId");
    auto *scanner = new SharerScanner;
    worker = scanner;
    scanner->moveToThread(&thread);
    connect(&thread, &QThread::finished, scanner, &QObject::deleteLater);
    connect(this, &DeviceSharerWatch::scanRequested, scanner, &SharerScanner::scan);
    connect(scanner, &SharerScanner::scanned, this, &DeviceSharerWatch::takeScan);
    thread.setObjectName(QStringLiteral("device sharers"));
    timer.setInterval(CheckIntervalMs);
    connect(&timer, &QTimer::timeout, this, &DeviceSharerWatch::scanNow);
}

void DeviceSharerWatch::scanNow()
{
    // One scan at a time: a slow /proc is not queued up behind itself.
    if (scanning) {
        // However many opens arrive during a scan, they leave one flag and so cause one further
        // scan.
        scanAgain = true;
        return;
    }
    scanning = true;
    emit scanRequested(round, watched);
}

void DeviceSharerWatch::watchOpens(const QString &node)
{
#ifdef Q_OS_LINUX
    opensFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opensFd < 0)
        return;
    // If the watch cannot be set up, the timer's checks still run on their own.
    if (::inotify_add_watch(opensFd, QFile::encodeName(node).constData(), IN_OPEN) < 0) {
        ::close(opensFd);
        opensFd = -1;
        return;
    }
    opens = new QSocketNotifier(opensFd, QSocketNotifier::Read, this);
    connect(opens, &QSocketNotifier::activated, this, &DeviceSharerWatch::nodeOpened);
#else
    Q_UNUSED(node);
#endif
}

void DeviceSharerWatch::nodeOpened()
{
#ifdef Q_OS_LINUX
    char events[4096];
    // Reads until the non-blocking descriptor is empty; events left unread would make the notifier
    // fire again. Their content does not matter, since any of them means a scan.
    while (::read(opensFd, events, sizeof events) > 0) {
    }
#endif
    scanNow();
}

void DeviceSharerWatch::stopWatchingOpens()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete opens;
    opens = nullptr;
#ifdef Q_OS_LINUX
    if (opensFd >= 0)
        ::close(opensFd);
#endif
    opensFd = -1;
}

DeviceSharerWatch::~DeviceSharerWatch()
{
    stopWatchingOpens();
    if (!thread.isRunning() && !thread.isFinished()) {
        // Never started: no port was watched.
        delete worker;
        return;
    }
    // quit takes effect once a scan under way returns, and wait blocks until then; a QThread must
    // not be destroyed while running.
    thread.quit();
    thread.wait();
}

void DeviceSharerWatch::watch(const QString &portName, const QList<PortHolder> &known)
{
    stop();
    const DeviceNode node = DeviceNode::of(modulePortPath(portName));
    if (node.path.isEmpty() || !S_ISCHR(node.info.st_mode))
        return;
    device = portName;
    // Needs device set, as the warning names it, and the round that stop just advanced, or the
    // result would be dropped.
    takeScan(round, known);
    watched = DeviceId::of(node.info);
    // The thread starts with the first port watched: a window or a station
    // socket that never opens a local port keeps no thread for it.
    if (!thread.isRunning())
        thread.start(QThread::LowPriority);
    // Watching begins before the first scan is requested, so an open that falls in between is not
    // missed.
    watchOpens(node.path);
    scanning = true;
    emit scanRequested(round, watched);
    timer.start();
}

void DeviceSharerWatch::stop()
{
    timer.stop();
    stopWatchingOpens();
    // For example, a scan sent as round 3 returns after this made it 4, and takeScan drops it.
    ++round; // a scan under way belongs to the port before
    scanning = false;
    scanAgain = false;
    if (!told.isEmpty()) {
        told.clear();
        emit sharersChanged(QString());
    }
}

void DeviceSharerWatch::takeScan(quint64 scanRound, const QList<PortHolder> &sharers)
{
    if (scanRound != round)
        return;
    scanning = false;
    if (scanAgain) {
        scanAgain = false;
        scanNow();
    }
    QList<qint64> pids;
    for (const PortHolder &sharer : sharers)
        pids << sharer.pid;
    // Only pids are compared, in scan order: 4242 found again stays silent, 4242 joined by 5000 is
    // told.
    if (pids == told)
        return;
    told = pids;
    emit sharersChanged(sharers.isEmpty() ? QString() : deviceSharersWarning(device, sharers));
}

QString deviceSharersWarning(const QString &device, const QList<PortHolder> &sharers)
{
    QStringList names;
    for (const PortHolder &sharer : sharers) {
        names << (sharer.program.isEmpty()
                          ? QCoreApplication::translate("MainWindow", "进程 %1").arg(sharer.pid)
                          : QCoreApplication::translate("MainWindow", "%1（进程号 %2）").arg(sharer.program).arg(sharer.pid));
    }
    // The two-argument arg fills both places in one pass, so a "%2" within device is left as text.
    return QCoreApplication::translate("MainWindow", "%1 也被 %2 打开：它可能会读走模块的应答")
            .arg(device, names.join(QStringLiteral(", ")));
}

#include "devicesharerwatch.moc"
