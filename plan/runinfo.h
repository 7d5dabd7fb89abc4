#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

// A firmware image a plan's upgrade step sends: its file name and the
// SHA-256 of its bytes (lower-case hex).
struct FirmwareImage
{
    int step = -1; // the upgrade step's index in the plan
    QString name;
    QString sha256;
};

// Who ran which plan on which unit, where and with what: written into every
// sink of the run (the record's start, JUnit's properties). Fields not known
// (no station file, no badge) are empty.
struct RunInfo
{
    QString runId; // a UUID, without braces
    QString serial;
    QString planName;
    QString planVersion; // empty when the plan gives none
    QString planFile;    // absolute path
    QString planSha256;  // of the plan file's bytes as read
    QString station;
    QString line;
    QString fixture;
    QString socket;
    QString operatorName;
    QString toolVersion;
    int attempt = 1; // this serial's run of this plan on this station, from 1
    QString port;
    qint32 baud = 0;
    QString commandLine;
    QDateTime start; // UTC
    QDateTime end;   // UTC, set when the run ends
    QVector<FirmwareImage> firmware;
};

struct TestPlan;

// Filling in a RunInfo.
namespace RunFacts {

QString newRunId();
// The user the process runs as.
QString loginName();
// Lower-case hex of the file's bytes; false with why when it cannot be read.
bool sha256Of(const QString &path, QString *digest, QString *why);
// The plan's name, version, file and digest, its firmware images (read and
// hashed now), a run id and the tool's version where not yet set.
bool describePlan(RunInfo &info, const TestPlan &plan, QString *why);

} // namespace RunFacts
