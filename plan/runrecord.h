#pragma once

#include "planrunner.h"
#include "testplan.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QString>

// The record of one plan run, in the OCP test output format 2.0: one JSON
// object per line (schema version, run start, each step's start,
// measurements, diagnosis and end, run end), each with a sequence number
// rising from 0 and a UTC timestamp. Every line is flushed as it is written,
// so a run cut short leaves a readable record that ends without the run's
// end. While the run goes on the file is <serial>_<stamp>_RUNNING.jsonl;
// at its end it takes the verdict, <serial>_<stamp>_<PASS|FAIL|ERROR>.jsonl.
class RunRecord : public QObject
{
    Q_OBJECT
public:
    explicit RunRecord(QObject *parent = nullptr);

    // A serial number names the file: one line of printable characters, at
    // most 64, without '/', '\', "..", or a leading '.' or '-'.
    static bool serialUsable(const QString &serial, QString *why);
    // The folder exists and a file can be made in it.
    static bool folderUsable(const QString &folder, QString *why);

    // Creates the file and writes the schema version and the run's start.
    bool begin(const TestPlan &plan, const QString &folder, const QString &serial, const QString &commandLine);
    // Writes each step of runner as it starts and ends.
    void follow(PlanRunner *runner);
    // The run's end with its verdict, and the file's final name.
    bool end(PlanRunner::Outcome verdict, const QString &reason = QString());
    // An aborted run: no run end; the file is named as an ERROR.
    bool leaveUnfinished();

    QString path() const { return file.fileName(); }
    // A line could not be written (a full disk, a removed folder): the
    // record is incomplete and the run cannot pass.
    bool failed() const { return !problem.isEmpty(); }
    QString errorText() const { return problem; }

    // The names the record uses.
    static QString timestamp(const QDateTime &time);

private:
    bool write(const QString &artifact, const QJsonObject &body);
    bool writeStep(int index, const QString &kind, const QJsonObject &body);
    void stepStarted(int index);
    void stepEnded(int index, const PlanRunner::StepResult &result);
    bool rename(const QString &verdict);

    QFile file;
    QString folder;
    QString baseName; // <serial>_<stamp>
    TestPlan plan;
    qint64 sequence = 0;
    QVector<bool> started;
    QString problem;
};
