#pragma once

#include <QByteArray>
#include <QString>

// Readable trace on standard error: one line per frame received or sent,
// in hexadecimal, with what it meant, plus notes about state changes.
namespace SimTrace {

void setEnabled(bool enabled);
// Hex bytes separated by blanks; long blocks are shortened with their size.
QString hex(const QByteArray &bytes, int maxBytes = 16);
void rx(const QByteArray &bytes, const QString &meaning);
void tx(const QByteArray &bytes, const QString &meaning);
void note(const QString &text);

} // namespace SimTrace
