/*
 * Collects the result of each plan step as it ends and, once the run is over, turns them into one
 * XML document that takes the report's place by a rename. begin copies the plan and sizes the
 * per-step vectors, stepStarted and stepEnded fill them, stage builds the text and puts it on disk
 * under a temporary name, and commit moves it into place. fd and temporaryPath carry the temporary
 * file from stage to commit; if no rename happens, commit, failAndClear or at the latest the
 * destructor deletes it.
 */
#include "junitreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Three decimals keep whole milliseconds: 1234 ms gives "1.234" and 0 gives "0.000".
QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 3);
}

// Why path may not be replaced by a report, or empty.
QString unreplaceable(const QString &path, const QString &planFile)
{
    struct stat target;
    // A path that names nothing yet may be written. Other stat errors, such as a folder that may
    // not be searched, refuse the report with the system's own reason.
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return errno == ENOENT ? QString() : systemReason(errno);
    if (S_ISDIR(target.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(target.st_mode))
        return QStringLiteral("it is not a regular file (a device, FIFO or socket)");
    // Device and inode are compared rather than names, so the plan is recognised through a
    // relative path, a hard link or a symbolic link too.
    struct stat planStat;
    if (!planFile.isEmpty() && ::stat(QFile::encodeName(planFile).constData(), &planStat) == 0
        && planStat.st_dev == target.st_dev && planStat.st_ino == target.st_ino)
        return QStringLiteral("it is the plan file");
    return QString();
}

} // namespace

JunitReport::JunitReport(const QString &path) : reportPath(path) {}

JunitReport::~JunitReport()
{
    removeTemporary();
}

QString JunitReport::what() const
{
    return QStringLiteral("JUnit report");
}

// Changes nothing on disk, so it can run before the run, in begin and again in stage. The first
// reason found wins: the target itself, then a missing folder, then one that is not writable. The
// folder matters even when the report exists, because the temporary file is created there. why may
// be null.
bool JunitReport::check(const RunInfo &info, const TestPlan &testPlan, QString *why)
{
    Q_UNUSED(testPlan);
    const QString refused = unreplaceable(reportPath, info.planFile);
    const QFileInfo folder(QFileInfo(reportPath).absolutePath());
    QString reason = refused;
    if (reason.isEmpty() && !folder.isDir())
        reason = QStringLiteral("its folder %1 does not exist").arg(folder.filePath());
    else if (reason.isEmpty() && !folder.isWritable())
        reason = QStringLiteral("its folder %1 is not writable").arg(folder.filePath());
    if (reason.isEmpty())
        return true;
    if (why)
        *why = QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, reason);
    return false;
}

bool JunitReport::begin(const RunInfo &info, const TestPlan &testPlan)
{
    // The plan is kept before the check because xml, commit and failAndClear all read it later.
    // The three vectors get one entry per step, so a step that never ends still has its place in
    // the report.
    plan = testPlan;
    results = QVector<PlanRunner::StepResult>(plan.steps.size());
    ended = QVector<bool>(plan.steps.size(), false);
    stepMs = QVector<qint64>(plan.steps.size(), 0);
    QString why;
    if (!check(info, testPlan, &why))
        return fail(why);
    return true;
}

void JunitReport::stepStarted(int index)
{
    Q_UNUSED(index);
    // One clock serves all steps, so it times only the step started last.
    clock.start();
}

void JunitReport::stepEnded(int index, const PlanRunner::StepResult &result)
{
    // Also covers a call before begin, when the vectors are still empty.
    if (index < 0 || index >= results.size())
        return;
    results[index] = result;
    ended[index] = true;
    // The step's own time is preferred; the clock stands in when it is not above 0, and 0 when no
    // step was ever started. A skipped step keeps the 0 from begin, so it adds nothing to the
    // total.
    if (result.outcome != PlanRunner::Outcome::Skipped)
        stepMs[index] = result.ms > 0 ? result.ms : (clock.isValid() ? clock.elapsed() : 0);
}

