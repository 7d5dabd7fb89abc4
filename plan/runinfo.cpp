/*
 * Gathers the facts a run is recorded under: an id, the login name, file digests and what the plan
 * says of itself. describePlan() fills a RunInfo in place and hashes each upgrade file through
 * sha256Of(), so it reads the disk and can fail.
 */
#include "runinfo.h"

#include "testplan.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace RunFacts {

QString newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString loginName()
{
    // The effective user counts, not the real one; USER is the fallback for a user without a
    // password entry.
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

bool sha256Of(const QString &path, QString *digest, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    *digest = QString::fromLatin1(hash.result().toHex());
    return true;
}

bool describePlan(RunInfo &info, const TestPlan &plan, QString *why)
{
    // An id or version already set is kept, while the plan's fields and the firmware list are
    // replaced, so a second call does not double the images.
    if (info.runId.isEmpty())
        info.runId = newRunId();
    if (info.toolVersion.isEmpty())
        info.toolVersion = QStringLiteral(CORVANE_VERSION);
    info.planName = plan.name;
    info.planVersion = plan.version;
    info.planFile = plan.filePath;
    info.planSha256 = plan.sha256;
    info.firmware.clear();
    for (int i = 0; i < plan.steps.size(); ++i) {
        const PlanStep &step = plan.steps.at(i);
        if (!step.isUpgrade())
            continue;
        FirmwareImage image;
        image.step = i;
        image.name = QFileInfo(step.upgradeFile).fileName();
        if (!sha256Of(step.upgradeFile, &image.sha256, why))
            return false;
        info.firmware.append(image);
    }
    return true;
}

} // namespace RunFacts
