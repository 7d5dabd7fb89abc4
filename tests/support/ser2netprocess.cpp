/*
 * Runs a ser2net child on loopback ports for one device: start() picks the ports, writes a YAML
 * configuration, launches the program and polls the kernel's socket table until each configured
 * port listens. The ports stay in the object across stop() and start(), so the name methods keep
 * giving the same addresses. useTls() just stores paths, which the next start() reads. What the
 * child prints gathers in log, filled by stop() and output().
 */
#include "ser2netprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <unistd.h>

namespace {
// True once something listens on 127.0.0.1:port. Read from the kernel's
// table rather than by connecting: a probe connection would make ser2net
// open its device and hold it for a moment after.
bool listens(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // simplified() folds the column padding into single blanks, so the indexes are fixed; the
        // empty piece after the last newline gives one field and fails the size check.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // fields: sl, local address, remote address, state (0A: listening)
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}
} // namespace

Ser2netProcess::~Ser2netProcess()
{
    stop();
}

quint16 Ser2netProcess::freePort()
{
    // Port 0 lets the kernel choose. The listener closes when server goes out of scope, which
    // frees the number for ser2net to bind.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool Ser2netProcess::start(const QString &device, const QString &settings)
{
    stop();
    if (rfc2217 == 0) {
        rfc2217 = freePort();
        raw = freePort();
        // freePort() has released the first port by now, so the kernel may hand out the same
        // number again.
        while (raw == rfc2217)
            raw = freePort();
    }
    // Zero means not chosen yet: a server first started without TLS keeps its two plain ports when
    // useTls() adds these later.
    if (!tlsKey.isEmpty() && rfc2217s == 0) {
        rfc2217s = freePort();
        while (rfc2217s == rfc2217 || rfc2217s == raw)
            rfc2217s = freePort();
        tls = freePort();
        while (tls == rfc2217 || tls == raw || tls == rfc2217s)
            tls = freePort();
    }
    const QString config = dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QStringLiteral("connection: &rfc2217\n"
                              "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                              "  connector: serialdev,%3,%4,local\n"
                              "connection: &raw\n"
                              "  accepter: tcp,127.0.0.1,%2\n"
                              "  connector: serialdev,%3,%4,local\n")
                   .arg(rfc2217).arg(raw).arg(device, settings).toUtf8());
    if (!tlsKey.isEmpty()) {
        // With an authDir the accepter reads ssl(key=K,cert=C,clientauth) and the options block
        // names the folder; without one both additions are empty strings.
        const QString ssl = QStringLiteral("ssl(key=%1,cert=%2%3)")
                                .arg(tlsKey, tlsCertificate, tlsAuthDir.isEmpty() ? QString() : QStringLiteral(",clientauth"));
        const QString options = tlsAuthDir.isEmpty() ? QString() : QStringLiteral("  options:\n    authdir: %1\n").arg(tlsAuthDir);
        file.write(QStringLiteral("connection: &rfc2217s\n"
                                  "  accepter: telnet(rfc2217),%1,tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%4,%5,local\n%6"
                                  "connection: &tls\n"
                                  "  accepter: %1,tcp,127.0.0.1,%3\n"
                                  "  connector: serialdev,%4,%5,local\n%6")
                       .arg(ssl).arg(rfc2217s).arg(tls).arg(device, settings, options).toUtf8());
    }
    // Closing flushes the configuration to disk before ser2net reads it.
    file.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ser2net"),
                  {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                   QStringLiteral("-P"), dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && isRunning()) {
        if (listens(rfc2217) && listens(raw) && (tlsKey.isEmpty() || (listens(rfc2217s) && listens(tls))))
            return true;
        QThread::msleep(20);
        // No event loop runs here, so this call lets QProcess collect output and notice an exit.
        // Without it isRunning() would stay true until the deadline even if ser2net had quit at
        // once.
        process.waitForReadyRead(0);
    }
    return false;
}

void Ser2netProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Keeps the last words of the ended process, so output() can still show them after a restart.
    log += QString::fromLocal8Bit(process.readAll());
}

QString Ser2netProcess::rfc2217Name() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217);
}

QString Ser2netProcess::rawName() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(raw);
}

QString Ser2netProcess::output()
{
    log += QString::fromLocal8Bit(process.readAll());
    return log;
}

void Ser2netProcess::useTls(const QString &key, const QString &certificate, const QString &authDir)
{
    tlsKey = key;
    tlsCertificate = certificate;
    tlsAuthDir = authDir;
}

QString Ser2netProcess::rfc2217sName() const
{
    return QStringLiteral("rfc2217s://127.0.0.1:%1").arg(rfc2217s);
}

QString Ser2netProcess::tlsName() const
{
    return QStringLiteral("tls://127.0.0.1:%1").arg(tls);
}
