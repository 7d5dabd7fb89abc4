/*
 * Runs child programs and turns their output into values that tests can compare. The stty query
 * and the search for a Python interpreter both go through runCliProcess and judge by the exit code
 * it returns. The trace helpers work on text alone and share one notation, upper-case hex pairs
 * with single spaces, so a frame built in a test can be looked up in a trace. readOutputUntil
 * instead serves a process that its caller has started and still owns.
 */
#include "cliprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

namespace {
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

QStringList CliResult::outLines() const
{
    return lines(out);
}

QStringList CliResult::errLines() const
{
    return lines(err);
}

CliResult runCliProcess(const QString &program, const QStringList &arguments, int timeoutMs)
{
    CliResult result;
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started leaves the defaults: finished false, exitCode -1, both
    // texts empty.
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // kill() does not wait, so this second wait lets the process end before its status and
        // output are read.
        process.waitForFinished(5000);
    }
    // A crash or the kill above gives -1, because exitCode() means something only after a normal
    // exit.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QStringList moduleReceived(const QString &trace)
{
    static const QRegularExpression rx(QStringLiteral("^\\s*\\d+\\.\\d+ rx ([0-9A-F]{2}(?: [0-9A-F]{2})*)"),
                                       QRegularExpression::MultilineOption);
    QStringList frames;
    auto it = rx.globalMatch(trace);
    while (it.hasNext())
        frames << it.next().captured(1);
    return frames;
}

QString traceFrameText(const QByteArray &frame)
{
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

QString sttyAll(const QString &device)
{
    const CliResult stty = runCliProcess(QStringLiteral("stty"), { QStringLiteral("-F"), device, QStringLiteral("-a") },
                                         5000);
    return stty.exitCode == 0 ? stty.out : QStringLiteral("stty failed: ") + stty.err;
}

QString pythonWithPyserial()
{
    const QStringList candidates { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3") };
    for (const QString &python : candidates) {
        const CliResult probe = runCliProcess(python, { QStringLiteral("-I"), QStringLiteral("-c"),
                                                        QStringLiteral("import serial; serial.Serial") },
                                              10000);
        if (probe.finished && probe.exitCode == 0)
            return python;
    }
    return QString();
}

bool readOutputUntil(QProcess &process, const QByteArray &text, int timeoutMs, QByteArray *out)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray read;
    // The search covers everything read so far, so a text split over two reads is still found.
    while (!read.contains(text) && clock.elapsed() < timeoutMs) {
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    if (out)
        *out = read;
    return read.contains(text);
}
