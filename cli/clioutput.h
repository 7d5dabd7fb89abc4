#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// Where corvane-cli's lines go: results on standard output, in words or as
// one JSON object per line; errors as one line on standard error. Every
// line is flushed at once so that a script reading a pipe sees it.
//
// A stream whose reader went away (`| head -1`, a log collector that quit)
// is written no more after its first failed write; the command itself goes
// on and ends as it would have. SIGPIPE must be ignored for a failed write
// to come back at all (guardStandardStreams()).
class CliOutput
{
public:
    CliOutput(bool json, FILE *out = stdout, FILE *err = stderr);

    bool json() const { return asJson; }
    FILE *stream() const { return out; }
    FILE *errorStream() const { return err; }
    // CSV: standard output carries only the records given to record(); the
    // other lines are not printed, a summary goes to standard error.
    void setCsv(bool on) { asCsv = on; }
    bool csv() const { return asCsv; }
    // A station's socket: every line names it ("socket" in JSON, "A: " in
    // words, errors too) and progress is a line per change, never a bar.
    void setSocket(const QString &name) { socketName = name; }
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

    // Whether a write to standard output or standard error failed, so that
    // nothing more is written there.
    bool outputLost() const { return outLost; }
    bool errorLost() const { return errLost; }

    // For the process entry, once, before anything is opened or written: a
    // write to a pipe nobody reads fails (EPIPE) instead of killing the
    // process, and a standard stream closed at start is put on /dev/null.
    static void guardStandardStreams();

    // Bytes as the send view shows them: "55 02 01 00 56".
    static QString hex(const QByteArray &bytes);
    // A time in milliseconds as seconds: "2 s", "0.25 s".
    static QString seconds(int ms);
    static QString printable(const QString &text);

private:
    void endBar();
    // words after the socket's name, when there is one.
    QString tagged(const QString &words) const;
    // Flushes the stream and notes a failed write in lost.
    static void settle(FILE *stream, bool &lost);

    bool asJson;
    bool asCsv = false;
    QString socketName;
    FILE *out;
    FILE *err;
    int shownPercent = -1;
    bool barOpen = false;
    bool outLost = false;
    bool errLost = false;
};
