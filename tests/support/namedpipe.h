#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A named pipe (FIFO) for tests of code that must never open one: opening a
// pipe for reading waits until some writer opens it. A watchdog thread looks
// every few milliseconds whether anyone holds the pipe open for reading (a
// non-blocking open for writing succeeds only then) and, if so, records it;
// that open also frees a reader stuck in open(), so a faulty test fails
// instead of hanging.
class NamedPipe
{
public:
    explicit NamedPipe(const QString &path);
    ~NamedPipe();
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool isValid() const { return created; }
    QString path() const { return pipePath; }
    // Whether anyone opened the pipe for reading while it existed.
    bool openedForReading() const { return readerSeen; }

private:
    void watch();

    QString pipePath;
    bool created = false;
    std::atomic<bool> stop { false };
    std::atomic<bool> readerSeen { false };
    std::thread watchdog;
};
