/*
 * Takes a JSON Lines test record apart into a run with its steps and gathers broken rules as text
 * instead of stopping at the first. read() loads the file and hands its bytes to parse(), which
 * makes a single pass over the lines. A line that parses goes through the common checks, then to
 * the branch for the version, the run or a step. What earlier lines left behind (run.start,
 * run.steps, versionSeen, ended) decides whether a later one is in order, so the lines must be
 * handled in sequence. Closing checks then report what the record lacks altogether.
 */
#include "ocpreader.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QStringList StepKinds { "testStepStart", "testStepEnd", "measurement", "measurementSeriesStart",
                              "measurementSeriesEnd", "measurementSeriesElement", "diagnosis", "error", "log",
                              "file", "extension" };
const QStringList RunKinds { "testRunStart", "testRunEnd", "log", "error" };
const QStringList Statuses { "COMPLETE", "ERROR", "SKIP" };
const QStringList Results { "PASS", "FAIL", "NOT_APPLICABLE" };

// RFC 3339 date-time, normalised to UTC ("Z").
bool utcTime(const QString &text)
{
    // The pattern fixes the shape and the closing Z, so an offset such as +01:00 is refused;
    // QDateTime then refuses impossible values such as month 13.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?Z$"));
    return form.match(text).hasMatch() && QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

bool textValue(const QJsonObject &object, const QString &key)
{
    // A value of another type fails like a missing one, and so does an empty text.
    return object.value(key).isString() && !object.value(key).toString().isEmpty();
}

} // namespace

OcpRun OcpRun::read(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a run with this one problem; parse() is not reached, so
    // no follow-up complaints about missing artifacts appear.
    if (!file.open(QIODevice::ReadOnly)) {
        OcpRun run;
        run.problems << QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return run;
    }
    return parse(file.readAll());
}

