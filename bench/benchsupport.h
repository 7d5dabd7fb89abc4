#pragma once

// Small helpers the benchmarks share.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The middle value (the mean of the two middle ones for an even count).
inline double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Waits up to 10 s for a link that a freshly started program makes.
inline bool waitForPath(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(path) && clock.elapsed() < 10000)
        QThread::msleep(20);
    return QFileInfo::exists(path);
}

// Starts vantor-sim with --link link (and --quiet, a steady temperature and
// scene) and waits for the link; false, after a line on stderr, when it
// did not come.
inline bool startSimAt(QProcess &sim, const QString &link, const QString &scene, const char *bench)
{
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(VANTOR_SIM_EXE), { "--link", link, "--quiet", "--drift", "0", "--scene", scene });
    if (waitForPath(link))
        return true;
    std::fprintf(stderr, "%s: vantor-sim did not start\n", bench);
    return false;
}

// This process's resident memory in KiB, or -1.
inline long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A raw pseudo-terminal: the benchmark writes to far as the module would;
// device is what the window opens. Both ends are closed with the object.
struct RawPty
{
    RawPty()
    {
        char name[256] = {};
        termios tio {};
        cfmakeraw(&tio);
        if (openpty(&far, &slave, name, &tio, nullptr) == 0)
            device = QString::fromLocal8Bit(name);
    }
    ~RawPty()
    {
        if (far >= 0)
            ::close(far);
        if (slave >= 0)
            ::close(slave);
    }
    RawPty(const RawPty &) = delete;
    RawPty &operator=(const RawPty &) = delete;
    bool isValid() const { return !device.isEmpty(); }

    int far = -1;
    int slave = -1;
    QString device;
};

// The gaps between a 10 ms timer's turns on this thread's event loop.
struct Gaps
{
    double p99 = 0;
    double largest = 0;
    int turns = 0;
};

// Runs the event loop for ms and measures the 10 ms timer's turns.
inline Gaps measure(int ms)
{
    std::vector<double> intervals;
    QElapsedTimer since;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { intervals.push_back(since.nsecsElapsed() / 1e6); since.restart(); });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    since.start();
    tick.start(10);
    loop.exec();
    tick.stop();
    Gaps gaps;
    if (intervals.empty())
        return gaps;
    std::sort(intervals.begin(), intervals.end());
    gaps.turns = int(intervals.size());
    gaps.p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
    gaps.largest = intervals.back();
    return gaps;
}
