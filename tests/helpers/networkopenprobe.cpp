// Opens one network port and tells how it went, for tst_networkport:
//
//   network-open-probe [--cancel-after MS] [--silent-resolver] NAME
//
// prints "opened: yes|no", "elapsed: MS" (the open alone), "after-cancel: MS"
// (from setting the cancel flag to the return, or "none" when the open ended
// first) and "reason: TEXT". --silent-resolver is for a private network and
// mount namespace (unshare -mn): it brings the loopback up, binds a UDP
// socket to 127.0.0.1:53 that never answers, and mounts a resolver
// configuration naming it over /etc/resolv.conf, so that every name lookup
// waits for an answer that never comes.
#include "net/networkport.h"
#include "translation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int refuse(const QString &what)
{
    QTextStream(stderr) << "network-open-probe: " << what << ": " << std::strerror(errno) << '\n';
    return 2;
}

bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up;
}

// A name server that takes every query and never answers; the socket stays
// open for the life of the process.
bool silentNameServer()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// The longest wait glibc allows per query, once: far beyond the open's limit.
bool resolverNamesSilentServer(QTemporaryFile &configuration)
{
    if (!configuration.open())
        return false;
    configuration.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    configuration.flush();
    return ::mount(configuration.fileName().toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND,
                   nullptr) == 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int cancelAfterMs = -1;
    bool silentResolver = false;
    while (arguments.size() > 1) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--cancel-after") && arguments.size() > 1)
            cancelAfterMs = arguments.takeFirst().toInt();
        else if (option == QLatin1String("--silent-resolver"))
            silentResolver = true;
        else
            return refuse(QStringLiteral("unknown option %1").arg(option));
    }
    if (arguments.size() != 1)
        return refuse(QStringLiteral("usage: network-open-probe [--cancel-after MS] [--silent-resolver] NAME"));

    QTemporaryFile configuration;
    if (silentResolver) {
        if (!loopbackUp())
            return refuse(QStringLiteral("cannot bring the loopback up"));
        if (!silentNameServer())
            return refuse(QStringLiteral("cannot bind 127.0.0.1:53"));
        if (!resolverNamesSilentServer(configuration))
            return refuse(QStringLiteral("cannot mount a resolver configuration over /etc/resolv.conf"));
    }
    // The messages as the window shows them, like the test's own.
    QTranslator english;
    if (Translation::load(english))
        QCoreApplication::installTranslator(&english);

    std::atomic<bool> cancel {false};
    std::atomic<qint64> cancelledAt {-1};
    QElapsedTimer clock;
    clock.start();
    std::thread canceller;
    if (cancelAfterMs >= 0) {
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            cancelledAt = clock.elapsed();
            cancel = true;
        });
    }
    NetworkPort port;
    QString reason;
    const bool opened = port.open(arguments.first(), 115200, &reason, &cancel);
    const qint64 elapsed = clock.elapsed();
    const qint64 cancelTime = cancelledAt;
    const bool endedFirst = cancelTime < 0 || cancelTime > elapsed;
    out() << "opened: " << (opened ? "yes" : "no") << '\n'
          << "elapsed: " << elapsed << '\n'
          << "after-cancel: " << (endedFirst ? QStringLiteral("none") : QString::number(elapsed - cancelTime)) << '\n'
          << "reason: " << reason << '\n';
    out().flush();
    if (canceller.joinable())
        canceller.join();
    return 0;
}