OcpRun OcpRun::parse(const QByteArray &text)
{
    OcpRun run;
    // The number is filled in before the text, so percent signs inside what are not taken for
    // placeholders.
    auto problem = [&run](int line, const QString &what) { run.problems << QStringLiteral("line %1: %2").arg(line).arg(what); };
    if (!text.endsWith('\n'))
        problem(0, QStringLiteral("the last line is not ended by a newline"));
    QList<QByteArray> lines = text.split('\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline, which is no
    // artifact. An empty input thus leaves no lines, and the closing checks report what is
    // missing.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool versionSeen = false;
    bool ended = false;
    for (int i = 0; i < lines.size(); ++i) {
        const int line = i + 1;
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(lines.at(i), &error);
        // A blank line in the middle ends up here too. It still uses up its index, so the artifact
        // after it is expected to count it.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            problem(line, QStringLiteral("not a JSON object"));
            continue;
        }
        const QJsonObject artifact = doc.object();
        if (!artifact.value("sequenceNumber").isDouble() || artifact.value("sequenceNumber").toInt(-1) != i)
            problem(line, QStringLiteral("sequenceNumber is not %1").arg(i));
        if (!utcTime(artifact.value("timestamp").toString()))
            problem(line, QStringLiteral("timestamp is not an RFC 3339 UTC time"));
        if (ended)
            problem(line, QStringLiteral("an artifact after testRunEnd"));
        const QStringList kinds = artifact.keys();
        // The three bools add up to the number of bodies present. Together with sequenceNumber and
        // timestamp that must make exactly three keys, so an unknown extra key is refused as well.
        const int bodies = kinds.contains("schemaVersion") + kinds.contains("testRunArtifact") + kinds.contains("testStepArtifact");
        if (bodies != 1 || kinds.size() != 3) {
            problem(line, QStringLiteral("not exactly one of schemaVersion, testRunArtifact, testStepArtifact"));
            continue;
        }
        if (i == 0 && !kinds.contains("schemaVersion"))
            problem(line, QStringLiteral("the first artifact is not schemaVersion"));
        if (kinds.contains("schemaVersion")) {
            const QJsonObject version = artifact.value("schemaVersion").toObject();
            // The default of -1 keeps a missing minor from passing as 0; a missing major reads as
            // 0 and fails against 2 anyway.
            if (versionSeen || version.value("major").toInt() != 2 || version.value("minor").toInt(-1) != 0)
                problem(line, QStringLiteral("schemaVersion is not 2.0 once at the start"));
            // Set even when the version is wrong, so that the closing check speaks up only if
            // there was no schemaVersion at all.
            versionSeen = true;
            continue;
        }
        if (kinds.contains("testRunArtifact")) {
            const QJsonObject body = artifact.value("testRunArtifact").toObject();
            // The size is tested first because first() must not be called on an empty list.
            if (body.size() != 1 || !RunKinds.contains(body.keys().first())) {
                problem(line, QStringLiteral("a run artifact is not one of %1").arg(RunKinds.join(", ")));
                continue;
            }
            const QString kind = body.keys().first();
            const QJsonObject value = body.value(kind).toObject();
            if (kind == "testRunStart") {
                if (!run.start.isEmpty())
                    problem(line, QStringLiteral("a second testRunStart"));
                for (const char *key : { "name", "version", "commandLine" })
                    if (!value.value(key).isString())
                        problem(line, QStringLiteral("testRunStart has no %1").arg(key));
                if (!value.value("parameters").isObject())
                    problem(line, QStringLiteral("testRunStart has no parameters"));
                if (!textValue(value.value("dutInfo").toObject(), "dutInfoId"))
                    problem(line, QStringLiteral("testRunStart has no dutInfo with a dutInfoId"));
                // Kept even when incomplete, so that later artifacts are not also reported as
                // coming before the start. A second start replaces the first.
                run.start = value;
            } else if (run.start.isEmpty()) {
                // Only reported: the artifact is still handled below, so an early error or end is
                // kept in the run.
                problem(line, QStringLiteral("%1 before testRunStart").arg(kind));
            }
            if (kind == "testRunEnd") {
                if (!Statuses.contains(value.value("status").toString()) || !Results.contains(value.value("result").toString()))
                    problem(line, QStringLiteral("testRunEnd without a known status and result"));
                // An empty status marks a step that has not ended, so each one still open is named
                // here.
                for (const OcpStep &step : run.steps)
                    if (step.status.isEmpty())
                        problem(line, QStringLiteral("the run ends while step %1 is open").arg(step.id));
                run.end = value;
                ended = true;
            } else if (kind == "error") {
                if (!textValue(value, "symptom"))
                    problem(line, QStringLiteral("an error without a symptom"));
                run.errors << value;
            } else if (kind == "log" && !value.value("message").isString()) {
                problem(line, QStringLiteral("a log without a message"));
            }
            continue;
        }
        const QJsonObject body = artifact.value("testStepArtifact").toObject();
        const QString id = body.value("testStepId").toString();
        QStringList stepKinds = body.keys();
        // What remains beside the id names the kind: testStepId and log leave just log. Two kinds
        // in one artifact, or none, fail the size test below.
        stepKinds.removeAll("testStepId");
        if (!body.value("testStepId").isString() || stepKinds.size() != 1 || !StepKinds.contains(stepKinds.first())) {
            problem(line, QStringLiteral("a step artifact without a testStepId and one known kind"));
            continue;
        }
        if (run.start.isEmpty())
            problem(line, QStringLiteral("a step artifact before testRunStart"));
        const QString kind = stepKinds.first();
        const QJsonObject value = body.value(kind).toObject();
        OcpStep *step = nullptr;
        // The loop does not stop at a match, so after a repeated start the newest step of that id
        // collects what follows. The pointer holds only for this line: the list grows in the
        // testStepStart branch alone, which leaves before using it again.
        for (OcpStep &s : run.steps)
            if (s.id == id)
                step = &s;
        if (kind == "testStepStart") {
            if (step)
                problem(line, QStringLiteral("step %1 starts twice").arg(id));
            if (!value.value("name").isString())
                problem(line, QStringLiteral("testStepStart without a name"));
            run.steps << OcpStep { id, value.value("name").toString(), QString(), {}, {}, {}, {} };
            continue;
        }
        // Without a step there is nowhere to store the value, so the line is dropped once
        // reported.
        if (!step) {
            problem(line, QStringLiteral("%1 of step %2, which never started").arg(kind, id));
            continue;
        }
        // A late artifact is reported yet still stored below, and a second testStepEnd overwrites
        // the status.
        if (!step->status.isEmpty())
            problem(line, QStringLiteral("%1 of step %2 after its end").arg(kind, id));
        // Kinds without a branch here, such as file, extension and the measurement series, pass
        // the checks of id and order but are not kept in the step.
        if (kind == "testStepEnd") {
            if (!Statuses.contains(value.value("status").toString()))
                problem(line, QStringLiteral("testStepEnd without a known status"));
            step->status = value.value("status").toString();
        } else if (kind == "measurement") {
            const QJsonValue v = value.value("value");
            // Only the type of the value counts, so 0, false and an empty text are accepted.
            if (!textValue(value, "name") || !(v.isDouble() || v.isString() || v.isBool()))
                problem(line, QStringLiteral("a measurement without a name and a value"));
            for (const QJsonValue &validator : value.value("validators").toArray())
                if (validator.toObject().value("value").isNull())
                    problem(line, QStringLiteral("a validator without a value"));
            step->measurements << value;
        } else if (kind == "diagnosis") {
            if (!textValue(value, "verdict") || !QStringList { "PASS", "FAIL", "UNKNOWN" }.contains(value.value("type").toString()))
                problem(line, QStringLiteral("a diagnosis without a verdict and a type"));
            // OCP's viewer refuses a diagnosis without a message.
            if (!textValue(value, "message"))
                problem(line, QStringLiteral("a diagnosis without a message"));
            step->diagnoses << value;
        } else if (kind == "error") {
            if (!textValue(value, "symptom"))
                problem(line, QStringLiteral("an error without a symptom"));
            step->errors << value;
        } else if (kind == "log") {
            if (!value.value("message").isString())
                problem(line, QStringLiteral("a log without a message"));
            step->logs << value;
        }
    }
    // These concern the whole record, so they carry no line number.
    if (!versionSeen)
        run.problems << QStringLiteral("no schemaVersion");
    if (run.start.isEmpty())
        run.problems << QStringLiteral("no testRunStart");
    // OCP's viewer refuses a run without its end.
    if (!ended)
        run.problems << QStringLiteral("no testRunEnd");
    return run;
}
