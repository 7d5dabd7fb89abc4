/*
 * Writes a run as a file of JSON lines and puts the verdict into the file's name. begin() creates
 * the file under a _RUNNING name and writes the schema version and the run's start; the steps add
 * their lines, stage() writes the end, and commit() syncs, closes and renames the file. The lines
 * go through write(), which numbers them and refuses once the record has failed, and a failed
 * record is named ERROR. attemptOf() works apart from this and reads finished records back to
 * count earlier runs.
 */
#include "runrecord.h"

#include "plaintext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The endings a finished record's name can have. finishedRecordName() spells out the same three in
// its pattern, so a change belongs in both.
const char *const Verdicts[] = { "PASS", "FAIL", "ERROR" };

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QJsonObject validator(const QString &type, double value)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("value"), value } };
}

// Between 10 and 20 becomes two entries, at least 10 and at most 20, with both bounds included.
// Equal and AtLeast read low, AtMost reads high.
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

// Problems without a word of their own come out as "error"; the message written beside it carries
// the reason.
QString symptom(PlanRunner::Problem problem)
{
    switch (problem) {
    case PlanRunner::Problem::NoAnswer:
        return QStringLiteral("no-answer");
    case PlanRunner::Problem::BadAnswer:
        return QStringLiteral("bad-answer");
    case PlanRunner::Problem::PortLost:
        return QStringLiteral("port-lost");
    case PlanRunner::Problem::Aborted:
        return QStringLiteral("aborted");
    default:
        break;
    }
    return QStringLiteral("error");
}

// Twelve significant digits, as measuredText() in planrunner.cpp uses, so a value reads alike in a
// pass message and in a fail reason.
QString valueText(double value)
{
    return QString::number(value, 'g', 12);
}

// The start of a finished record of this serial: "<escaped>_".
bool finishedRecordName(const QString &fileName, const QString &prefix)
{
    // What follows the prefix must start with the timestamp, so a record of serial A_B is not
    // taken for one of serial A. A file still named _RUNNING does not match.
    static const QRegularExpression rest(QStringLiteral("^\\d{8}T\\d{6}Z(-\\d+)?_(PASS|FAIL|ERROR)\\.jsonl$"));
    return fileName.startsWith(prefix) && rest.match(fileName.midRef(prefix.size())).hasMatch();
}

} // namespace

RunRecord::RunRecord(const QString &recordsFolder) : folder(recordsFolder) {}

// Releases the descriptor and no more: a run that did not reach commit() leaves its _RUNNING file
// in the folder.
RunRecord::~RunRecord()
{
    closeFile();
}

QString RunRecord::what() const
{
    return QStringLiteral("record");
}

// The serial becomes the start of a file name, and these rules decide which ones may. The first
// rule broken gives the reason; why may be null.
bool RunRecord::serialUsable(const QString &serial, QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (serial.isEmpty())
        return refuse(QStringLiteral("the serial number is empty"));
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (serial.size() > 64)
        return refuse(QStringLiteral("the serial number is longer than 64 characters"));
    const int unsafe = PlainText::unsafeAt(serial);
    if (unsafe >= 0)
        return refuse(QStringLiteral("the serial number holds a control or invisible character (%1)")
                          .arg(PlainText::codePoint(serial, unsafe)));
    if (serial.contains(QLatin1Char('/')) || serial.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("the serial number holds a slash"));
    // escapedSerial() lets dots and hyphens through, so a leading one would stand at the start of
    // the file name; this check and the next refuse it.
    if (serial.contains(QLatin1String("..")) || serial.startsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("the serial number holds '..' or starts with '.'"));
    if (serial.startsWith(QLatin1Char('-')))
        return refuse(QStringLiteral("the serial number starts with '-'"));
    if (serial.trimmed() != serial)
        return refuse(QStringLiteral("the serial number starts or ends with a blank"));
    return true;
}

// why must not be null here, unlike in serialUsable(). The answer holds for this moment: creating
// the file in begin() can still fail and reports its own reason.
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

