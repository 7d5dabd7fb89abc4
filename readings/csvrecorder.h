#pragma once

#include "reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class BackgroundLineWriter;
class QTimer;

// Records readings as CSV (RFC 4180, CRLF line ends, ASCII digits and '.' as
// decimal point whatever the locale), one line per reading, each handed to a
// writer thread as it arrives so that a crash or a pulled cable loses nothing
// already received, and a file that stops taking data (a stalled pipe reader,
// a hung network mount) never holds up the caller's thread.
// Columns: time (ISO 8601 with milliseconds and UTC offset), elapsed_s,
// kind, status (two hex digits), distance1_m, distance2_m, distance3_m,
// temperature_c, alarm, emission, return, value, frame (hex bytes); a cell
// is empty where the reading has no such value. corvane-cli prints the same
// lines through line().
class CsvRecorder : public QObject
{
    Q_OBJECT
public:
    // Lines that wait this long without any being written, or this many
    // bytes of them, end the recording.
    static constexpr int StallLimitMs = 2000;
    static constexpr qint64 MaxQueuedBytes = 1 << 20;
    // stop() waits this long for the lines still queued.
    static constexpr int StopWaitMs = 300;

    // When a recording goes on in a new file: after so many bytes in the
    // file, or after so many seconds of it (0: never). A file always takes
    // at least one line, so a line is never split across files.
    struct Rotation
    {
        qint64 bytes = 0;
        qint64 seconds = 0;
        bool isNone() const { return bytes <= 0 && seconds <= 0; }
        // "1h", "30m", "45s", "2d", "100MB", "10MB", "4KB", "1GB" (decimal
        // units: 1 KB is 1000 bytes); false with *why for anything else or 0.
        static bool parse(const QString &text, Rotation *rotation, QString *why);
    };

    explicit CsvRecorder(QObject *parent = nullptr);
    ~CsvRecorder() override;

    static QString proposedFileName(const QDateTime &now); // readings-YYYYMMDD-HHMMSS.csv
    static QByteArray header();                            // time,elapsed_s,...,frame\r\n
    static QByteArray line(const Reading &reading);        // one record with its \r\n
    // ISO 8601 with milliseconds and the UTC offset, e.g. 2026-12-16T09:15:02.123+01:00
    static QByteArray timeText(const QDateTime &time);
    // The name of a rotated recording's file: sequence 0 is the chosen name
    // itself, then readings-X-001.csv, readings-X-002.csv, ...
    static QString sequenceName(const QString &chosen, int sequence);
    // The files of the rotated recording that path belongs to, in sequence
    // order; just path when it is part of no rotated set.
    static QStringList recordingSet(const QString &path);

    // Takes effect at the next start().
    void setRotation(const Rotation &rotation) { rotationLimit = rotation; }
    // The file lines go to now (path() is the recording's first file).
    QString currentFile() const { return sequenceName(filePath, sequence); }

    // Creates (or empties) the file and writes the header, without waiting
    // for a named pipe's reader. On failure returns false with *error naming
    // the file and the reason; so while an earlier recording's writer thread
    // still has the same file open (a stopped recording whose writes are
    // slow), rather than empty the file under it.
    bool start(const QString &path, QString *error);
    // Queues the reading's line for the writer. A write error, the file gone
    // from its folder, or a file that stops taking lines stops the recording
    // and emits failed (here or from the event loop).
    void write(const Reading &reading);
    // The readings' clock started again from 0 (the port was opened anew)
    // where it stood at clockS. A recording that holds readings goes on
    // writing them on its own clock, so that elapsed_s keeps counting from
    // the recording's start instead of going back; one that holds none yet
    // takes the new clock as it is.
    void readingsClockRestarted(double clockS);
    // Marks where the line to the module was lost with a gap row (time,
    // elapsed_s of the last reading, kind "gap", no other cell), which the
    // reader skips and the statistics never see.
    void writeGap(const QDateTime &time);
    static QByteArray gapLine(const QDateTime &time, double elapsedS);
    // Ends the recording after the queued lines are written, waiting at most
    // StopWaitMs for them.
    void stop();
    bool isRecording() const { return writer != nullptr; }
    QString path() const { return filePath; }

signals:
    void failed(const QString &message); // names the file and the reason

private:
    // Stops the recording with failed if the writer failed or stalled.
    void checkWriter();
    void fail(const QString &reason);
    void writeLine(const QByteArray &text);
    // Opens file, writes the header and hands the file to a new writer.
    bool openFile(const QString &file, QString *error);
    bool rotationDue(qint64 lineBytes) const;
    // The earlier files' writers write what they hold, waiting at most
    // StopWaitMs for each.
    void finishRetiring();
    // Goes on in the next file of the set; false once failed.
    bool rotate();

    std::unique_ptr<BackgroundLineWriter> writer;
    // Earlier files' writers, still writing their queued lines.
    std::vector<std::unique_ptr<BackgroundLineWriter>> retiring;
    QTimer *watch;
    QString filePath;
    Rotation rotationLimit;
    int sequence = 0;
    qint64 bytesInFile = 0;
    qint64 linesInFile = 0;
    double lastElapsedS = 0; // of the last line written
    // Added to the readings' elapsed_s: where their clock stood at its
    // restarts since the first reading of this recording.
    double elapsedOffsetS = 0;
    bool holdsReadings = false;
    QElapsedTimer fileClock;
};
