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
    QString station;   // --station, the station file (else the system's default one)
    QString plan;      // --plan, the test plan page's plan file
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
// start: a station file named with --station that cannot be used is such a
// fault; the system's default one that cannot be used only keeps the test
// plan page from running (it says why).
QString applyStartOptions(MainWindow &window, const StartOptions &options);
