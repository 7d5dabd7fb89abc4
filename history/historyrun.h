#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <optional>

// One run as the unit history keeps it: what the sinks wrote and what an
// OCP record gives back on import, so both make the same rows.
struct HistoryMeasurement
{
    QString name;      // "distance1_m", "distance1_m.mean"
    std::optional<double> value;
    QString unit;
    std::optional<double> low;  // the limit's lower end, absent when open
    std::optional<double> high; // the limit's upper end, absent when open
    QString statistic; // "each", "count", "mean", "stddev", "min", "max"
    bool passed = false;
};

struct HistoryStep
{
    int index = 0;
    QString name;
    QString outcome; // "PASS", "FAIL", "ERROR", "SKIPPED"
    QString reason;
    qint64 ms = 0;
    QVector<HistoryMeasurement> measurements;
};

struct HistoryRun
{
    enum class Kind { Test, Upgrade };

    QString runId; // a UUID without braces: the key on every database
    Kind kind = Kind::Test;
    QString serial;
    QString planName;
    QString planVersion;
    QString planSha256;
    QString station;
    QString line;
    QString fixture;
    QString socket;
    QString operatorName;
    QString toolVersion;
    QDateTime start; // UTC
    QDateTime end;   // UTC
    QString verdict; // "PASS", "FAIL", "ERROR", "SKIPPED"
    int attempt = 1;
    QString recordFile;
    QVector<HistoryStep> steps;

    static QString kindName(Kind kind); // "test", "upgrade"
    // The time as the tables hold it: ISO 8601 UTC with milliseconds, so
    // that text order is time order on every database.
    static QString timeText(const QDateTime &time);
    static QDateTime fromTimeText(const QString &text);
};

Q_DECLARE_METATYPE(HistoryRun)
