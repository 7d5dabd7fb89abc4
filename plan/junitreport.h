#pragma once

#include "runsink.h"

#include <QElapsedTimer>
#include <QString>
#include <QVector>

// The run as a JUnit XML report: one test case per step, the run's facts as
// properties, and one more case, "run", with an error when the run was
// cancelled, could not start, or a record could not be written. Written
// whole to a temporary file beside the report and renamed over it, and only
// over a regular file (or none): a FIFO, a device, a folder or the plan
// itself is refused before the port opens. When the report cannot be
// written (a full disk), the previous one is removed, so no stale report
// stands for this run.
class JunitReport : public RunSink
{
public:
    explicit JunitReport(const QString &path);
    ~JunitReport() override;

    QString what() const override;
    bool check(const RunInfo &info, const TestPlan &plan, QString *why) override;
    bool begin(const RunInfo &info, const TestPlan &plan) override;
    void stepStarted(int index) override;
    void stepEnded(int index, const PlanRunner::StepResult &result) override;
    bool stage(const RunInfo &info, const RunEnding &ending) override;
    bool commit() override;

    QString path() const { return reportPath; }
    // The report as staged last.
    QByteArray text() const { return staged; }

private:
    QByteArray xml(const RunInfo &info, const RunEnding &ending) const;
    void removeTemporary();
    // A report that cannot be written leaves none rather than an old one.
    bool failAndClear(const QString &why);

    QString reportPath;
    TestPlan plan;
    QVector<PlanRunner::StepResult> results;
    QVector<bool> ended;
    QVector<qint64> stepMs;
    QElapsedTimer clock;
    QString temporaryPath;
    int fd = -1;
    QByteArray staged;
};
