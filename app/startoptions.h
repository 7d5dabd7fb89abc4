#pragma once

#include "net/tlssettings.h"

#include <QString>
#include <QStringList>

class MainWindow;

// What the command line asks of the window at start.
struct StartOptions
{
    QStringList ports; // --port, in the order given
    QString baud;      // --baud, empty when not given
    QString readings;  // --open-readings, a CSV recording to show at start
    TlsSettings tls;   // --tls-ca, --tls-cert, --tls-key, --tls-pin: for every TLS port
};

// The outcome of reading the command line: either start the window with
// options, or end at once with exitCode after printing out (standard output)
// and err (standard error).
struct CommandLine
{
    bool run = true;
    int exitCode = 0;
    QString out;
    QString err;
    StartOptions options;
};

// arguments as QCoreApplication::arguments() gives them (program first).
// Needs an application object, of any kind (a QCoreApplication will do).
CommandLine parseCommandLine(const QStringList &arguments);

// Puts the options into a window that is not shown yet. Returns an empty
// string, or what is wrong (for standard error) when the window must not
// start.
QString applyStartOptions(MainWindow &window, const StartOptions &options);
