/*
 * Stores runs and answers history queries on a thread of its own. HistoryService posts each
 * request to HistoryWorker, which holds the database connections. A run goes into pending in
 * memory, from there into the local file and, where a server is set, from the file to the server;
 * a timer repeats the pass while runs are known to wait. Results come back as queued signals and
 * calls, so the counters and answers are handled in the service's thread.
 */
#include "historyservice.h"

#include "historydatabase.h"
#include "historytables.h"

#include <QEventLoop>
#include <QPointer>
#include <QSqlDatabase>
#include <QTimer>
#include <QUuid>

namespace {

QString runs(int count)
{
    return count == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(count);
}

} // namespace

HistoryWorker::HistoryWorker(const HistorySettings &s)
    : settings(s)
{
    if (settings.localFile.isEmpty())
        settings.localFile = HistoryDatabase::defaultLocalFile();
    // Qt keeps connection names for the whole process; the UUID keeps two workers from sharing
    // one.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    localName = QStringLiteral("history-local-") + id;
    serverName = QStringLiteral("history-server-") + id;
}

HistoryWorker::~HistoryWorker()
{
    stop();
}

// Clears both flags, so the second call, from the destructor, closes nothing twice.
void HistoryWorker::stop()
{
    if (retry)
        retry->stop();
    if (localOpen)
        HistoryDatabase::close(localName);
    if (serverOpen)
        HistoryDatabase::close(serverName);
    localOpen = serverOpen = false;
}

// Reached through store, forward, query or the timer, all on the worker's thread: a Qt SQL
// connection may only be used in the thread that opened it.
bool HistoryWorker::openLocal()
{
    if (localOpen)
        return true;
    QString why;
    localOpen = HistoryDatabase::openLocal(localName, settings.localFile, &why);
    if (!localOpen)
        lastProblem = why;
    return localOpen;
}

bool HistoryWorker::openServer()
{
    if (serverOpen)
        return true;
    QString why;
    serverOpen = HistoryDatabase::openServer(serverName, settings.serverUrl, &why);
    if (!serverOpen)
        lastProblem = why;
    return serverOpen;
}

void HistoryWorker::store(const HistoryRun &run)
{
    pending.append(run);
    work();
    // Emitted here and not in work(), which the retry timer also calls: each request gives one
    // settled, a retry none.
    emit settled(pending.size() + unforwarded);
}

void HistoryWorker::forward()
{
    work();
    emit settled(pending.size() + unforwarded);
}

// A run leaves pending only after its write did not fail, so a failed one stays first and is tried
// again before later runs.
void HistoryWorker::storePending()
{
    while (!pending.isEmpty() && openLocal()) {
        QString why;
        if (HistoryTables::write(QSqlDatabase::database(localName, false), pending.first(), &why)
            == HistoryTables::Written::Failed) {
            const QString cause = HistoryDatabase::localCause(settings.localFile);
            lastProblem = QStringLiteral("%1: %2").arg(settings.localFile, why)
                          + (cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause));
            // Reopened at the next try: the file may have been replaced.
            HistoryDatabase::close(localName);
            localOpen = false;
            return;
        }
        pending.removeFirst();
    }
}

// Asks the server when one is set, else the local file. An empty why tells answer that the job
// succeeded, so a job that fails without a reason is given one.
void HistoryWorker::query(QObject *receiver, const std::function<bool(QSqlDatabase, QString *)> &job,
                          const std::function<void(const QString &)> &answer)
{
    QString why;
    const bool server = !settings.serverUrl.isEmpty();
    if (server ? openServer() : openLocal()) {
        if (!job(QSqlDatabase::database(server ? serverName : localName, false), &why) && why.isEmpty())
            why = QStringLiteral("the query failed");
    } else {
        why = lastProblem;
    }
    if (!why.isEmpty() && server) {
        // Asked again with a new connection next time.
        HistoryDatabase::close(serverName);
        serverOpen = false;
    }
    QMetaObject::invokeMethod(receiver, [answer, why]() { answer(why); }, Qt::QueuedConnection);
}

// One pass: memory to file, then file to server in batches of up to 100 ids until none wait or
// something fails. lastProblem is cleared at the start, so report() speaks of this pass only.
void HistoryWorker::work()
{
    lastProblem.clear();
    storePending();
    unforwarded = 0;
    if (!settings.serverUrl.isEmpty() && localOpen) {
        QSqlDatabase local = QSqlDatabase::database(localName, false);
        QString why;
        for (;;) {
            const QStringList ids = HistoryTables::waiting(local, 100, &why);
            if (!why.isEmpty()) {
                lastProblem = QStringLiteral("%1: %2").arg(settings.localFile, why);
                break;
            }
            // The waiting list is read first, so no server connection is opened when there is
            // nothing to send.
            if (ids.isEmpty() || !openServer())
                break;
            bool sent = true;
            for (const QString &id : ids) {
                HistoryRun run;
                if (!HistoryTables::read(local, id, &run, &why)) {
                    lastProblem = QStringLiteral("%1: %2").arg(settings.localFile, why);
                    sent = false;
                    break;
                }
                // Already there (sent before the mark below was made) counts as sent.
                if (HistoryTables::write(QSqlDatabase::database(serverName, false), run, &why)
                    == HistoryTables::Written::Failed) {
                    lastProblem = QStringLiteral("the history server: %1").arg(why);
                    // A server that restarted leaves a dead connection: a new one next time.
                    HistoryDatabase::close(serverName);
                    serverOpen = false;
                    sent = false;
                    break;
                }
                // Marked only after the server has the run. A failed mark ends the pass, as the
                // run would otherwise come up again in the next batch.
                if (!HistoryTables::markForwarded(local, id, &why)) {
                    lastProblem = QStringLiteral("%1: %2").arg(settings.localFile, why);
                    sent = false;
                    break;
                }
            }
            // Leaves the outer loop as well; asking again at once would bring the same run and the
            // same failure.
            if (!sent)
                break;
        }
        unforwarded = HistoryTables::waitingCount(local, &why);
        if (unforwarded < 0)
            unforwarded = 0;
    }
    report();
}