QByteArray JunitReport::xml(const RunInfo &info, const RunEnding &ending) const
{
    int failures = 0, errors = 0, skipped = 0;
    qint64 totalMs = 0;
    for (int i = 0; i < results.size(); ++i) {
        // A step that never ended, as after a cancelled run, counts as skipped whatever its
        // default result holds.
        const PlanRunner::Outcome o = ended.at(i) ? results.at(i).outcome : PlanRunner::Outcome::Skipped;
        failures += o == PlanRunner::Outcome::Fail;
        errors += o == PlanRunner::Outcome::Error;
        skipped += o == PlanRunner::Outcome::Skipped;
        totalMs += stepMs.at(i);
    }
    // The run itself is a case when it could not give its steps' verdict.
    const bool runCase = ending.kind != RunEnding::Kind::Judged
                         || (ending.verdict == PlanRunner::Outcome::Error && !ending.reason.isEmpty());
    const QString runReason = !ending.reason.isEmpty() ? ending.reason
                              : ending.kind == RunEnding::Kind::Cancelled ? QStringLiteral("cancelled")
                                                                         : QStringLiteral("the run did not start");
    // The extra case counts as an error here and as a test below: five steps with one failure in a
    // cancelled run give tests 6, failures 1 and errors 1, plus any steps in error.
    errors += runCase;

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), plan.name);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size() + runCase));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), seconds(totalMs));
    if (info.start.isValid())
        xml.writeAttribute(QStringLiteral("timestamp"), info.start.toUTC().toString(Qt::ISODate));
    if (!info.station.isEmpty())
        xml.writeAttribute(QStringLiteral("hostname"), info.station);
    xml.writeStartElement(QStringLiteral("properties"));
    auto property = [&xml](const QString &name, const QString &value) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("value"), value);
        xml.writeEndElement();
    };
    // Unlike the hostname attribute above, these properties are written even when their value is
    // empty, so a reader finds the same names in each report.
    property(QStringLiteral("serial"), info.serial);
    property(QStringLiteral("runId"), info.runId);
    property(QStringLiteral("station"), info.station);
    property(QStringLiteral("line"), info.line);
    property(QStringLiteral("fixture"), info.fixture);
    property(QStringLiteral("socket"), info.socket);
    property(QStringLiteral("operator"), info.operatorName);
    property(QStringLiteral("toolVersion"), info.toolVersion);
    property(QStringLiteral("planFile"), info.planFile);
    property(QStringLiteral("planSha256"), info.planSha256);
    property(QStringLiteral("planVersion"), info.planVersion);
    property(QStringLiteral("attempt"), QString::number(info.attempt));
    property(QStringLiteral("port"), info.port);
    property(QStringLiteral("baud"), QString::number(info.baud));
    for (const FirmwareImage &image : info.firmware) {
        // The step is part of both names, which keeps the images of different steps apart.
        property(QStringLiteral("firmware-%1").arg(image.step), image.name);
        property(QStringLiteral("firmware-%1-sha256").arg(image.step), image.sha256);
    }
    property(QStringLiteral("verdict"), PlanRunner::outcomeName(ending.verdict));
    xml.writeEndElement();
    for (int i = 0; i < results.size(); ++i) {
        const PlanRunner::StepResult &result = results.at(i);
        // The same rule as in the counting loop; the two must agree, or the totals would not match
        // the cases listed.
        const PlanRunner::Outcome o = ended.at(i) ? result.outcome : PlanRunner::Outcome::Skipped;
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), plan.name);
        xml.writeAttribute(QStringLiteral("name"), plan.steps.at(i).name);
        xml.writeAttribute(QStringLiteral("time"), seconds(stepMs.at(i)));
        // A passed step gets neither child element, which is how JUnit XML marks success.
        if (o == PlanRunner::Outcome::Fail || o == PlanRunner::Outcome::Error) {
            const QString kind = o == PlanRunner::Outcome::Fail ? QStringLiteral("failure") : QStringLiteral("error");
            xml.writeStartElement(kind);
            xml.writeAttribute(QStringLiteral("message"), result.reason);
            xml.writeAttribute(QStringLiteral("type"), kind);
            xml.writeEndElement();
        } else if (o == PlanRunner::Outcome::Skipped) {
            xml.writeEmptyElement(QStringLiteral("skipped"));
        }
        xml.writeEndElement();
    }
    if (runCase) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), plan.name);
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run"));
        xml.writeAttribute(QStringLiteral("time"), seconds(0));
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"), runReason);
        xml.writeAttribute(QStringLiteral("type"), ending.kind == RunEnding::Kind::Cancelled ? QStringLiteral("cancelled")
                                                   : ending.kind == RunEnding::Kind::NotStarted ? QStringLiteral("not-started")
                                                                                                : QStringLiteral("error"));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// May be called again before commit: the text is rebuilt and the same temporary file is reused
