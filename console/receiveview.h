#pragma once

#include <QByteArray>
#include <QString>

class QDateTime;
class QTextEdit;
class ReceiveLog;

// Time stamp line put before a received block: "[hh:mm:ss]R:".
QString receiveTimestampLine(const QDateTime &time);

// A received block as the receive view shows it: in hex mode " %1" per byte
// (two lower-case digits, " 55 0a ff"); otherwise the bytes before the first
// zero byte decoded as UTF-8.
QString receivedBlockText(const QByteArray &block, bool hex);

// Appends a received block to the receive view as plain text (the bytes are
// data, never markup): the time stamp line first when timestamp is set, then
// the block's line; then moves the view's cursor to the end so the newest
// line is visible. log, when given, keeps the same paragraph.
void insertReceivedBlock(QTextEdit *view, const QByteArray &block, bool hex, bool timestamp,
                         const QDateTime &time, ReceiveLog *log = nullptr);
