#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the vantor-sim program for a test and cleans up after it. The device
// path that the simulator prints on its first stdout line is devicePath();
// its trace is collected in a file and shown when a test fails.
class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts program with arguments and waits for the device path.
    bool start(const QString &program, const QStringList &arguments, int timeoutMs = 15000);
    QString devicePath() const { return device; }
    bool isRunning() const { return process.state() == QProcess::Running; }
    qint64 processId() const { return process.processId(); }
    // Everything the simulator wrote to standard error so far.
    QString trace() const;
    // Asks it to quit (SIGTERM); returns its exit code, or -1 if it crashed
    // or had to be killed.
    int stop(int timeoutMs = 5000);
    // Ends it at once (SIGKILL), with no goodbye, as a pulled adapter ends
    // a line: its pseudo-terminal goes away.
    void kill();

private:
    QProcess process;
    QTemporaryDir traceDir;
    QString device;
};

// The window's end of the line, opened on a device path like the window
// opens its port.
class SimLink
{
public:
    bool open(const QString &path);
    void close() { port.close(); }
    bool send(const QByteArray &bytes);
    // Reads until at least count bytes came or timeoutMs passed.
    QByteArray readAtLeast(int count, int timeoutMs);
    // Reads everything that comes during ms.
    QByteArray readFor(int ms);
    // Reads until nothing came for quietMs (or timeoutMs in all).
    QByteArray readUntilQuiet(int quietMs, int timeoutMs);
    // Reads in the chunks the line delivers them, for ms.
    QList<QByteArray> readChunksFor(int ms);

private:
    QSerialPort port;
};

// A simulator and the window's end of its line, for one test.
struct SimRig
{
    SimRig(const QString &program, const QStringList &arguments);
    // Sends a frame and returns what came back: at least answerBytes, or
    // whatever arrived within timeoutMs.
    QByteArray ask(const QByteArray &frame, int answerBytes = 6, int timeoutMs = 5000);

    SimProcess sim;
    SimLink link;
    bool ready = false;
};

// size pseudo-random bytes, the same for the same seed.
QByteArray seededRandomBytes(int size, quint32 seed);

// Splits a byte stream from the module into 0x55 answers (6 bytes) and AA
// answers (9 bytes); bytes that start neither are returned in skipped.
QList<QByteArray> splitAnswerStream(const QByteArray &stream, QByteArray *skipped = nullptr);
