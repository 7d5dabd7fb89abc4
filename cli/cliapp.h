#pragma once

#include <QStringList>

#include <cstdio>

// The whole of corvane-cli after the application object exists: parse the
// command line, run the command in the event loop, return the exit code.
int runCli(const QStringList &arguments, FILE *out = stdout, FILE *err = stderr);
