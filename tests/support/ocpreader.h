#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A reader of OCP test output (JSON Lines), written from the format's own
// description rather than from corvane's writer: it takes a record apart
// into its run and steps and lists every rule the record breaks, including
// what OCP's viewer insists on (a message on every diagnosis, a testRunEnd
// on every run).
struct OcpStep
{
    QString id;
    QString name;
    QString status; // from testStepEnd; empty when the step never ended
    QList<QJsonObject> measurements;
    QList<QJsonObject> diagnoses;
    QList<QJsonObject> errors;
    QList<QJsonObject> logs;
};

struct OcpRun
{
    QJsonObject start; // testRunStart
    QJsonObject end;   // testRunEnd
    QList<QJsonObject> errors; // run-level
    QList<OcpStep> steps;
    QStringList problems; // "line N: what"

    static OcpRun read(const QString &path);
    static OcpRun parse(const QByteArray &text);
};
