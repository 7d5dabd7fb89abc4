/*
 * Creates a FIFO and polls it from a second thread until destruction; owner and thread communicate
 * through two atomic flags.
 */
#include "namedpipe.h"

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NamedPipe::NamedPipe(const QString &path) : pipePath(path)
{
    created = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (created)
        watchdog = std::thread([this] { watch(); });
}

NamedPipe::~NamedPipe()
{
    // Set before the join, because watch() returns only after it sees the flag.
    stop = true;
    if (watchdog.joinable())
        watchdog.join();
    // If the path already existed, mkfifo() failed and that file is left alone.
    if (created)
        ::unlink(QFile::encodeName(pipePath).constData());
}

void NamedPipe::watch()
{
    const QByteArray native = QFile::encodeName(pipePath);
    while (!stop) {
        // Fails with ENXIO while nobody has the pipe open for reading.
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            readerSeen = true;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
