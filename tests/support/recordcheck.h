#pragma once

#include "ocpreader.h"

#include <QString>
#include <QStringList>

// What every record and JUnit report the suites make must pass: OCP's
// schema (checked by Debian's python3-jsonschema), the independent reader's
// rules, and the run's facts (station, operator, tool version, plan digest,
// attempt, port, firmware). Each returns the problems found; none is empty.
namespace RecordCheck {

QStringList recordProblems(const QString &path);
// Every *.jsonl in folder (and at least one there).
QStringList folderProblems(const QString &folder);
QStringList schemaProblems(const QString &path);
QStringList factProblems(const OcpRun &run);
// The JUnit report against the JUnit XML schema (xmllint).
QStringList junitProblems(const QString &path);

// Debian's interpreter first, isolated from the user's site packages.
QString pythonWithJsonschema();

} // namespace RecordCheck
