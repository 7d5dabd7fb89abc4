#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class CliOutput;
class ModuleSession;

// corvane-cli --wait: waits up to a time for the port to appear and be free
// (a module being plugged in on a production line), looking every PollMs
// without opening it, and says on standard error what it waits for.
class PortWait : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollMs = 250;

    PortWait(const QString &portName, int waitMs, CliOutput &output, QObject *parent = nullptr);

    void start();
    void interrupt();
    bool isFinished() const { return done; }
    // Success when the port is there and free; PortNotOpened after the time
    // or for a path that can never serve; OperatorCancelled on Ctrl+C.
    int exitCode() const { return code; }

    // --wait for a network port: the session tries its server again until
    // waitMs have passed, and each new reason is said on standard error.
    static void waitForServer(ModuleSession &session, const QString &portName, int waitMs, CliOutput &output);
    // Names on stderr each program that also has the open device open
    // (screen, plain pyserial): it may take the module's answers.
    static void nameSharers(ModuleSession &session, CliOutput &output);

signals:
    void finished(int exitCode);

private:
    void look();
    void finish(int exitCode, const QString &message = QString());

    QString name;
    int limitMs;
    CliOutput &out;
    QTimer poll;
    QElapsedTimer clock;
    QString lastReason;
    bool done = false;
    int code = 0;
};
