#include "backgroundlinewriter.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread waits for a full pipe before it looks again whether
// it has been let go.
constexpr int PollSliceMs = 50;

bool isRegularFile(int fd, struct stat *st)
{
    return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

// The files that a writer thread still has open, let go or not: until its
// last write has returned, its descriptor writes at its own offset into
// whatever the file holds by then.
using FileId = std::pair<dev_t, ino_t>;
std::mutex busyMutex;
std::set<FileId> busyFiles;

bool fileId(int fd, FileId *id)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    *id = { st.st_dev, st.st_ino };
    return true;
}

} // namespace

struct BackgroundLineWriter::Shared
{
    enum class State { Running, Finishing, Abandoned };

    explicit Shared(int fd, qint64 wholeBytes) : fd(fd), wholeBytes(wholeBytes)
    {
        if (fileId(fd, &id)) {
            std::lock_guard<std::mutex> lock(busyMutex);
            busy = busyFiles.insert(id).second;
        }
    }
    // The thread's last step, once its descriptor is closed.
    void release()
    {
        if (!busy)
            return;
        std::lock_guard<std::mutex> lock(busyMutex);
        busyFiles.erase(id);
    }

    const int fd;
    FileId id {};
    bool busy = false; // id is in busyFiles for this writer
    qint64 wholeBytes; // of whole lines in the file; the thread's alone

    std::mutex mutex;
    std::condition_variable wake;  // lines queued, or the state changed
    std::condition_variable ended; // threadEnded became true
    std::deque<QByteArray> queue;
    qint64 outstandingBytes = 0; // queued or being written
    int outstandingLines = 0;
    Clock::time_point lastProgress;
    State state = State::Running;
    bool threadEnded = false;
    QString failure;

    bool abandoned()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return state == State::Abandoned;
    }
    void lineWritten(qint64 size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        --outstandingLines;
        outstandingBytes -= size;
        lastProgress = Clock::now();
    }
    // Writes one line whole. A write that takes part of it goes on with the
    // rest; a full pipe is waited for in slices until the line is in or the
    // writer has been let go. Returns the reason of a failure, or empty.
    QString writeLine(const QByteArray &line, bool *gaveUp);
};

BackgroundLineWriter::BackgroundLineWriter(int fd, qint64 bytesAlreadyWritten)
    : shared(std::make_shared<Shared>(fd, bytesAlreadyWritten)), thread(&BackgroundLineWriter::run, shared)
{
}

BackgroundLineWriter::~BackgroundLineWriter()
{
    finish(0);
}

bool BackgroundLineWriter::isWriting(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(busyMutex);
    return busyFiles.count({ st.st_dev, st.st_ino }) > 0;
}

bool BackgroundLineWriter::append(const QByteArray &line, qint64 maxQueuedBytes)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->outstandingBytes >= maxQueuedBytes)
            return false;
        if (shared->outstandingLines == 0)
            shared->lastProgress = Clock::now();
        shared->queue.push_back(line);
        shared->outstandingBytes += line.size();
        ++shared->outstandingLines;
    }
    shared->wake.notify_one();
    return true;
}

QString BackgroundLineWriter::failure() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->failure;
}

qint64 BackgroundLineWriter::stalledMs() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->outstandingLines == 0)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shared->lastProgress).count();
}

void BackgroundLineWriter::finish(int waitMs)
{
    if (finished)
        return;
    finished = true;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->state == Shared::State::Running)
        shared->state = waitMs > 0 ? Shared::State::Finishing : Shared::State::Abandoned;
    shared->wake.notify_all();
    const bool ended = shared->ended.wait_for(lock, std::chrono::milliseconds(waitMs),
                                              [this] { return shared->threadEnded; });
    if (!ended)
        shared->state = Shared::State::Abandoned;
    lock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach(); // stuck in write(): it ends when the write returns
}

void BackgroundLineWriter::finishLater()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->state == Shared::State::Running)
            shared->state = Shared::State::Finishing;
    }
    shared->wake.notify_all();
}

bool BackgroundLineWriter::ended() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->threadEnded;
}

void BackgroundLineWriter::run(std::shared_ptr<Shared> s)
{
    // A pipe whose reader went away, or a file-size limit, would raise a
    // signal that ends the whole program; blocked here, write() fails with
    // EPIPE or EFBIG instead and the recording stops with that reason.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &quiet, nullptr);

    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return !s->queue.empty() || s->state != Shared::State::Running; });
        if (s->state == Shared::State::Abandoned || s->queue.empty())
            break;
        std::deque<QByteArray> batch;
        batch.swap(s->queue);
        lock.unlock();

        QString reason;
        bool gaveUp = false;
        struct stat st;
        // Writing to a file that was deleted (or whose folder was) succeeds
        // and goes nowhere; the link count tells.
        if (isRegularFile(s->fd, &st) && st.st_nlink == 0)
            reason = qt_error_string(ENOENT);
        for (const QByteArray &line : batch) {
            // Looked at before every line: a writer let go writes nothing
            // more, however slow each write is.
            if (s->abandoned())
                gaveUp = true;
            if (!reason.isEmpty() || gaveUp)
                break;
            reason = s->writeLine(line, &gaveUp);
        }
        lock.lock();
        if (!reason.isEmpty())
            s->failure = reason;
        if (!reason.isEmpty() || gaveUp)
            break;
    }
    lock.unlock();
    ::close(s->fd);
    s->release();
    lock.lock();
    s->threadEnded = true;
    s->ended.notify_all();
}

QString BackgroundLineWriter::Shared::writeLine(const QByteArray &line, bool *gaveUp)
{
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int error = n < 0 ? errno : ENOSPC; // a write taking nothing says no more room
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Lines shorter than PIPE_BUF go into a pipe whole or not at
            // all, so giving up here leaves no half line in it.
            if (abandoned()) {
                *gaveUp = true;
                return QString();
            }
            pollfd p { fd, POLLOUT, 0 };
            ::poll(&p, 1, PollSliceMs);
            continue;
        }
        // No half line stays behind to be read as a shorter number.
        struct stat st;
        if (isRegularFile(fd, &st))
            (void)::ftruncate(fd, wholeBytes);
        return qt_error_string(error);
    }
    wholeBytes += line.size();
    lineWritten(line.size());
    return QString();
}
