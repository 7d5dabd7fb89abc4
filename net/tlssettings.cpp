/*
 * Holds the process-wide TLS settings and the server fingerprints seen so far, checks the
 * configured files, and stores pinned fingerprints in an ini file. One mutex guards both in-memory
 * values, and readers get copies, so a connection can work from its copy while another thread
 * changes the settings. The pins take no part in that lock: each call opens the ini file anew.
 */
#include "tlssettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>

namespace {
QMutex settingsLock;
TlsSettings settingsNow;
QHash<QString, QString> serversSeen;

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Meant for after a failed open; it only tells a missing file from one that cannot be read.
QString unreadable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return text("TLS 文件不存在：%1").arg(path);
    return text("无法读取 TLS 文件：%1").arg(path);
}

// An empty result may also be an empty file, so callers go by problem, which is written only when
// opening fails and must not be null.
QByteArray contents(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = unreadable(path);
        return QByteArray();
    }
    // A key or a chain is a few KiB; anything far bigger is not one.
    return file.read(1 << 20);
}

// Asks only that at least one PEM certificate can be read; dates and issuer are not looked at.
QString certificateProblem(const QString &path)
{
    QString problem;
    const QByteArray pem = contents(path, &problem);
    if (problem.isEmpty() && QSslCertificate::fromData(pem, QSsl::Pem).isEmpty())
        problem = text("%1 中没有 PEM 格式的证书").arg(path);
    return problem;
}
} // namespace

void TlsSettings::setCurrent(const TlsSettings &settings)
{
    QMutexLocker locker(&settingsLock);
    settingsNow = settings;
}

TlsSettings TlsSettings::current()
{
    QMutexLocker locker(&settingsLock);
    return settingsNow;
}

QString TlsSettings::problem() const
{
    QString problem;
    if (!caFile.isEmpty() && !(problem = certificateProblem(caFile)).isEmpty())
        return problem;
    // Both or neither: one without the other is refused before either file is read.
    if (certFile.isEmpty() != keyFile.isEmpty())
        return text("客户端证书和密钥须一起给出（--tls-cert 和 --tls-key）");
    if (!certFile.isEmpty()) {
        if (!(problem = certificateProblem(certFile)).isEmpty())
            return problem;
        const QByteArray key = contents(keyFile, &problem);
        if (!problem.isEmpty())
            return problem;
        // The constructor needs the algorithm named, so both are tried. No passphrase is given, so
        // an encrypted key comes out null as well.
        if (QSslKey(key, QSsl::Rsa).isNull() && QSslKey(key, QSsl::Ec).isNull())
            return text("%1 不是未加密的 PEM 私钥（RSA 或 EC）").arg(keyFile);
    }
    return QString();
}

QString TlsPins::filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("tls-pins.ini"));
}

QString TlsPins::pinned(const QString &endpoint)
{
    // An endpoint without a pin gives an empty string.
    QSettings pins(filePath(), QSettings::IniFormat);
    return pins.value(QStringLiteral("pins/") + endpoint).toString();
}

bool TlsPins::pin(const QString &endpoint, const QString &fingerprint)
{
    // The configuration folder may not exist yet when the first pin is stored.
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    QSettings pins(filePath(), QSettings::IniFormat);
    pins.setValue(QStringLiteral("pins/") + endpoint, fingerprint);
    // Writes now, so that status() reports on this write; left to later, a failure would go
    // unnoticed here.
    pins.sync();
    return pins.status() == QSettings::NoError;
}

// A later fingerprint for the same endpoint replaces the earlier one. These live in memory only,
// unlike the pins.
void TlsServers::note(const QString &endpoint, const QString &fingerprint)
{
    QMutexLocker locker(&settingsLock);
    serversSeen.insert(endpoint, fingerprint);
}

// Empty for an endpoint that was never noted.
QString TlsServers::fingerprint(const QString &endpoint)
{
    QMutexLocker locker(&settingsLock);
    return serversSeen.value(endpoint);
}
