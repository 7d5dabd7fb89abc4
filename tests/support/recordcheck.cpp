/*
 * Checks finished test records and JUnit reports and returns the problems as texts, where an empty
 * list means none were found. folderProblems() runs recordProblems() on each record of a folder,
 * and that joins three views: the reader's rules, the facts corvane should have filled in, and the
 * JSON schema check done by a Python script. The schema checks run outside programs, and a missing
 * program counts as a problem rather than a pass.
 */
#include "recordcheck.h"

#include "cliprocess.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>

namespace RecordCheck {

namespace {

QString sourcePath(const QString &relative)
{
    // Built on the source folder, so the script and the schema are found whatever the working
    // directory is.
    return QDir(QStringLiteral(CORVANE_SOURCE_DIR)).filePath(relative);
}

bool sha256(const QString &text)
{
    // 256 bits make 64 hex digits; capitals are refused.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

} // namespace

QString pythonWithJsonschema()
{
    static QString found;
    static bool looked = false;
    // A failed search is remembered too, so the probes, of up to 20 seconds each, run only once
    // per process.
    if (looked)
        return found;
    looked = true;
    // The system's Python comes first because the distribution's jsonschema package is installed
    // for it, while the one in PATH may be another.
    for (const QString &python : { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3") }) {
        // Naming Draft202012Validator makes a jsonschema too old to have it fail here. The -I
        // switch shuts out the environment's Python settings and the user's own packages.
        const CliResult probe = runCliProcess(python, { QStringLiteral("-I"), QStringLiteral("-c"),
                                                        QStringLiteral("import jsonschema; jsonschema.Draft202012Validator") },
                                              20000);
        if (probe.finished && probe.exitCode == 0)
            return found = python;
    }
    return found;
}

QStringList schemaProblems(const QString &path)
{
    const QString python = pythonWithJsonschema();
    if (python.isEmpty())
        return { QStringLiteral("no python3 with jsonschema (tools/deps.sh installs python3-jsonschema)") };
    const CliResult result = runCliProcess(python, { QStringLiteral("-I"), sourcePath(QStringLiteral("tests/ocp/validate.py")), path },
                                           60000);
    if (result.finished && result.exitCode == 0)
        return {};
    QStringList problems = (result.out + result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty list would read as a pass, so a failure without output, such as a timeout, gets a
    // text of its own.
    if (problems.isEmpty())
        problems << QStringLiteral("%1: the schema check did not finish").arg(path);
    return problems;
}

QStringList factProblems(const OcpRun &run)
{
    QStringList problems;
    const QJsonObject metadata = run.start.value("metadata").toObject();
    for (const char *key : { "runId", "station", "line", "fixture", "socket", "operator", "planFile", "planSha256", "port",
                             "toolVersion" }) {
        // An empty text passes here, so a station or fixture may be left blank; the fields that
        // must be filled are tested further down.
        if (!metadata.value(key).isString())
            problems << QStringLiteral("testRunStart.metadata.%1 is not a text").arg(key);
    }
    for (const char *key : { "attempt", "baud" }) {
        if (!metadata.value(key).isDouble())
            problems << QStringLiteral("testRunStart.metadata.%1 is not a number").arg(key);
    }
    // A missing attempt reads as 0 and is therefore reported here as well.
    if (metadata.value("attempt").toInt() < 1)
        problems << QStringLiteral("the attempt is below 1");
    if (!sha256(metadata.value("planSha256").toString()))
        problems << QStringLiteral("the plan's digest is no SHA-256");
    if (metadata.value("operator").toString().isEmpty())
        problems << QStringLiteral("no operator");
    if (metadata.value("toolVersion").toString().isEmpty())
        problems << QStringLiteral("no tool version");
    if (!run.start.value("version").isString())
        problems << QStringLiteral("testRunStart.version is not a text");
    const QJsonObject dut = run.start.value("dutInfo").toObject();
    // Two missing serials compare equal; the reader reports the missing dutInfoId itself.
    if (dut.value("metadata").toObject().value("serial").toString() != dut.value("dutInfoId").toString())
        problems << QStringLiteral("dutInfo.metadata.serial is not the serial");
    // An empty or missing array yields an empty text here, which fails the prefix test.
    if (!dut.value("platformInfos").toArray().first().toObject().value("info").toString().startsWith("station "))
        problems << QStringLiteral("dutInfo.platformInfos does not name the station");
    bool tool = false;
    for (const QJsonValue &value : dut.value("softwareInfos").toArray()) {
        const QJsonObject info = value.toObject();
        const QString type = info.value("softwareType").toString();
        // The entry must carry the same version as the run's metadata; with several such entries
        // the last decides.
        if (type == "APPLICATION" && info.value("name").toString() == "corvane")
            tool = info.value("version").toString() == metadata.value("toolVersion").toString();
        // Firmware entries are optional, but each one present must be complete.
        if (type == "FIRMWARE" && (!info.value("softwareInfoId").toString().startsWith("firmware-")
                                   || info.value("name").toString().isEmpty() || !sha256(info.value("revision").toString())))
            problems << QStringLiteral("a FIRMWARE softwareInfo without its id, image name and SHA-256");
    }
    if (!tool)
        problems << QStringLiteral("dutInfo.softwareInfos does not name corvane with its version");
    return problems;
}

QStringList recordProblems(const QString &path)
{
    // An unreadable file still yields a run, with its problem inside, so no separate test is
    // needed.
    const OcpRun run = OcpRun::read(path);
    QStringList problems = run.problems + factProblems(run) + schemaProblems(path);
    // A message that already begins with the path is left alone, so the path does not appear
    // twice.
    for (QString &problem : problems)
        if (!problem.startsWith(path))
            problem = path + QStringLiteral(": ") + problem;
    return problems;
}

QStringList folderProblems(const QString &folder)
{
    const QStringList files = QDir(folder).entryList({ QStringLiteral("*.jsonl") }, QDir::Files, QDir::Name);
    // An empty folder is a problem, otherwise a test that wrote no record would pass.
    if (files.isEmpty())
        return { QStringLiteral("%1 holds no record").arg(folder) };
    QStringList problems;
    for (const QString &file : files)
        problems += recordProblems(QDir(folder).filePath(file));
    return problems;
}

QStringList junitProblems(const QString &path)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return { QStringLiteral("no xmllint (tools/deps.sh installs libxml2-utils)") };
    // The --noout switch keeps the document itself out of the output, which is returned as the
    // problem list on failure.
    const CliResult result = runCliProcess(xmllint, { QStringLiteral("--noout"), QStringLiteral("--schema"),
                                                      sourcePath(QStringLiteral("tests/junit/junit-10.xsd")), path },
                                           30000);
    if (result.finished && result.exitCode == 0)
        return {};
    return (result.out + result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace RecordCheck
