// The receive path: bytes from a pseudo-terminal through the serial worker to
// the window's handling (receive view in hex mode with time stamps, answer
// decoder and displays), next to the same stream read by a bare QSerialPort
// in the GUI thread. Two figures per line: throughput of a stream of 0x55
// answers written as fast as the far end can, and the delay from writing one
// 6-byte answer to the application holding it whole, for answers 100 ms
// apart. Once on a raw pseudo-terminal and once on a line paced like a cable
// at 115200 baud. Two rows in between split the window's figures: the
// window with its receive view switched off (decoder and displays only), and
// the worker alone with its blocks taken in the GUI thread. Every case runs
// in a child process of its own, so that the peak memory figures do not mix.
//
// "Held whole" is, for the window, the decoder having shown the answer: each
// answer carries a temperature different from the one before, so the
// temperature field changes once per decoded answer. For the others it is the
// answer's last byte having reached the GUI thread.
#include "mainwindow.h"
#include "pacedline.h"
#include "protocol/frames.h"
#include "serial/portthread.h"
#include "serial/serialworker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PacedBaud = 115200;
constexpr double PacedLimit = PacedBaud / 10.0; // bytes per second, 8N1
constexpr int Bursts = 100;
constexpr int BurstSpacingMs = 100;
// Stream sizes, in answers: a few seconds of work on either line.
constexpr int RawStreamAnswers = 100000;   // 600 kB
constexpr int PacedStreamAnswers = 9600;   // 57.6 kB, 5 s of line time
constexpr int WaitLimitMs = 90000;

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux, the same figure as VmHWM
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QByteArray answerFor(int i)
{
    // Status 0x01: a first-target distance, as continuous ranging sends.
    return Frames::answer55(0x01, quint16(i), quint8(i % 100));
}

// The far end of the line: the device path the receiver opens and the
// descriptor the writer uses. Raw: one pseudo-terminal. Paced: paced-line
// between two of them.
class Line
{
public:
    explicit Line(bool paced)
    {
        if (!paced) {
            char name[256] = {};
            termios tio {};
            cfmakeraw(&tio);
            int slave = -1;
            if (openpty(&farFd, &slave, name, &tio, nullptr) != 0) {
                farFd = -1;
                return;
            }
            // Kept open so that the far end never sees a hang-up while the
            // receiver opens the device.
            keptSlave = slave;
            device = QString::fromLocal8Bit(name);
            return;
        }
        if (!dir.isValid())
            return;
        device = dir.filePath(QStringLiteral("A"));
        const QString far = dir.filePath(QStringLiteral("B"));
        QString missing;
        pacer.start(findPacedLine(&missing), {QStringLiteral("--baud"), QString::number(PacedBaud), device, far});
        // It names the two links on standard error once both exist.
        pacer.setReadChannel(QProcess::StandardError);
        if (!pacer.waitForStarted())
            return;
        QElapsedTimer clock;
        clock.start();
        QByteArray said;
        while (!said.contains("<->")) {
            if (clock.elapsed() > 10000 || !pacer.waitForReadyRead(10000))
                return;
            said += pacer.readAllStandardError();
        }
        farFd = ::open(QFile::encodeName(far).constData(), O_RDWR | O_NOCTTY);
        if (farFd >= 0) {
            termios tio {};
            tcgetattr(farFd, &tio);
            cfmakeraw(&tio);
            tcsetattr(farFd, TCSANOW, &tio);
        }
    }
    ~Line()
    {
        if (farFd >= 0)
            ::close(farFd);
        if (keptSlave >= 0)
            ::close(keptSlave);
        if (pacer.state() != QProcess::NotRunning) {
            pacer.terminate();
            if (!pacer.waitForFinished(5000)) {
                pacer.kill();
                pacer.waitForFinished();
            }
        }
    }
    bool ready() const { return farFd >= 0; }

    // Blocking write of every byte.
    bool writeAll(const char *data, int size)
    {
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(farFd, data + done, size_t(size - done));
            if (n > 0)
                done += int(n);
            else if (n < 0 && errno != EINTR)
                return false;
        }
        return true;
    }

    QString device;

