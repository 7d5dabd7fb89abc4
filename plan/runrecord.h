#pragma once

#include "runsink.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

// The record of one plan run, in the OCP test output format 2.0: one JSON
// object per line (schema version, run start, each step's start,
// measurements, diagnoses and errors, end, run end), each with a sequence
// number rising from 0 and a UTC timestamp. Every line is written as it
// comes, so a run cut short leaves a readable record. While the run goes on
// the file is <serial>_<yyyyMMddTHHmmssZ>_RUNNING.jsonl (the serial escaped,
// the time in UTC); at its end it takes the verdict, _PASS, _FAIL or _ERROR.
class RunRecord : public RunSink
{
public:
    RunRecord(const QString &folder);
    ~RunRecord() override;

    // A serial number names the file: one line of printable characters, at
    // most 64, without '/', '\', "..", or a leading '.' or '-'.
    static bool serialUsable(const QString &serial, QString *why);
    // The folder exists and a file can be made in it.
    static bool folderUsable(const QString &folder, QString *why);
    // The serial as it stands in file names: characters other than letters,
    // digits, '-', '.', '_' and '+' as %XX of their UTF-8 bytes.
    static QString escapedSerial(const QString &serial);
    // The number this run of serial at plan on station has: one more than
    // the finished records of it in folder.
    static int attemptOf(const QString &folder, const QString &serial, const QString &planName, const QString &station);
    // The names the record uses.
    static QString timestamp(const QDateTime &time);

    QString what() const override;
    bool check(const RunInfo &info, const TestPlan &plan, QString *why) override;
    bool begin(const RunInfo &info, const TestPlan &plan) override;
    void stepStarted(int index) override;
    void stepEnded(int index, const PlanRunner::StepResult &result) override;
    bool stage(const RunInfo &info, const RunEnding &ending) override;
    bool commit() override;

    QString path() const { return filePath; }

private:
    bool write(const QString &artifact, const QJsonObject &body);
    bool writeStep(int index, const QString &kind, const QJsonObject &body);
    void closeFile();

    QString folder;
    QString filePath;
    QString baseName; // <escaped serial>_<stamp>
    int fd = -1;
    TestPlan plan;
    qint64 sequence = 0;
    QVector<bool> started;
    // Where the run's end begins, so it can be written again.
    qint64 endOffset = -1;
    qint64 endSequence = 0;
    QString verdictName;
};
