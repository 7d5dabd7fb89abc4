/*
 * Formats trace lines and writes them to standard error, each with the time since the trace clock
 * started. rx(), tx() and note() differ only in tag and body and all end in emitLine(), which
 * drops the line while tracing is off.
 */
#include "simtrace.h"

#include <QElapsedTimer>

#include <cstdio>

namespace SimTrace {

namespace {
bool traceOn = true;

// Starts on first use, and that moment is time zero for the trace.
QElapsedTimer &clock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

void emitLine(const char *tag, const QString &body)
{
    if (!traceOn)
        return;
    const qint64 ms = clock().elapsed();
    // Seconds and milliseconds are split by hand: 12345 ms prints as 12.345.
    std::fprintf(stderr, "%6lld.%03lld %s %s\n", ms / 1000, ms % 1000, tag, body.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void setEnabled(bool enabled)
{
    traceOn = enabled;
    // Starts the clock now, so times count from this call if nothing was traced before.
    clock();
}

QString hex(const QByteArray &bytes, int maxBytes)
{
    const int shown = qMin(bytes.size(), maxBytes);
    QString text = QString::fromLatin1(bytes.left(shown).toHex(' ').toUpper());
    if (shown < bytes.size())
        text += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    return text;
}

void rx(const QByteArray &bytes, const QString &meaning)
{
    emitLine("rx", hex(bytes) + QStringLiteral("  | ") + meaning);
}

void tx(const QByteArray &bytes, const QString &meaning)
{
    emitLine("tx", hex(bytes) + QStringLiteral("  | ") + meaning);
}

void note(const QString &text)
{
    emitLine("--", text);
}

} // namespace SimTrace