private:
    QTemporaryDir dir;
    QProcess pacer;
    int farFd = -1;
    int keptSlave = -1;
};

// What the receiver records: when each answer was held whole.
struct Arrivals
{
    std::vector<Clock::time_point> at;
    int expected = 0;
    QEventLoop *loop = nullptr;

    void expect(int count, QEventLoop *l)
    {
        at.clear();
        at.reserve(size_t(count));
        expected = count;
        loop = l;
    }
    void answerHeld()
    {
        at.push_back(Clock::now());
        if (int(at.size()) >= expected && loop)
            loop->quit();
    }
};

// The receiving side under test, set up on the line's device.
class Receiver
{
public:
    virtual ~Receiver() = default;
    virtual bool open(const QString &device) = 0;
    // Answers are numbered from firstAnswer on in the coming phase.
    void restart(int firstAnswer) { first = firstAnswer; }
    // Answers completed out of order or with wrong contents.
    int faults() const { return wrong; }
    Arrivals arrivals;

protected:
    int first = 0;
    int wrong = 0;
};

// The window with its port opened through the serial bar; showView false
// unticks the receive view's "show" box, leaving the decoder alone.
class WindowReceiver : public Receiver
{
public:
    explicit WindowReceiver(bool showView) : showView(showView) {}
    bool open(const QString &device) override
    {
        window.show();
        window.findChild<QCheckBox *>(QStringLiteral("checkBox_Show"))->setChecked(showView);
        window.findChild<QCheckBox *>(QStringLiteral("checkBox_hex"))->setChecked(true);
        window.findChild<QCheckBox *>(QStringLiteral("timeZoneCheckBox"))->setChecked(true);
        auto *ports = window.findChild<QComboBox *>(QStringLiteral("portNameBox"));
        ports->addItem(device);
        ports->setCurrentText(device);
        auto *temperature = window.findChild<QLineEdit *>(QStringLiteral("TempEdit"));
        temperature->setText(QStringLiteral("-"));
        QObject::connect(temperature, &QLineEdit::textChanged, [this](const QString &text) {
            const int i = int(arrivals.at.size());
            if (text != AnswerDisplay::temperatureText(quint8((first + i) % 100)))
                ++wrong;
            arrivals.answerHeld();
        });
        // A failed open would leave a message box waiting for a click.
        QTimer::singleShot(0, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        window.findChild<QAbstractButton *>(QStringLiteral("openButton"))->click();
        return !ports->isEnabled();
    }

private:
    bool showView;
    MainWindow window;
};

// Receivers that see raw bytes: an answer is held once its last byte is in.
class ByteReceiver : public Receiver
{
protected:
    void take(const QByteArray &bytes)
    {
        pending += bytes;
        int at = 0;
        for (; pending.size() - at >= Frames::Answer55Size; at += Frames::Answer55Size) {
            const QByteArray expected = answerFor(first + int(arrivals.at.size()));
            if (std::memcmp(pending.constData() + at, expected.constData(), size_t(expected.size())) != 0)
                ++wrong;
            arrivals.answerHeld();
        }
        pending.remove(0, at);
    }

private:
    QByteArray pending;
};

// A bare QSerialPort in the GUI thread, reading everything on readyRead.
class PortReceiver : public ByteReceiver
{
public:
    bool open(const QString &device) override
    {
        port.setPortName(device);
        port.setBaudRate(PacedBaud);
        if (!port.open(QIODevice::ReadWrite))
            return false;
        QObject::connect(&port, &QSerialPort::readyRead, [this] { take(port.readAll()); });
        return true;
    }

private:
    QSerialPort port;
};

// The serial worker on its own thread, wired to its port as the window wires
// it, with its blocks taken in the GUI thread: the window's path without the
// window's handling.
class WorkerReceiver : public ByteReceiver
{
public:
    ~WorkerReceiver() override
    {
        QThread *home = QThread::currentThread();
        runInThreadOf(&port, [this, home] { port.moveToThread(home); });
        thread.quit();
        thread.wait();
        port.close();
    }
    bool open(const QString &device) override
    {
        auto *worker = new SerialWorker(&port);
        worker->moveToThread(&thread);
        port.moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(&port, &QIODevice::readyRead, worker, &SerialWorker::doDataReciveWork);
        QObject::connect(worker, &SerialWorker::sendResultToGui, qApp, [this](const QByteArray &b) { take(b); });
        thread.start();
        bool opened = false;
        runInThreadOf(&port, [&] {
            port.setPortName(device);
            port.setBaudRate(PacedBaud);
            opened = port.open(QIODevice::ReadWrite);
        });
        return opened;
    }

private:
    QSerialPort port;
    QThread thread;
};

struct Figures
{
    bool ok = false;
    std::vector<double> delaysMs;
    double bytesPerSecond = 0;
};

bool runPhase(Receiver &receiver, Line &line, int firstAnswer, int count, bool spaced,
              std::vector<Clock::time_point> &written, double timeLimitMs)
{
    receiver.restart(firstAnswer);
    QEventLoop loop;
    receiver.arrivals.expect(count, &loop);
    written.assign(size_t(spaced ? count : 1), Clock::time_point());
    std::atomic<bool> writeOk {true};
    std::thread writer([&] {
        if (spaced) {
            const Clock::time_point start = Clock::now() + std::chrono::milliseconds(BurstSpacingMs);
            for (int k = 0; k < count; ++k) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(k * BurstSpacingMs));
                const QByteArray a = answerFor(firstAnswer + k);
                written[size_t(k)] = Clock::now();
                if (!line.writeAll(a.constData(), a.size())) {
                    writeOk = false;
                    return;
                }
            }
            return;
        }
        QByteArray stream;
        stream.reserve(count * Frames::Answer55Size);
        for (int k = 0; k < count; ++k)
            stream += answerFor(firstAnswer + k);
        written[0] = Clock::now();
        writeOk = line.writeAll(stream.constData(), stream.size());
    });
    QTimer::singleShot(int(timeLimitMs), &loop, &QEventLoop::quit);
    loop.exec();
    const bool complete = int(receiver.arrivals.at.size()) == count;
    receiver.arrivals.loop = nullptr;
    writer.join();
    return complete && writeOk;
}

