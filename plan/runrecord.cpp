#include "runrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace {

QJsonObject validator(const QString &type, double value)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("value"), value } };
}

QJsonArray validators(const Limit &limit)
{
    const QString least = QStringLiteral("GREATER_THAN_OR_EQUAL");
    const QString most = QStringLiteral("LESS_THAN_OR_EQUAL");
    switch (limit.kind) {
    case Limit::Kind::Equal:
        return { validator(QStringLiteral("EQUAL"), limit.low) };
    case Limit::Kind::Between:
        return { validator(least, limit.low), validator(most, limit.high) };
    case Limit::Kind::AtLeast:
        return { validator(least, limit.low) };
    case Limit::Kind::AtMost:
        return { validator(most, limit.high) };
    }
    return {};
}

QString symptom(PlanRunner::Problem problem)
{
    switch (problem) {
    case PlanRunner::Problem::NoAnswer:
        return QStringLiteral("no-answer");
    case PlanRunner::Problem::BadAnswer:
        return QStringLiteral("bad-answer");
    case PlanRunner::Problem::Damaged:
        return QStringLiteral("damaged-answer");
    case PlanRunner::Problem::PortLost:
        return QStringLiteral("port-lost");
    case PlanRunner::Problem::Aborted:
        return QStringLiteral("aborted");
    case PlanRunner::Problem::None:
        break;
    }
    return QStringLiteral("error");
}

} // namespace

RunRecord::RunRecord(QObject *parent) : QObject(parent) {}

bool RunRecord::serialUsable(const QString &serial, QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (serial.isEmpty())
        return refuse(QStringLiteral("the serial number is empty"));
    if (serial.size() > 64)
        return refuse(QStringLiteral("the serial number is longer than 64 characters"));
    for (const QChar c : serial) {
        if (!c.isPrint() || c.category() == QChar::Other_Format)
            return refuse(QStringLiteral("the serial number holds a control character (U+%1)")
                              .arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    if (serial.contains(QLatin1Char('/')) || serial.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("the serial number holds a slash"));
    if (serial.contains(QLatin1String("..")) || serial.startsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("the serial number holds '..' or starts with '.'"));
    if (serial.startsWith(QLatin1Char('-')))
        return refuse(QStringLiteral("the serial number starts with '-'"));
    if (serial.trimmed() != serial)
        return refuse(QStringLiteral("the serial number starts or ends with a blank"));
    return true;
}

bool RunRecord::folderUsable(const QString &folder, QString *why)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        *why = QStringLiteral("the records folder %1 does not exist").arg(folder);
        return false;
    }
    if (!info.isDir()) {
        *why = QStringLiteral("the records folder %1 is not a folder").arg(folder);
        return false;
    }
    if (!info.isWritable()) {
        *why = QStringLiteral("the records folder %1 is not writable").arg(folder);
        return false;
    }
    return true;
}

QString RunRecord::timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

