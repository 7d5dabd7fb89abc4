#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// corvane-cli run as a script runs it: arguments in, exit code and the two
// output streams out.
struct CliResult
{
    bool finished = false; // ended by itself within the time allowed
    int exitCode = -1;
    QString out;
    QString err;

    QStringList outLines() const;
    QStringList errLines() const;
};

// Runs program with arguments and waits at most timeoutMs for it to end.
CliResult runCliProcess(const QString &program, const QStringList &arguments, int timeoutMs = 30000);
// Reads process's standard output until it holds text (true) or timeoutMs
// passed; what was read is in *out.
bool readOutputUntil(QProcess &process, const QByteArray &text, int timeoutMs, QByteArray *out = nullptr);

// The bytes that vantor-sim's trace shows it received, one entry per
// trace line ("55 02 01 00 56"), in order.
QStringList moduleReceived(const QString &trace);

// A frame as moduleReceived lists it ("55 02 01 00 56").
QString traceFrameText(const QByteArray &frame);

// What "stty -a" says of device, or why it could not.
QString sttyAll(const QString &device);

// A Python interpreter that has pyserial, Debian's python3-serial, or an
// empty string. The python3 first on PATH may be one of its own (pyenv)
// that cannot see Debian's packages, so Debian's interpreter is tried first.
// Isolated mode (-I) keeps the current folder off the module path: a
// serial/ folder there (the checkout has one) would otherwise import as an
// empty package.
QString pythonWithPyserial();