// Works on the UTF-8 bytes: "A B" becomes "A%20B" and "é" becomes "%C3%A9". The percent sign is
// escaped too, as "%25", so two different serials cannot end up with the same text.
QString RunRecord::escapedSerial(const QString &serial)
{
    QString escaped;
    for (const char byte : serial.toUtf8()) {
        const uchar c = uchar(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '+')
            escaped += QLatin1Char(char(c));
        else
            escaped += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return escaped;
}

// One more than the finished records that agree in serial, plan name and station: two earlier runs
// give 3. Records still named _RUNNING and files that cannot be opened do not count. The file name
// is checked first, so that records of other units are not opened.
int RunRecord::attemptOf(const QString &folder, const QString &serial, const QString &planName, const QString &station)
{
    const QString prefix = escapedSerial(serial) + QLatin1Char('_');
    int earlier = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (!finishedRecordName(it.fileName(), prefix))
            continue;
        QFile file(it.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The run's start is the second line; a record is never read whole.
        QJsonObject start;
        // Stops as soon as a start is found. A line beyond the 64 KB limit is cut, does not parse
        // and leaves start empty, so that record is not counted.
        for (int line = 0; line < 2 && start.isEmpty(); ++line) {
            const QJsonObject object = QJsonDocument::fromJson(file.readLine(64 * 1024)).object();
            start = object.value(QStringLiteral("testRunArtifact")).toObject().value(QStringLiteral("testRunStart")).toObject();
        }
        const QJsonObject metadata = start.value(QStringLiteral("metadata")).toObject();
        if (start.value(QStringLiteral("name")).toString() == planName
            && start.value(QStringLiteral("dutInfo")).toObject().value(QStringLiteral("dutInfoId")).toString() == serial
            && metadata.value(QStringLiteral("station")).toString() == station)
            ++earlier;
    }
    return earlier + 1;
}

QString RunRecord::timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Looks without creating anything; the folder is examined only once the serial has passed.
bool RunRecord::check(const RunInfo &info, const TestPlan &testPlan, QString *why)
{
    Q_UNUSED(testPlan);
    return serialUsable(info.serial, why) && folderUsable(folder, why);
}

bool RunRecord::begin(const RunInfo &info, const TestPlan &testPlan)
{
    plan = testPlan;
    // One flag per step, so that stepStarted() writes a step's start once.
    started = QVector<bool>(plan.steps.size(), false);
    QString why;
    // Asked again because the folder may have changed since the run's own check().
    if (!check(info, testPlan, &why))
        return fail(why);
    // The C locale keeps the digits plain whatever the system's language. finishedRecordName()
    // expects exactly this form: eight digits, T, six digits, Z.
    const QString stamp = QLocale::c().toString(info.start.toUTC(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString serial = escapedSerial(info.serial);
    const QDir dir(folder);
    // Two runs of one unit within a second get their own files; names are
    // compared whole, never as patterns.
    for (int n = 1; n < 100 && fd < 0; ++n) {
        baseName = serial + QLatin1Char('_') + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        bool taken = false;
        for (const char *verdict : Verdicts)
            taken = taken || QFileInfo::exists(dir.filePath(QStringLiteral("%1_%2.jsonl").arg(baseName, QLatin1String(verdict))));
        if (taken)
            continue;
        filePath = dir.filePath(baseName + QStringLiteral("_RUNNING.jsonl"));
        // O_EXCL makes creating the file the test for a _RUNNING name in use: EEXIST moves on to
        // the next number, while any other error would meet every number alike and ends the
        // search.
        fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return fail(QStringLiteral("the record %1 cannot be created: %2").arg(filePath, systemReason(errno)));
    }
    if (fd < 0)
        return fail(QStringLiteral("no free record name for %1 in %2").arg(info.serial, folder));

    // attemptOf() reads the station from this object, and the plan name and dutInfoId from the
    // start built below. Renaming one of these keys here alone would set every count back to 1.
    QJsonObject metadata { { QStringLiteral("runId"), info.runId },
                           { QStringLiteral("station"), info.station },
                           { QStringLiteral("line"), info.line },
                           { QStringLiteral("fixture"), info.fixture },
                           { QStringLiteral("socket"), info.socket },
                           { QStringLiteral("operator"), info.operatorName },
                           { QStringLiteral("planFile"), info.planFile },
                           { QStringLiteral("planSha256"), info.planSha256 },
                           { QStringLiteral("attempt"), info.attempt },
                           { QStringLiteral("port"), info.port },
                           { QStringLiteral("baud"), info.baud },
                           { QStringLiteral("toolVersion"), info.toolVersion } };
    QJsonArray software { QJsonObject { { QStringLiteral("softwareInfoId"), QStringLiteral("corvane") },
                                        { QStringLiteral("name"), QStringLiteral("corvane") },
                                        { QStringLiteral("version"), info.toolVersion },
                                        { QStringLiteral("softwareType"), QStringLiteral("APPLICATION") } } };
    // The step's index is part of the id, so two steps that send the same file still have separate
    // entries.
    for (const FirmwareImage &image : info.firmware)
        software.append(QJsonObject { { QStringLiteral("softwareInfoId"), QStringLiteral("firmware-%1").arg(image.step) },
                                      { QStringLiteral("name"), image.name },
                                      { QStringLiteral("revision"), image.sha256 },
                                      { QStringLiteral("softwareType"), QStringLiteral("FIRMWARE") } });
    const QJsonObject dut {
        { QStringLiteral("dutInfoId"), info.serial },
        { QStringLiteral("name"), info.serial },
        { QStringLiteral("metadata"), QJsonObject { { QStringLiteral("serial"), info.serial } } },
        { QStringLiteral("platformInfos"),
          QJsonArray { QJsonObject { { QStringLiteral("info"), QStringLiteral("station %1, line %2, fixture %3")
                                                                   .arg(info.station, info.line, info.fixture) } } } },
        { QStringLiteral("softwareInfos"), software },
    };
    // The schema asks for a version: a plan without one has it empty.
    QJsonObject start { { QStringLiteral("name"), plan.name },
                        { QStringLiteral("version"), info.planVersion },
                        { QStringLiteral("commandLine"), info.commandLine },
                        { QStringLiteral("parameters"),
                          QJsonObject { { QStringLiteral("onFail"), plan.stopOnFail ? QStringLiteral("stop")
                                                                                     : QStringLiteral("continue") } } },
                        { QStringLiteral("metadata"), metadata },
                        { QStringLiteral("dutInfo"), dut } };
    // These two lines come first and in this order: attemptOf() looks no further than the second
    // line for the start.
    if (!write(QStringLiteral("schemaVersion"), { { QStringLiteral("major"), 2 }, { QStringLiteral("minor"), 0 } })
        || !write(QStringLiteral("testRunArtifact"), { { QStringLiteral("testRunStart"), start } })) {
        // Nothing usable was written: no empty or torn file is left behind.
        closeFile();
        ::unlink(QFile::encodeName(filePath).constData());
        return false;
    }
    return true;
}

// May be called repeatedly. An fd of -1 means no open file, and write(), stage() and commit()
// refuse on it.
void RunRecord::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool RunRecord::write(const QString &artifact, const QJsonObject &body)
{
    // After a failure nothing more is added, so the record ends at a gap instead of running on
    // past it.
    if (fd < 0 || failed())
        return false;
    QJsonObject line { { artifact, body } };
    line.insert(QStringLiteral("sequenceNumber"), sequence++);
    line.insert(QStringLiteral("timestamp"), timestamp(QDateTime::currentDateTimeUtc()));
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // Where this line begins, so that a failed write can cut the file back to it.
    const off_t lineStart = ::lseek(fd, 0, SEEK_CUR);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal came before any byte was taken; the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // No torn line: the record stays readable up to the last whole one.
            if (lineStart >= 0 && ::ftruncate(fd, lineStart) == 0)
                ::lseek(fd, lineStart, SEEK_SET);
            return fail(QStringLiteral("the record %1 cannot be written: %2").arg(filePath, systemReason(error)));
        }
        // write() may take less than it was given: with 200 of 300 bytes taken, the next round
        // sends the last 100.
        done += n;
    }
    // Lines written to a file that was removed (its folder with it) are lost.
    struct stat status {};
    // A file without a name still accepts writes and reports no error; a link count of 0 is what
    // gives it away.
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0)
        return fail(QStringLiteral("the record %1 was removed while the run went on").arg(filePath));
    return true;
}

