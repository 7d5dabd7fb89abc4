// Loaded with LD_PRELOAD: write() to a file whose path ends in
// $CORVANE_SLOW_WRITE_SUFFIX first sleeps $CORVANE_SLOW_WRITE_MS
// milliseconds, as on a slow network share or USB stick. Both are read at
// every call, so a test turns the slowness on and off as it goes.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void *, size_t);

bool slowed(int fd)
{
    const char *suffix = std::getenv("CORVANE_SLOW_WRITE_SUFFIX");
    if (!suffix || !*suffix)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const size_t length = std::strlen(suffix);
    return size_t(n) >= length && std::strcmp(target + n - length, suffix) == 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    if (slowed(fd)) {
        const char *ms = std::getenv("CORVANE_SLOW_WRITE_MS");
        const long delay = ms ? std::atol(ms) : 0;
        timespec pause { delay / 1000, (delay % 1000) * 1000000 };
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return next(fd, data, size);
}
