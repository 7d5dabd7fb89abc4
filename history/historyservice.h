#pragma once

#include "historyrun.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <functional>

class QTimer;

// Where a station keeps its history: the local SQLite file (empty: the
// default one) and, for a line, its PostgreSQL server (empty: none).
struct HistorySettings
{
    QString localFile;
    QString serverUrl;
};

// Lives in the history's own thread with its own connections: stores each
// run in the local file first, then forwards what the server lacks. What
// cannot be stored now (a locked, read-only, full or damaged file; a server
// down) waits and is tried again, never dropped while the program runs;
// the record on disk stays the audit copy either way.
class HistoryWorker : public QObject
{
    Q_OBJECT
public:
    explicit HistoryWorker(const HistorySettings &settings);
    ~HistoryWorker() override;

    // How long a run that could not be stored or forwarded waits before the
    // next try when no new run comes first.
    static constexpr int RetryMs = 30000;

    void store(const HistoryRun &run);
    // Forwards every run the server lacks.
    void forward();
    // A report: job runs here on the server's connection when there is a
    // server (the line's view), else on the local file's; answer is then
    // called in receiver's thread with what went wrong, or empty.
    void query(QObject *receiver, const std::function<bool(QSqlDatabase, QString *)> &job,
               const std::function<void(const QString &)> &answer);
    void stop();

signals:
    // Every run given so far has had its try; waiting runs are counted.
    void settled(int waiting);
    void problem(const QString &line);
    void waitingChanged(int waiting);

private:
    bool openLocal();
    bool openServer();
    // Stores what waits locally, then forwards what the server lacks.
    void work();
    void storePending();
    void report();

    HistorySettings settings;
    QString localName;
    QString serverName;
    bool localOpen = false;
    bool serverOpen = false;
    QVector<HistoryRun> pending; // not yet in the local file
    int unforwarded = 0;
    QString lastProblem;
    QTimer *retry = nullptr;
};

// The history as its owner (the window, corvane-cli) sees it: runs handed
// over without waiting, and the count of runs waiting to be stored or
// forwarded. Queries open connections of their own.
class HistoryService : public QObject
{
    Q_OBJECT
public:
    explicit HistoryService(const HistorySettings &settings, QObject *parent = nullptr);
    ~HistoryService() override;

    const HistorySettings &settings() const { return config; }
    void store(const HistoryRun &run);
    // Asks for the runs the server lacks to be sent now.
    void forward();
    // Every run handed over has had its try (stored or counted as waiting).
    bool isSettled() const { return given == tried; }
    int waiting() const { return waitingRuns; }
    // Runs an event loop until isSettled() (corvane-cli, before it exits).
    void waitUntilSettled();
    // Runs job on the history's thread, never on the caller's (see
    // HistoryWorker::query); answer comes back in receiver's thread.
    void query(QObject *receiver, std::function<bool(QSqlDatabase, QString *)> job,
               std::function<void(const QString &)> answer);

signals:
    void problem(const QString &line);
    void waitingChanged(int waiting);
    void settled();

private:
    void startThread();

    HistorySettings config;
    QThread thread;
    bool started = false;
    HistoryWorker *worker;
    int given = 0;
    int tried = 0;
    int waitingRuns = 0;
};
