// How long the window's event loop is ever held up, against the same window
// idle in the same run: a 10 ms timer on the GUI thread notes the time
// between its turns (the gap) while
//   - 5 Hz three-target ranging comes in, the readings page shown and recording,
//   - a 10 kB/s stream of answers comes in, the page shown and recording,
//   - a network port opens to a server that accepts and never answers.
// The module is played on a pseudo-terminal by a writer thread; the silent
// server is a listening socket whose connections are never accepted (the
// kernel completes them; nothing is ever said).
//
//   bench_guilatency [seconds per case, default 8]
#include "benchsupport.h"
#include "mainwindow.h"
#include "protocol/frames.h"
#include "ui/readingspage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes a block every periodMs to fd until stopped.
class Player
{
public:
    Player(int fd, int periodMs, QByteArray block) : fd(fd), period(periodMs), bytes(std::move(block)) {}
    ~Player() { stop(); }
    void start()
    {
        thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!done) {
                std::this_thread::sleep_until(next);
                if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
                    return;
                next += std::chrono::milliseconds(period);
            }
        });
    }
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

private:
    int fd;
    int period;
    QByteArray bytes;
    std::atomic<bool> done { false };
    std::thread thread;
};

QByteArray shot(quint16 d1)
{
    return Frames::answer55(0x85, d1, 25) + Frames::answerAA(d1, 1250, 2000);
}

void report(const char *name, const Gaps &gaps, const Gaps &idle)
{
    std::printf("%-44s p99 %6.1f ms  largest %6.1f ms  p99/idle %5.2f  largest/idle %5.2f  (%d turns)\n", name,
                gaps.p99, gaps.largest, idle.p99 > 0 ? gaps.p99 / idle.p99 : 0,
                idle.largest > 0 ? gaps.largest / idle.largest : 0, gaps.turns);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int caseMs = (argc > 1 ? QByteArray(argv[1]).toInt() : 8) * 1000;
    if (caseMs <= 0) {
        std::fprintf(stderr, "usage: bench_guilatency [seconds per case]\n");
        return 2;
    }

    RawPty pty;
    if (!pty.isValid())
        return 1;
    const int farFd = pty.far;
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("portNameBox"));
    auto *open = window.findChild<QAbstractButton *>(QStringLiteral("openButton"));
    ports->setCurrentText(pty.device);
    open->click();
    measure(500);
    auto *page = window.findChild<ReadingsPage *>();
    window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentWidget(page);
    if (!page->startRecording(dir.filePath(QStringLiteral("bench.csv")))) {
        std::fprintf(stderr, "cannot record\n");
        return 1;
    }
    measure(500);

    std::printf("GUI-thread event-loop gaps, %d s per case (10 ms timer; an idle loop shows about 10 ms)\n",
                caseMs / 1000);
    const Gaps idle = measure(caseMs);
    report("idle window, port open, page shown", idle, idle);

    {
        Player module(farFd, 200, shot(300));
        module.start();
        const Gaps ranging = measure(caseMs);
        module.stop();
        report("5 Hz three-target ranging, page + recording", ranging, idle);
    }
    measure(500);
    {
        // 10 kB/s: 100 bytes every 10 ms, whole shots of 15 bytes and a tail
        // that the next block completes.
        QByteArray stream;
        for (int i = 0; stream.size() < 100 * 15; ++i)
            stream += shot(quint16(300 + i % 7));
        QByteArray block = stream.left(150);
        Player flood(farFd, 15, block);
        flood.start();
        const Gaps flooded = measure(caseMs);
        flood.stop();
        report("10 kB/s answer stream, page + recording", flooded, idle);
    }
    const qint64 answers = page->statistics().answers();
    open->click(); // close
    measure(500);

    // A listener that never accepts: connections complete in the kernel and
    // then nothing is said, so the RFC 2217 negotiation waits its limit.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 1;
    // The failure's message box is closed as an operator would close it.
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    boxCloser.start(100);
    Gaps opening;
    int opens = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < caseMs) {
        ports->setCurrentText(QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(address.sin_port)));
        open->click();
        ++opens;
        const Gaps one = measure(4000);
        opening.largest = std::max(opening.largest, one.largest);
        opening.p99 = std::max(opening.p99, one.p99);
        opening.turns += one.turns;
    }
    report("network open to a silent server (worst of each)", opening, idle);
    ::close(listener);
    std::printf("answers taken during the streams: %lld; network opens tried: %d\n", static_cast<long long>(answers),
                opens);
    std::printf("targets: p99/idle <= 1.5, largest <= 50 ms\n");
    return 0;
}
