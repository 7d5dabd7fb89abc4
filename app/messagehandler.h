#pragma once

#include <QtGlobal>

#include <cstdio>

// Opens the debug log (truncated at every start) and arranges for it to be
// closed at process exit. Returns the stream, or nullptr when the file cannot
// be created; diagnostics then go to standard error.
FILE *openDebugLog(const char *fileName = "my.log");

// Qt message handler: one line per debug, warning or critical message in the
// debug log; info is dropped; fatal writes its line (to standard error too)
// and aborts.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
