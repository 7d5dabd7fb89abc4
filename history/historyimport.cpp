/*
 * Turns the JSON-lines records of test runs into rows of the history database. readRecord() goes
 * through a file once, line by line, gathering the run's own data and its steps by their id, and
 * hands out a run only when the whole file could be read. importFolder() does this for each record
 * in a folder and passes the runs to HistoryTables::write(). A damaged record is noted and
 * skipped, while a failed write ends the import.
 */
#include "historyimport.h"

#include "historytables.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

// The namespace of run ids made from a record's bytes.
const QUuid RecordNamespace(QStringLiteral("{6f1e8f52-8a0b-4c8e-9a55-2c0d2b7d2828}"));

// Accepts a number where text is expected, so 2 reads as "2". A missing key, or a value that is
// neither text nor number, gives an empty string.
QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble())
        return QString::number(value.toDouble());
    return value.toString();
}

// Sets only the sides the validators name: GREATER_THAN_OR_EQUAL 3.1 alone gives low 3.1 and no
// high. Other types change nothing, and a later validator for the same side replaces the earlier
// one.
void limits(const QJsonArray &validators, HistoryMeasurement *m)
{
    for (const QJsonValue &entry : validators) {
        const QJsonObject validator = entry.toObject();
        const QString type = validator.value(QLatin1String("type")).toString();
        const double value = validator.value(QLatin1String("value")).toDouble();
        if (type == QLatin1String("EQUAL")) {
            m->low = value;
            m->high = value;
        } else if (type == QLatin1String("GREATER_THAN_OR_EQUAL")) {
            m->low = value;
        } else if (type == QLatin1String("LESS_THAN_OR_EQUAL")) {
            m->high = value;
        }
    }
}

// A measurement passed when it has a value inside its limits, as the step
// judged it.
bool holds(const HistoryMeasurement &m)
{
    // Without a value it has not passed, even when it has no limits.
    if (!m.value)
        return false;
    // Both limits are inclusive and a missing one is open: 3.5 passes with a high of 3.5.
    return (!m.low || *m.value >= *m.low) && (!m.high || *m.value <= *m.high);
}

// The statistic is the part after the last dot, if it is a known one: "rail.3v3.max" gives "max",
// but "rail.3v3" and a bare "max" without a dot both give "each".
QString statisticOf(const QString &name)
{
    static const QStringList statistics { QStringLiteral("count"), QStringLiteral("mean"), QStringLiteral("stddev"),
                                          QStringLiteral("min"), QStringLiteral("max") };
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    return statistics.contains(suffix) ? suffix : QStringLiteral("each");
}

// PASS or FAIL only for a run judged whole; cancelled, cut short or not
// judged is ERROR, as the sink stores it.
QString verdictOf(const QJsonObject &end)
{
    const QString status = end.value(QLatin1String("status")).toString();
    const QString result = end.value(QLatin1String("result")).toString();
    // Both fields must agree: a PASS under a status other than COMPLETE is ERROR, and so is
    // COMPLETE with a result that is neither PASS nor FAIL.
    if (status == QLatin1String("COMPLETE") && (result == QLatin1String("PASS") || result == QLatin1String("FAIL")))
        return result;
    return QStringLiteral("ERROR");
}

} // namespace