// while fd is open.
bool JunitReport::stage(const RunInfo &info, const RunEnding &ending)
{
    QString why;
    if (!check(info, plan, &why))
        return fail(why);
    staged = xml(info, ending);
    if (fd < 0) {
        const QFileInfo target(reportPath);
        // For report.xml the pattern is ".report.xml.XXXXXX" in the same folder, which keeps the
        // later rename within one directory. mkstemp replaces the X's in this buffer, so it must
        // be writable and is read back below for the real name.
        QByteArray pattern = QFile::encodeName(QDir(target.absolutePath()).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
        fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return failAndClear(QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, systemReason(errno)));
        temporaryPath = QFile::decodeName(pattern);
        ::fchmod(fd, 0644);
    }
    // Both calls are needed when staging again: without the truncation the tail of a longer
    // earlier text would remain, and without the seek the new text would start after a gap of zero
    // bytes.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return failAndClear(QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, systemReason(errno)));
    qint64 done = 0;
    // write may take only part of the data, so done advances by what was accepted. An interrupted
    // call is repeated; a return of 0 sets no errno and is reported as a full disk.
    while (done < staged.size()) {
        const ssize_t n = ::write(fd, staged.constData() + done, size_t(staged.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failAndClear(QStringLiteral("the JUnit report %1 cannot be written: %2")
                                    .arg(reportPath, systemReason(n < 0 ? errno : ENOSPC)));
        done += n;
    }
    // Forces the data out before the rename, so that late write errors show up while the report
    // can still be refused.
    if (::fsync(fd) != 0)
        return failAndClear(QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, systemReason(errno)));
    return true;
}

bool JunitReport::commit()
{
    // Without a staged file, or after a failure already recorded, there is nothing to move into
    // place.
    if (fd < 0 || failed()) {
        removeTemporary();
        return false;
    }
    ::close(fd);
    // Cleared at once, so that removeTemporary does not close the descriptor a second time.
    fd = -1;
    // Looked at again just before: what the path names may have changed.
    const QString refused = unreplaceable(reportPath, plan.filePath);
    // Uses fail and not failAndClear: what now stands at the path is not a report to delete.
    if (!refused.isEmpty()) {
        removeTemporary();
        return fail(QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, refused));
    }
    if (::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(reportPath).constData()) != 0) {
        const int error = errno;
        return failAndClear(QStringLiteral("the JUnit report %1 cannot be written: %2").arg(reportPath, systemReason(error)));
    }
    // The file now bears the report's name; forgetting the old one keeps the destructor from
    // unlinking it.
    temporaryPath.clear();
    return true;
}

// Callers build why, errno text included, before this runs, since the calls below may change
// errno.
bool JunitReport::failAndClear(const QString &why)
{
    removeTemporary();
    // The previous unit's report must not stand for this run: it goes.
    if (unreplaceable(reportPath, plan.filePath).isEmpty())
        ::unlink(QFile::encodeName(reportPath).constData());
    return fail(why);
}

// Can be called repeatedly: both members are reset, so a second call does nothing.
void JunitReport::removeTemporary()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(temporaryPath).constData());
    temporaryPath.clear();
}
