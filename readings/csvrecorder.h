#pragma once

#include "reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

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

    explicit CsvRecorder(QObject *parent = nullptr);
    ~CsvRecorder() override;

    static QString proposedFileName(const QDateTime &now); // readings-YYYYMMDD-HHMMSS.csv
    static QByteArray header();                            // time,elapsed_s,...,frame\r\n
    static QByteArray line(const Reading &reading);        // one record with its \r\n
    // ISO 8601 with milliseconds and the UTC offset, e.g. 2026-12-16T09:15:02.123+01:00
    static QByteArray timeText(const QDateTime &time);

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

    std::unique_ptr<BackgroundLineWriter> writer;
    QTimer *watch;
    QString filePath;
};