namespace HistoryImport {

// Works on a local run and copies it out at the very end, so *run is untouched when this returns
// false.
bool readRecord(const QString &path, HistoryRun *run, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    // The bytes are kept whole because the run id may have to be made from them below.
    const QByteArray bytes = file.readAll();
    HistoryRun r;
    r.recordFile = QFileInfo(path).absoluteFilePath();
    bool started = false;
    bool ended = false;
    QHash<int, int> stepAt; // testStepId -> position in r.steps
    QHash<int, QDateTime> stepStart;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int number = 0; number < lines.size(); ++number) {
        // Trimming also removes the CR of a CRLF ending. The newline at the end of a file leaves
        // an empty last piece, which is skipped.
        const QByteArray line = lines.at(number).trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // One unreadable line refuses the whole file, also a last line that was cut off. An array
        // is valid JSON but no object, so there the parser has no error to quote.
        if (!document.isObject()) {
            *why = QStringLiteral("line %1 is not a JSON object (%2)")
                       .arg(number + 1)
                       .arg(error.error == QJsonParseError::NoError ? QStringLiteral("another JSON value")
                                                                    : error.errorString());
            return false;
        }
        const QJsonObject object = document.object();
        const QDateTime time = HistoryRun::fromTimeText(object.value(QLatin1String("timestamp")).toString());
        if (object.contains(QLatin1String("testRunArtifact"))) {
            const QJsonObject artifact = object.value(QLatin1String("testRunArtifact")).toObject();
            if (artifact.contains(QLatin1String("testRunStart"))) {
                const QJsonObject start = artifact.value(QLatin1String("testRunStart")).toObject();
                const QJsonObject metadata = start.value(QLatin1String("metadata")).toObject();
                const QJsonObject dut = start.value(QLatin1String("dutInfo")).toObject();
                started = true;
                r.start = time;
                r.planName = text(start, "name");
                r.planVersion = text(start, "version");
                r.serial = text(dut, "dutInfoId");
                r.runId = text(metadata, "runId");
                r.station = text(metadata, "station");
                r.line = text(metadata, "line");
                r.fixture = text(metadata, "fixture");
                r.socket = text(metadata, "socket");
                r.operatorName = text(metadata, "operator");
                r.planSha256 = text(metadata, "planSha256");
                r.toolVersion = text(metadata, "toolVersion");
                // Without a numeric attempt, the default of HistoryRun stays.
                if (metadata.value(QLatin1String("attempt")).isDouble())
                    r.attempt = metadata.value(QLatin1String("attempt")).toInt();
            } else if (artifact.contains(QLatin1String("testRunEnd"))) {
                ended = true;
                r.end = time;
                r.verdict = verdictOf(artifact.value(QLatin1String("testRunEnd")).toObject());
            }
            continue;
        }
        // Lines that belong to neither the run nor a step are passed over.
        if (!object.contains(QLatin1String("testStepArtifact")))
            continue;
        const QJsonObject artifact = object.value(QLatin1String("testStepArtifact")).toObject();
        bool numbered = false;
        // The id is a JSON string that holds a number, such as "3". A missing id, or one written
        // as a bare JSON number, reads as empty text and is refused.
        const int id = artifact.value(QLatin1String("testStepId")).toString().toInt(&numbered);
        if (!numbered) {
            *why = QStringLiteral("line %1: a step without a number").arg(number + 1);
            return false;
        }
        // Whichever artifact names an id first creates its step, even if that is not the start.
        // Its time serves as the start until a testStepStart replaces it.
        if (!stepAt.contains(id)) {
            stepAt.insert(id, r.steps.size());
            HistoryStep step;
            step.index = id;
            // Stays in place when neither a diagnosis nor an error follows.
            step.outcome = QStringLiteral("SKIPPED");
            r.steps.append(step);
            stepStart.insert(id, time);
        }
        // Taken after the append above, which may move the elements and leave an earlier reference
        // dangling.
        HistoryStep &step = r.steps[stepAt.value(id)];
        if (artifact.contains(QLatin1String("testStepStart"))) {
            step.name = text(artifact.value(QLatin1String("testStepStart")).toObject(), "name");
            stepStart.insert(id, time);
        } else if (artifact.contains(QLatin1String("measurement"))) {
            const QJsonObject body = artifact.value(QLatin1String("measurement")).toObject();
            HistoryMeasurement m;
            m.name = text(body, "name");
            // A value that is not a number leaves m.value unset, and holds() then counts the
            // measurement as not passed.
            if (body.value(QLatin1String("value")).isDouble())
                m.value = body.value(QLatin1String("value")).toDouble();
            m.unit = text(body, "unit");
            limits(body.value(QLatin1String("validators")).toArray(), &m);
            m.statistic = statisticOf(m.name);
            // Needs the value and the limits, so it comes after both are filled in.
            m.passed = holds(m);
            step.measurements.append(m);
        } else if (artifact.contains(QLatin1String("diagnosis"))) {
            const QJsonObject body = artifact.value(QLatin1String("diagnosis")).toObject();
            const QString type = text(body, "type");
            // The step's own diagnosis comes last, after any for a missed column.
            if (step.outcome != QLatin1String("ERROR")) {
                // The last diagnosis wins: FAIL for a column and then PASS for the step leaves
                // PASS with no reason. A type other than PASS counts as FAIL. Once the step is
                // ERROR, a diagnosis no longer changes it.
                step.outcome = type == QLatin1String("PASS") ? QStringLiteral("PASS") : QStringLiteral("FAIL");
                step.reason = type == QLatin1String("PASS") ? QString() : text(body, "message");
            }
        } else if (artifact.contains(QLatin1String("error"))) {
            // Replaces the outcome and reason of an earlier diagnosis; a second error replaces the
            // first one's message.
            step.outcome = QStringLiteral("ERROR");
            step.reason = text(artifact.value(QLatin1String("error")).toObject(), "message");
        } else if (artifact.contains(QLatin1String("testStepEnd"))) {
            const QString status = text(artifact.value(QLatin1String("testStepEnd")).toObject(), "status");
            // Only SKIP changes the outcome here; with another end status, what the diagnoses and
            // errors gave stands.
            if (status == QLatin1String("SKIP"))
                step.outcome = QStringLiteral("SKIPPED");
            // Never negative, even if the clock was set back during the step. A step whose end is
            // the first line seen for it lasts 0 ms.
            step.ms = qMax<qint64>(0, stepStart.value(id).msecsTo(time));
        }
    }
    // Checked after the loop, since the start may stand on any line. A file without content ends
    // here too.
    if (!started) {
        *why = QStringLiteral("no run start in it (not a plan run's record)");
        return false;
    }
    if (r.serial.isEmpty()) {
        *why = QStringLiteral("its run start names no unit");
        return false;
    }
    if (!ended) {
        // Cut short (the program ended mid-run): the run happened and did not pass.
        r.verdict = QStringLiteral("ERROR");
        // The real end is unknown, so the run is given a length of zero.
        r.end = r.start;
    }
    // The same bytes give the same id, so importing a file twice does not produce two ids for one
    // run. A single changed byte gives another id.
    if (r.runId.isEmpty())
        r.runId = QUuid::createUuidV5(RecordNamespace, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256))
                      .toString(QUuid::WithoutBraces);
    *run = r;
    return true;
}

Summary importFolder(QSqlDatabase db, const QString &folder)
{
    Summary summary;
    const QDir dir(folder);
    // Takes the files in name order and does not enter subfolders. A folder that does not exist
    // lists nothing and gives an empty summary.
    for (const QString &name : dir.entryList({ QStringLiteral("*.jsonl") }, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        HistoryRun run;
        QString why;
        if (!readRecord(path, &run, &why)) {
            summary.damaged.append(QStringLiteral("%1: %2").arg(path, why));
            continue;
        }
        switch (HistoryTables::write(db, run, &why)) {
        case HistoryTables::Written::Stored:
            ++summary.imported;
            break;
        // Not an error, so the same folder can be imported again, for example after an import that
        // stopped halfway.
        case HistoryTables::Written::AlreadyThere:
            ++summary.alreadyThere;
            break;
        // Stops at the first failed write without trying the remaining files. The counts gathered
        // so far are returned with the reason.
        case HistoryTables::Written::Failed:
            summary.failure = why;
            return summary;
        }
    }
    return summary;
}

} // namespace HistoryImport