// The id is the step's index from 0, written as text. Callers may ignore the result, because a
// failure stays with the record and stage() reports it.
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
    if (index < 0 || index >= started.size())
        return;
    // A skipped step had no start reported, yet its end needs one before it. For a step already
    // started this does nothing.
    stepStarted(index);
    const QString name = plan.steps.at(index).name;
    const bool error = result.outcome == PlanRunner::Outcome::Error;
    QStringList held;
    for (const Measurement &m : result.measurements) {
        // A value is recorded whether or not it kept its limit; the step's diagnosis below says
        // how it was judged.
        if (m.value) {
            QJsonObject measurement { { QStringLiteral("name"), m.expectation.name() },
                                      { QStringLiteral("value"), *m.value },
                                      { QStringLiteral("validators"), validators(m.expectation.limit) } };
            if (!m.expectation.unit().isEmpty())
                measurement.insert(QStringLiteral("unit"), m.expectation.unit());
            writeStep(index, QStringLiteral("measurement"), measurement);
            held << QStringLiteral("%1 %2 (%3)").arg(m.expectation.name(), valueText(*m.value), m.expectation.limit.text());
            continue;
        }
        // A missed column is no measurement: it is named with the reason.
        const QString missed = QStringLiteral("%1: no value").arg(m.expectation.name());
        // In a step that ended as ERROR the missing value is an error with the step's reason;
        // otherwise it is a diagnosis of type FAIL.
        if (error)
            writeStep(index, QStringLiteral("error"),
                      { { QStringLiteral("symptom"), QStringLiteral("no-value") },
                        { QStringLiteral("message"), result.reason.isEmpty() ? missed : missed + QStringLiteral(" (") + result.reason + QLatin1Char(')') } });
        else
            writeStep(index, QStringLiteral("diagnosis"),
                      { { QStringLiteral("verdict"), m.expectation.name() + QStringLiteral("-no-value") },
                        { QStringLiteral("type"), QStringLiteral("FAIL") },
                        { QStringLiteral("message"), missed } });
    }
    if (result.attempts > 1)
        writeStep(index, QStringLiteral("log"),
                  { { QStringLiteral("severity"), QStringLiteral("INFO") },
                    { QStringLiteral("message"), QStringLiteral("the command went out %1 times").arg(result.attempts) } });
    QString status = QStringLiteral("COMPLETE");
    switch (result.outcome) {
    case PlanRunner::Outcome::Pass:
    case PlanRunner::Outcome::Fail: {
        const bool pass = result.outcome == PlanRunner::Outcome::Pass;
        QString message = result.reason;
        // A pass comes without a reason: it lists the values held, or says "confirmed" when the
        // step measured nothing.
        if (message.isEmpty())
            message = held.isEmpty() ? QStringLiteral("confirmed") : held.join(QStringLiteral(", "));
        writeStep(index, QStringLiteral("diagnosis"),
                  { { QStringLiteral("verdict"), name + (pass ? QStringLiteral("-pass") : QStringLiteral("-fail")) },
                    { QStringLiteral("type"), pass ? QStringLiteral("PASS") : QStringLiteral("FAIL") },
                    { QStringLiteral("message"), message } });
        break;
    }
    case PlanRunner::Outcome::Error:
        writeStep(index, QStringLiteral("error"),
                  { { QStringLiteral("symptom"), symptom(result.problem) },
                    { QStringLiteral("message"), result.reason.isEmpty() ? QStringLiteral("the step could not be judged") : result.reason } });
        status = QStringLiteral("ERROR");
        break;
    // A skipped step gets neither diagnosis nor error, just the status.
    case PlanRunner::Outcome::Skipped:
        status = QStringLiteral("SKIP");
        break;
    }
    writeStep(index, QStringLiteral("testStepEnd"), { { QStringLiteral("status"), status } });
}

