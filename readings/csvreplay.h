#pragma once

#include "reading.h"

#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <thread>

// Loads one of our CSV recordings off the caller's thread. The whole file is
// checked first, so a file that is refused leaves whatever is shown as it
// was; its readings then come back in batches, never more than a few ahead
// of the caller, so a file of millions of rows neither freezes the window nor
// piles up in memory.
class CsvReplay : public QObject
{
    Q_OBJECT
public:
    // Small enough that the readings in flight stay a small part of the
    // memory a long replay takes.
    static constexpr int BatchSize = 1024;
    // Longer lines are not ours (a line of ours is about 100 bytes).
    static constexpr int MaxLineBytes = 1024;

    explicit CsvReplay(QObject *parent = nullptr);
    ~CsvReplay() override;

    // Starts loading path; anything still loading is given up.
    void start(const QString &path);
    void cancel();
    bool isRunning() const { return running; }

signals:
    // The file was checked whole and is ours: its readings follow.
    void accepted(const QString &path);
    void batch(const QVector<Reading> &readings);
    void finished(qint64 rows);
    // Names the file, the line and what is wrong with it.
    void refused(const QString &message);

private:
    // Reads the file through; with deliver, hands its readings over.
    bool scan(const QString &path, bool deliver, quint64 id, QString *message, qint64 *rows);
    void post(quint64 id, std::function<void()> what);
    void join();

    std::thread worker;
    std::atomic<bool> cancelled { false };
    QSemaphore room;
    quint64 generation = 0;
    bool running = false;
};