Figures measure(Receiver &receiver, Line &line, bool paced)
{
    Figures f;
    if (!line.ready() || !receiver.open(line.device))
        return f;
    std::vector<Clock::time_point> written;
    if (!runPhase(receiver, line, 0, Bursts, true, written, Bursts * BurstSpacingMs + 30000))
        return f;
    for (int k = 0; k < Bursts; ++k)
        f.delaysMs.push_back(msBetween(written[size_t(k)], receiver.arrivals.at[size_t(k)]));

    // The stream starts at an answer number whose temperature differs from
    // the last spaced answer's.
    const int count = paced ? PacedStreamAnswers : RawStreamAnswers;
    if (!runPhase(receiver, line, Bursts, count, false, written, WaitLimitMs))
        return f;
    const double seconds = msBetween(written[0], receiver.arrivals.at.back()) / 1000.0;
    f.bytesPerSecond = count * Frames::Answer55Size / seconds;
    f.ok = receiver.faults() == 0;
    return f;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::max(1.0, std::ceil(p * double(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

// The receivers compared, in the order of the table; the reference last.
struct Variant
{
    const char *name;
    const char *title;
    bool onPacedLine; // the view-off row only tells something on the raw pty
};
const Variant Variants[] = {
    {"window", "window (worker + view)", true},
    {"window-noview", "window, view off", false},
    {"worker", "worker alone", true},
    {"port", "reference: bare port", true},
};

int runVariant(const QString &variant, bool paced)
{
    Line line(paced);
    std::unique_ptr<Receiver> receiver;
    if (variant == QLatin1String("port"))
        receiver.reset(new PortReceiver);
    else if (variant == QLatin1String("worker"))
        receiver.reset(new WorkerReceiver);
    else
        receiver.reset(new WindowReceiver(variant == QLatin1String("window")));
    const Figures f = measure(*receiver, line, paced);
    std::printf("%d %f %f %f %f %ld\n", f.ok ? 1 : 0, percentile(f.delaysMs, 0.5), percentile(f.delaysMs, 0.99),
                percentile(f.delaysMs, 1.0), f.bytesPerSecond, peakKiB());
    return f.ok ? 0 : 1;
}

struct Result
{
    bool ok = false;
    double median = 0, p99 = 0, max = 0, rate = 0, peakMiB = 0;
};

Result runChild(const QString &exe, const char *variant, bool paced)
{
    QProcess child;
    child.start(exe, {QStringLiteral("--variant"), QString::fromLatin1(variant),
                      paced ? QStringLiteral("paced") : QStringLiteral("raw")});
    Result r;
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
    }
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    r.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && f.value(0) == "1";
    // Qt's start-up chatter on a headless machine is noise unless the run failed.
    if (!r.ok)
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
    r.median = f.value(1).toDouble();
    r.p99 = f.value(2).toDouble();
    r.max = f.value(3).toDouble();
    r.rate = f.value(4).toDouble();
    r.peakMiB = f.value(5).toDouble() / 1024.0;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 3 && args.at(1) == QLatin1String("--variant"))
        return runVariant(args.at(2), args.at(3) == QLatin1String("paced"));

    std::printf("Receive path: 0x55 answers from the far end of a pty to the window's handling\n");
    std::printf("(worker, 20 ms receive window, receive view in hex with time stamps, decoder);\n");
    std::printf("reference: a bare QSerialPort reading in the GUI thread. Delay: %d single answers\n", Bursts);
    std::printf("%d ms apart, from the write to the answer held whole. Stream: %d answers raw,\n", BurstSpacingMs,
                RawStreamAnswers);
    std::printf("%d paced, 6 bytes each. Ratios are to the reference.\n\n", PacedStreamAnswers);
    bool allOk = true;
    QString missing;
    const bool pacedLineThere = !findPacedLine(&missing).isEmpty();
    for (const bool paced : {false, true}) {
        if (paced && !pacedLineThere) {
            std::printf("paced line: paced-line is missing, so nothing was measured there: %s.\n"
                        "Set CORVANE_PACED_LINE to the paced-line program.\n", qPrintable(missing));
            allOk = false;
            continue;
        }
        std::vector<std::pair<const Variant *, Result>> rows;
        for (const Variant &v : Variants) {
            if (paced && !v.onPacedLine)
                continue;
            rows.emplace_back(&v, runChild(app.applicationFilePath(), v.name, paced));
            allOk = allOk && rows.back().second.ok;
        }
        const Result &ref = rows.back().second;
        std::printf("%s\n", paced ? "paced line, 115200 baud (limit 11520 B/s)" : "raw pseudo-terminal");
        std::printf("  %-22s %12s %7s | %9s %6s | %9s %6s | %9s | %9s %6s\n", "", "stream B/s", "ratio",
                    "delay med", "ratio", "delay p99", "ratio", "delay max", "peak mem", "ratio");
        for (const auto &row : rows) {
            const Result &r = row.second;
            std::printf("  %-22s %12.0f %7.3f | %6.2f ms %6.1f | %6.2f ms %6.1f | %6.2f ms | %5.1f MiB %6.2f%s\n",
                        row.first->title, r.rate, r.rate / ref.rate, r.median, r.median / ref.median, r.p99,
                        r.p99 / ref.p99, r.max, r.peakMiB, r.peakMiB / ref.peakMiB, r.ok ? "" : "  FAILED");
        }
        if (paced) {
            std::printf("  stream / line limit:  ");
            for (const auto &row : rows)
                std::printf(" %s %.3f;", row.first->title, row.second.rate / PacedLimit);
            std::printf("\n");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
