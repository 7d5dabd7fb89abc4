#include "messagehandler.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace {

FILE *logFile = nullptr;

void closeDebugLog()
{
    if (logFile) {
        std::fclose(logFile);
        logFile = nullptr;
    }
}

FILE *logStream()
{
    return logFile ? logFile : stderr;
}

} // namespace

FILE *openDebugLog(const char *fileName)
{
    logFile = std::fopen(fileName, "wt");
    if (logFile)
        std::atexit(closeDebugLog);
    return logFile;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QByteArray text = msg.toLocal8Bit();
    const char *file = context.file ? context.file : "(null)";
    const char *function = context.function ? context.function : "(null)";
    const unsigned line = unsigned(context.line);
    // One formatted print per line: the stream's own lock keeps lines from
    // different threads whole.
    switch (type) {
    case QtDebugMsg:
        std::fprintf(logStream(), "Debug: %s (%s:%u, %s)\n", text.constData(), file, line, function);
        break;
    case QtWarningMsg:
        std::fprintf(logStream(), "Warning: %s (%s:%u, %s)\n", text.constData(), file, line, function);
        break;
    case QtCriticalMsg:
        std::fprintf(logStream(), "Critical: %s (%s:%u, %s)\n", text.constData(), file, line, function);
        break;
    case QtFatalMsg:
        std::fprintf(logStream(), "Fatal: %s (%s:%u, %s)\n", text.constData(), file, line, function);
        // abort() skips the exit handlers; without this flush the one line
        // that explains the abort would be lost in the buffer.
        std::fflush(logStream());
        // The process ends here (no display, say): the reason belongs where
        // the operator who started it looks, not only in the log.
        if (logStream() != stderr)
            std::fprintf(stderr, "Fatal: %s (%s:%u, %s)\n", text.constData(), file, line, function);
        std::abort();
    case QtInfoMsg:
        break;
    }
}