bool RunRecord::stage(const RunInfo &info, const RunEnding &ending)
{
    Q_UNUSED(info);
    if (fd < 0)
        return false;
    // Staged again (another sink failed): the end is written anew.
    if (endOffset < 0) {
        // The first call notes where the end begins and which sequence number comes next. If the
        // steps stop at byte 4000 with number 25 next, staging again cuts the file to 4000 bytes
        // and numbers from 25, so no trace of the earlier end remains.
        endOffset = ::lseek(fd, 0, SEEK_CUR);
        endSequence = sequence;
    } else if (::ftruncate(fd, endOffset) != 0 || ::lseek(fd, endOffset, SEEK_SET) != endOffset) {
        return fail(QStringLiteral("the record %1 cannot be written: %2").arg(filePath, systemReason(errno)));
    } else {
        sequence = endSequence;
    }
    QString symptomText;
    switch (ending.kind) {
    // A judged run arrives here with a reason when a sink failed: endSinks() in planrun.cpp sets
    // it then.
    case RunEnding::Kind::Judged:
        symptomText = QStringLiteral("run-error");
        break;
    case RunEnding::Kind::Cancelled:
        symptomText = QStringLiteral("cancelled");
        break;
    case RunEnding::Kind::NotStarted:
        symptomText = QStringLiteral("not-started");
        break;
    }
    if (!ending.reason.isEmpty())
        write(QStringLiteral("testRunArtifact"),
              { { QStringLiteral("error"), QJsonObject { { QStringLiteral("symptom"), symptomText },
                                                         { QStringLiteral("message"), ending.reason } } } });
    const PlanRunner::Outcome verdict = ending.verdict;
    // The status says whether the run was judged, the result how: a FAIL gives COMPLETE with FAIL,
    // an ERROR gives ERROR with NOT_APPLICABLE.
    const bool judged = ending.kind == RunEnding::Kind::Judged && verdict != PlanRunner::Outcome::Error;
    const QString result = verdict == PlanRunner::Outcome::Pass   ? QStringLiteral("PASS")
                           : verdict == PlanRunner::Outcome::Fail ? QStringLiteral("FAIL")
                                                                  : QStringLiteral("NOT_APPLICABLE");
    write(QStringLiteral("testRunArtifact"),
          { { QStringLiteral("testRunEnd"),
              QJsonObject { { QStringLiteral("status"), judged ? QStringLiteral("COMPLETE") : QStringLiteral("ERROR") },
                            { QStringLiteral("result"), result } } } });
    // A record that could not be written whole never carries PASS in its name.
    verdictName = failed() ? QStringLiteral("ERROR") : PlanRunner::outcomeName(verdict);
    // SKIPPED is no ending finishedRecordName() knows; a record named so would be missed by
    // attemptOf().
    if (verdictName == QLatin1String("SKIPPED"))
        verdictName = QStringLiteral("ERROR");
    return !failed();
}

bool RunRecord::commit()
{
    if (fd < 0)
        return false;
    // Synced before the rename, so that a name with a verdict does not stand for lines that have
    // yet to reach the disk.
    if (::fsync(fd) != 0 && !failed())
        fail(QStringLiteral("the record %1 cannot be written: %2").arg(filePath, systemReason(errno)));
    closeFile();
    // The sync may have failed after stage() chose the name, so the name is settled again here.
    if (failed())
        verdictName = QStringLiteral("ERROR");
    const QString target = QDir(folder).filePath(QStringLiteral("%1_%2.jsonl").arg(baseName, verdictName));
    // Source and target lie in the same folder, so the record appears under its final name in one
    // step. When the rename fails it keeps the _RUNNING name.
    if (::rename(QFile::encodeName(filePath).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("the record %1 cannot be renamed to %2: %3").arg(filePath, target, systemReason(errno)));
    filePath = target;
    // A record renamed to ERROR after a failure still returns false, so that endSinks() carries
    // the ERROR to the sinks yet to be committed.
    return !failed();
}
