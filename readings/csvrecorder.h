#pragma once

#include "reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

// Records readings as CSV (RFC 4180, CRLF line ends, '.' as decimal point
// whatever the locale), one line per reading, each written and flushed as it
// arrives so that a crash or a pulled cable loses nothing already received.
// Columns: time (ISO 8601 with milliseconds and UTC offset), elapsed_s,
// kind, status (two hex digits), distance1_m, distance2_m, distance3_m,
// temperature_c, alarm, emission, return, value, frame (hex bytes); a cell
// is empty where the reading has no such value. corvane-cli prints the same
// lines through line().
class CsvRecorder : public QObject
{
    Q_OBJECT
public:
    explicit CsvRecorder(QObject *parent = nullptr);
    ~CsvRecorder() override;

    static QString proposedFileName(const QDateTime &now); // readings-YYYYMMDD-HHMMSS.csv
    static QByteArray header();                            // time,elapsed_s,...,frame\r\n
    static QByteArray line(const Reading &reading);        // one record with its \r\n
    // ISO 8601 with milliseconds and the UTC offset, e.g. 2026-12-16T09:15:02.123+01:00
    static QByteArray timeText(const QDateTime &time);

    // Creates (or empties) the file and writes the header. On failure
    // returns false with *error naming the file and the reason.
    bool start(const QString &path, QString *error);
    // Appends the reading's line and flushes it. A write error, or the file
    // gone from its folder, stops the recording and emits failed.
    void write(const Reading &reading);
    void stop();
    bool isRecording() const { return file.isOpen(); }
    QString path() const { return filePath; }

signals:
    void failed(const QString &message); // names the file and the reason

private:
    bool fileStillThere() const;
    bool writeWhole(const QByteArray &text);

    QFile file;
    QString filePath;
};
