#pragma once

#include <QString>

class QDateTime;
class QIODevice;
class QTextEdit;

// Name proposed for a saved log: "yyyy-MM-dd-hh-mm-ss.zzz-ddd", the day name
// abbreviated in the system locale (e.g. 2024-05-01-13-45-10.123-Wed).
QString defaultLogFileName(const QDateTime &time);

// The receive view's text as it holds it, one line per paragraph.
QString receiveLogText(const QTextEdit *view);

// Writes text as UTF-8 (no byte order mark, text mode) to fileName. A regular
// file is replaced whole or not at all; the write and the final commit are
// checked. Returns false with a reason in *reason (if given) on any failure.
bool saveLogText(const QString &fileName, const QString &text, QString *reason = nullptr);
// The same with what source holds (from its start), copied a piece at a time.
bool saveLogFrom(const QString &fileName, QIODevice &source, QString *reason = nullptr);

// The box after a save: the confirmation, or the failure with its reason.
// Returns saved.
bool reportLogSave(const QString &fileName, bool saved, const QString &reason);

// saveLogText, then a box: the confirmation on success, or the failure with
// its reason. Returns whether the log was saved.
bool saveLogAndReport(const QString &fileName, const QString &text);
