#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <thread>

// Writes whole lines to an open file descriptor from a thread of its own, so
// that a file that stops taking data (a named pipe whose reader stalls, a
// hung network mount) never holds up the thread that hands the lines over.
// The owner only appends to a bounded queue and asks now and then whether
// the writing has failed or stalled. A line is written whole or, on a
// regular file, cut back to the last whole line.
class BackgroundLineWriter
{
public:
    // Takes over fd (best opened with O_NONBLOCK, so that a full pipe never
    // blocks in write()) and starts the thread. The descriptor is closed by
    // the thread when it ends.
    BackgroundLineWriter(int fd, qint64 bytesAlreadyWritten);
    // Lets go at once (finish(0)).
    ~BackgroundLineWriter();
    BackgroundLineWriter(const BackgroundLineWriter &) = delete;
    BackgroundLineWriter &operator=(const BackgroundLineWriter &) = delete;

    // Whether a writer thread, let go or not, still has path's file open:
    // until it ends, another writer to that file must not start.
    static bool isWriting(const QString &path);

    // Queues one whole line. False, with nothing queued, when the queue
    // already holds maxQueuedBytes.
    bool append(const QByteArray &line, qint64 maxQueuedBytes);
    // Why the writing stopped (a write error, the file removed), or empty.
    QString failure() const;
    // Milliseconds for which lines have been waiting without any of them
    // being written; 0 when nothing waits.
    qint64 stalledMs() const;
    // Writes what is queued, waiting at most waitMs for it, and ends the
    // thread. A thread still stuck in write() after that is left to end by
    // itself, writing no further line; nothing of this object is touched by
    // it.
    void finish(int waitMs);
    // Writes what is queued and then ends the thread, without waiting for
    // it (a rotated recording's earlier file); ended() says when it has.
    void finishLater();
    bool ended() const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;
    bool finished = false;
};
