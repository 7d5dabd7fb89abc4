#include "firmwarefile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FirmwareFile {

namespace {
int refuse(Refusal *refusal, Problem problem, int error = 0)
{
    refusal->problem = problem;
    refusal->detail = problem == CannotOpen ? qt_error_string(error) : QString();
    return -1;
}
} // namespace

int openRegular(const QString &path, Refusal *refusal)
{
    *refusal = Refusal();
    const QByteArray native = QFile::encodeName(path);
    struct stat before;
    if (::stat(native.constData(), &before) != 0)
        return refuse(refusal, CannotOpen, errno);
    if (!S_ISREG(before.st_mode))
        return refuse(refusal, NotRegular);

    // O_NONBLOCK: should a pipe or device have taken the path's place since the
    // look above, the open returns at once instead of waiting for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(refusal, CannotOpen, errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(refusal, CannotOpen, error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refuse(refusal, NotRegular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool usable(const QString &path, Refusal *refusal)
{
    const int fd = openRegular(path, refusal);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace FirmwareFile