// Announces a problem and the count, and sets the timer for the next try. With nothing pending and
// 3 runs unforwarded the text ends "(3 runs wait to be forwarded; the records are kept)"; with one
// run pending and none unforwarded it is "1 run waits to be stored".
void HistoryWorker::report()
{
    const int count = pending.size() + unforwarded;
    if (!lastProblem.isEmpty()) {
        const QString where = pending.isEmpty() ? QStringLiteral("forwarded") : QStringLiteral("stored");
        emit problem(QStringLiteral("history: %1 (%2 %3 to be %4; the records are kept)")
                         .arg(lastProblem, runs(count), count == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                              where));
    }
    emit waitingChanged(count);
    if (count > 0) {
        if (!retry) {
            retry = new QTimer(this);
            // Single shot: each pass ends in report(), which starts it again while runs are left,
            // so tries do not pile up.
            retry->setSingleShot(true);
            connect(retry, &QTimer::timeout, this, &HistoryWorker::work);
        }
        retry->start(RetryMs);
    } else if (retry) {
        retry->stop();
    }
}

HistoryService::HistoryService(const HistorySettings &settings, QObject *parent)
    : QObject(parent), config(settings), worker(new HistoryWorker(settings))
{
    qRegisterMetaType<HistoryRun>();
    thread.setObjectName(QStringLiteral("history"));
    worker->moveToThread(&thread);
    // The worker has no parent, since Qt does not move an object with one to another thread; the
    // end of the thread deletes it instead.
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &HistoryWorker::problem, this, &HistoryService::problem);
    connect(worker, &HistoryWorker::waitingChanged, this, [this](int count) {
        waitingRuns = count;
        emit waitingChanged(count);
    });
    // Counts the answers to store() and forward(), which raise given by one each.
    connect(worker, &HistoryWorker::settled, this, [this](int count) {
        waitingRuns = count;
        ++tried;
        if (isSettled())
            emit settled();
    });
}

HistoryService::~HistoryService()
{
    // A thread that never ran emits no finished, so deleteLater would not be called.
    if (!started) {
        // Never asked for anything: no connection was opened.
        delete worker;
        return;
    }
    QMetaObject::invokeMethod(worker, &HistoryWorker::stop, Qt::QueuedConnection);
    thread.quit();
    // Blocks until the worker's current job has returned; a QThread must not be destroyed while it
    // runs.
    thread.wait();
}

// The thread, and with it the database driver, starts with the first run,
// forward or query: a window that never stores or shows its history keeps
// neither (a thread, the SQL driver and SQLite cost over a MiB of memory).
// What was asked for before it ran waits in its queue.
void HistoryService::startThread()
{
    if (started)
        return;
    started = true;
    thread.start();
}

// The run is captured by value, so the caller may change or drop its own at once.
void HistoryService::store(const HistoryRun &run)
{
    ++given;
    startThread();
    QMetaObject::invokeMethod(worker, [w = worker, run]() { w->store(run); }, Qt::QueuedConnection);
}

void HistoryService::forward()
{
    ++given;
    startThread();
    QMetaObject::invokeMethod(worker, &HistoryWorker::forward, Qt::QueuedConnection);
}

// The job runs on the history thread and must not touch the receiver; the answer runs in the
// service's thread and may.
void HistoryService::query(QObject *receiver, std::function<bool(QSqlDatabase, QString *)> job,
                           std::function<void(const QString &)> answer)
{
    // Answered through this object, which outlives the thread, and only
    // while the receiver is still there (both checked in the caller's thread).
    QPointer<QObject> guard(receiver);
    std::function<void(const QString &)> guarded = [guard, answer](const QString &why) {
        if (guard)
            answer(why);
    };
    startThread();
    QMetaObject::invokeMethod(
        worker, [w = worker, self = this, job, guarded]() { w->query(self, job, guarded); }, Qt::QueuedConnection);
}

// The worker's signals arrive as events, so a plain block would never see them. Other events are
// handled meanwhile too: the caller must be ready for its own slots to run.
void HistoryService::waitUntilSettled()
{
    if (isSettled())
        return;
    QEventLoop loop;
    connect(this, &HistoryService::settled, &loop, &QEventLoop::quit);
    loop.exec();
}
