#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>

// A process that lives until the test ends it: a lock's owner, or (with a
// device as its standard input) a program that has the device open.
struct Sleeper
{
    QProcess process;
    explicit Sleeper(const QString &stdinFile = QString())
    {
        if (!stdinFile.isEmpty())
            process.setStandardInputFile(stdinFile);
        process.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        process.waitForStarted();
    }
    ~Sleeper()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    qint64 pid() const { return process.processId(); }
};

// The pid of a process that has just ended.
inline qint64 deadPid()
{
    qint64 pid = 0;
    QProcess::startDetached(QStringLiteral("true"), QStringList(), QString(), &pid);
    // Detached, it is reaped by init once it ends.
    for (int i = 0; i < 500 && ::kill(pid_t(pid), 0) == 0; ++i)
        QThread::msleep(10);
    return pid;
}