bool RunRecord::begin(const TestPlan &testPlan, const QString &recordsFolder, const QString &serial,
                      const QString &commandLine)
{
    plan = testPlan;
    folder = recordsFolder;
    started = QVector<bool>(plan.steps.size(), false);
    QString why;
    if (!serialUsable(serial, &why) || !folderUsable(folder, &why)) {
        problem = why;
        return false;
    }
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // Two runs of one unit within a second get their own files.
    for (int attempt = 1; attempt < 100; ++attempt) {
        baseName = serial + QLatin1Char('_') + stamp + (attempt > 1 ? QStringLiteral("-%1").arg(attempt) : QString());
        // A finished record of that name keeps it (it was renamed to its verdict).
        if (!QDir(folder).entryList({ baseName + QStringLiteral("_*.jsonl") }, QDir::Files).isEmpty())
            continue;
        file.setFileName(QDir(folder).filePath(baseName + QStringLiteral("_RUNNING.jsonl")));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (file.exists())
            continue;
        problem = QStringLiteral("the record %1 cannot be created: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    if (!file.isOpen()) {
        problem = QStringLiteral("no free record name for %1 in %2").arg(serial, folder);
        return false;
    }
    if (!write(QStringLiteral("schemaVersion"), { { QStringLiteral("major"), 2 }, { QStringLiteral("minor"), 0 } }))
        return false;
    const QJsonObject dut { { QStringLiteral("dutInfoId"), serial }, { QStringLiteral("name"), serial } };
    return write(QStringLiteral("testRunArtifact"),
                 { { QStringLiteral("testRunStart"),
                     QJsonObject { { QStringLiteral("name"), plan.name },
                                   { QStringLiteral("version"), plan.version.isEmpty() ? QStringLiteral("1") : plan.version },
                                   { QStringLiteral("commandLine"), commandLine },
                                   { QStringLiteral("parameters"),
                                     QJsonObject { { QStringLiteral("onFail"), plan.stopOnFail ? QStringLiteral("stop")
                                                                                                : QStringLiteral("continue") } } },
                                   { QStringLiteral("dutInfo"), dut } } } });
}

void RunRecord::follow(PlanRunner *runner)
{
    connect(runner, &PlanRunner::stepStarted, this, &RunRecord::stepStarted);
    connect(runner, &PlanRunner::stepEnded, this, &RunRecord::stepEnded);
}

bool RunRecord::write(const QString &artifact, const QJsonObject &body)
{
    if (!file.isOpen() || failed())
        return false;
    QJsonObject line { { artifact, body } };
    line.insert(QStringLiteral("sequenceNumber"), sequence++);
    line.insert(QStringLiteral("timestamp"), timestamp(QDateTime::currentDateTimeUtc()));
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        problem = QStringLiteral("the record %1 cannot be written: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool RunRecord::writeStep(int index, const QString &kind, const QJsonObject &body)
{
    return write(QStringLiteral("testStepArtifact"),
                 { { QStringLiteral("testStepId"), QString::number(index) }, { kind, body } });
}

void RunRecord::stepStarted(int index)
{
    if (index < 0 || index >= started.size() || started.at(index))
        return;
    started[index] = true;
    writeStep(index, QStringLiteral("testStepStart"), { { QStringLiteral("name"), plan.steps.at(index).name } });
}

void RunRecord::stepEnded(int index, const PlanRunner::StepResult &result)
{
    stepStarted(index);
    for (const Measurement &m : result.measurements) {
        QJsonObject measurement { { QStringLiteral("name"), m.expectation.name() },
                                  { QStringLiteral("value"), m.value ? QJsonValue(*m.value) : QJsonValue() },
                                  { QStringLiteral("validators"), validators(m.expectation.limit) } };
        if (!m.expectation.unit().isEmpty())
            measurement.insert(QStringLiteral("unit"), m.expectation.unit());
        writeStep(index, QStringLiteral("measurement"), measurement);
    }
    const QString name = plan.steps.at(index).name;
    QString status = QStringLiteral("COMPLETE");
    switch (result.outcome) {
    case PlanRunner::Outcome::Pass:
    case PlanRunner::Outcome::Fail: {
        const bool pass = result.outcome == PlanRunner::Outcome::Pass;
        QJsonObject diagnosis { { QStringLiteral("verdict"), name + (pass ? QStringLiteral("-pass") : QStringLiteral("-fail")) },
                                { QStringLiteral("type"), pass ? QStringLiteral("PASS") : QStringLiteral("FAIL") } };
        if (!result.reason.isEmpty())
            diagnosis.insert(QStringLiteral("message"), result.reason);
        writeStep(index, QStringLiteral("diagnosis"), diagnosis);
        break;
    }
    case PlanRunner::Outcome::Error:
        writeStep(index, QStringLiteral("error"),
                  { { QStringLiteral("symptom"), symptom(result.problem) }, { QStringLiteral("message"), result.reason } });
        status = QStringLiteral("ERROR");
        break;
    case PlanRunner::Outcome::Skipped:
        status = QStringLiteral("SKIP");
        break;
    }
    writeStep(index, QStringLiteral("testStepEnd"), { { QStringLiteral("status"), status } });
}

bool RunRecord::end(PlanRunner::Outcome verdict, const QString &reason)
{
    if (!reason.isEmpty())
        write(QStringLiteral("testRunArtifact"),
              { { QStringLiteral("error"), QJsonObject { { QStringLiteral("symptom"), QStringLiteral("run-error") },
                                                         { QStringLiteral("message"), reason } } } });
    const bool complete = verdict != PlanRunner::Outcome::Error;
    const QString result = verdict == PlanRunner::Outcome::Pass   ? QStringLiteral("PASS")
                           : verdict == PlanRunner::Outcome::Fail ? QStringLiteral("FAIL")
                                                                  : QStringLiteral("NOT_APPLICABLE");
    write(QStringLiteral("testRunArtifact"),
          { { QStringLiteral("testRunEnd"),
              QJsonObject { { QStringLiteral("status"), complete ? QStringLiteral("COMPLETE") : QStringLiteral("ERROR") },
                            { QStringLiteral("result"), result } } } });
    const bool written = !failed();
    // A record that could not be written whole never carries PASS in its name.
    const QString named = written ? PlanRunner::outcomeName(verdict) : QStringLiteral("ERROR");
    return rename(named) && written;
}

bool RunRecord::leaveUnfinished()
{
    return rename(QStringLiteral("ERROR"));
}

bool RunRecord::rename(const QString &verdict)
{
    if (!file.isOpen())
        return false;
    file.close();
    const QString target = QDir(folder).filePath(QStringLiteral("%1_%2.jsonl").arg(baseName, verdict));
    if (!file.rename(target)) {
        if (problem.isEmpty())
            problem = QStringLiteral("the record %1 cannot be renamed to %2: %3").arg(file.fileName(), target, file.errorString());
        return false;
    }
    return true;
}
