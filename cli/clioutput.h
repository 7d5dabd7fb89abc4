#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// Where corvane-cli's lines go: results on standard output, in words or as
// one JSON object per line; errors as one line on standard error. Every
// line is flushed at once so that a script reading a pipe sees it.
class CliOutput
{
public:
    CliOutput(bool json, FILE *out = stdout, FILE *err = stderr);

    bool json() const { return asJson; }
    // CSV: standard output carries only the records given to record(); the
    // other lines are not printed, a summary goes to standard error.
    void setCsv(bool on) { asCsv = on; }
    bool csv() const { return asCsv; }
    // Whether standard output is a terminal (a progress bar can be drawn).
    bool outputIsTerminal() const;

    // A line of words, or the object with "type" set.
    void line(const QString &type, const QString &words, QJsonObject object);
    // One CSV record (or the header), line end included.
    void record(const QByteArray &csvLine);
    // A run's summary as the last line on standard error, after the records.
    void summary(const QString &words);
    // Progress of an upgrade: a bar on a terminal, else one line per change.
    void progress(int percent);
    // One line on standard error, prefixed with the program name; any control
    // character in it is shown escaped, so it stays one line of plain text.
    void error(const QString &message);

    // Bytes as the send view shows them: "55 02 01 00 56".
    static QString hex(const QByteArray &bytes);
    static QString printable(const QString &text);

private:
    void endBar();

    bool asJson;
    bool asCsv = false;
    FILE *out;
    FILE *err;
    int shownPercent = -1;
    bool barOpen = false;
};
