/*
 * Starts a simulator program, learns its device path from its first output line and exchanges
 * bytes with it over a serial port. SimRig joins both halves and needs the process up before the
 * link can open. The waits use blocking waitFor calls with elapsed timers, so no event loop has to
 * run. Two free functions make repeatable test bytes and cut a received stream into answers.
 */
#include "simprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>


SimProcess::~SimProcess()
{
    // Printed before the stop, so anything the program writes while shutting down is not shown.
    if (QTest::currentTestFailed())
        qInfo().noquote() << "vantor-sim trace:\n" << trace();
    stop(2000);
}

bool SimProcess::start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    process.setStandardErrorFile(traceDir.filePath(QStringLiteral("trace.txt")));
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Waits for a complete line, since half a path would be useless. The clock starts after the
    // launch, so the whole call may take about twice timeoutMs.
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || timer.elapsed() > timeoutMs)
            return false;
        process.waitForReadyRead(50);
    }
    device = QString::fromLocal8Bit(process.readLine()).trimmed();
    return !device.isEmpty();
}

QString SimProcess::trace() const
{
    QFile file(traceDir.filePath(QStringLiteral("trace.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

int SimProcess::stop(int timeoutMs)
{
    // A process that has already ended reports its stored result, so the destructor may call
    // stop() after a test did.
    if (process.state() == QProcess::NotRunning)
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
        return -1;
    }
    // Dying from SIGTERM itself counts as a crash exit and gives -1; a program must handle the
    // signal and exit to return its own code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void SimProcess::kill()
{
    process.kill();
    process.waitForFinished(5000);
}

bool SimLink::open(const QString &path)
{
    port.setPortName(path);
    port.setBaudRate(115200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

bool SimLink::send(const QByteArray &bytes)
{
    if (port.write(bytes) != bytes.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    // write() only queues the bytes; without an event loop, waitForBytesWritten() is what pushes
    // them out.
    while (port.bytesToWrite() > 0 && timer.elapsed() < 5000)
        port.waitForBytesWritten(50);
    return port.bytesToWrite() == 0;
}

QByteArray SimLink::readAtLeast(int count, int timeoutMs)
{
    // Takes what is already buffered first, because waitForReadyRead() reports new arrivals only.
    QByteArray out = port.readAll();
    QElapsedTimer timer;
    timer.start();
    while (out.size() < count && timer.elapsed() < timeoutMs) {
        if (port.waitForReadyRead(20))
            out += port.readAll();
    }
    return out;
}

QByteArray SimLink::readFor(int ms)
{
    QByteArray out;
    for (const QByteArray &chunk : readChunksFor(ms))
        out += chunk;
    return out;
}

QByteArray SimLink::readUntilQuiet(int quietMs, int timeoutMs)
{
    QByteArray out = port.readAll();
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (quiet.elapsed() < quietMs && total.elapsed() < timeoutMs) {
        if (port.waitForReadyRead(10)) {
            out += port.readAll();
            quiet.restart();
        }
    }
    return out;
}

QList<QByteArray> SimLink::readChunksFor(int ms)
{
    QList<QByteArray> chunks;
    const QByteArray pending = port.readAll();
    if (!pending.isEmpty())
        chunks << pending;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Keeps each wait between 1 and 20 ms: with 7 ms left it waits 7, and if the time ran out
        // since the loop check it waits 1, not a negative time.
        if (port.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(20, ms - timer.elapsed())))))
            chunks << port.readAll();
    }
    return chunks;
}

SimRig::SimRig(const QString &program, const QStringList &arguments)
{
    // The path is known only after start(), and a failed start skips the open and leaves ready
    // false.
    ready = sim.start(program, arguments) && link.open(sim.devicePath());
}

QByteArray SimRig::ask(const QByteArray &frame, int answerBytes, int timeoutMs)
{
    // A failed send returns the same empty result as no answer at all.
    if (!link.send(frame))
        return QByteArray();
    return link.readAtLeast(answerBytes, timeoutMs);
}

QList<QByteArray> splitAnswerStream(const QByteArray &stream, QByteArray *skipped)
{
    QList<QByteArray> answers;
    int i = 0;
    while (i < stream.size()) {
        const quint8 lead = quint8(stream.at(i));
        // Only the lead byte and the length decide; the content is not checked. An answer cut off
        // at the end is not kept: a final 55 01 02 goes into skipped byte by byte.
        const int size = lead == 0x55 ? 6 : lead == 0xAA ? 9 : 0;
        if (size == 0 || i + size > stream.size()) {
            if (skipped)
                skipped->append(stream.at(i));
            ++i;
            continue;
        }
        answers << stream.mid(i, size);
        i += size;
    }
    return answers;
}

QByteArray seededRandomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}
