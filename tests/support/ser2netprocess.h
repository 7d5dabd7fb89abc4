#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A ser2net server for a test, in the foreground, on 127.0.0.1, sharing one
// device: rfc2217Port() speaks telnet with RFC 2217, rawPort() raw TCP.
// The configuration is generated in a folder of its own; the device is
// opened by ser2net only while a client is connected.
class Ser2netProcess
{
public:
    Ser2netProcess() = default;
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess &) = delete;
    Ser2netProcess &operator=(const Ser2netProcess &) = delete;

    // Starts ser2net on device with its line at settings ("115200n81") and
    // waits until both ports listen. Ports are chosen free, or kept from the
    // last start so that a restarted server is found under the same names.
    bool start(const QString &device, const QString &settings = QStringLiteral("115200n81"));
    // From the next start on, two more ports serve the device inside TLS
    // with this key and certificate: rfc2217sName() (RFC 2217) and tlsName()
    // (raw); with authDir, only to a client whose certificate is allowed
    // there (ser2net's clientauth).
    void useTls(const QString &key, const QString &certificate, const QString &authDir = QString());
    QString rfc2217sName() const;
    QString tlsName() const;
    quint16 rfc2217sPort() const { return rfc2217s; }
    void stop();
    bool isRunning() const { return process.state() == QProcess::Running; }
    quint16 rfc2217Port() const { return rfc2217; }
    quint16 rawPort() const { return raw; }
    QString rfc2217Name() const;
    QString rawName() const;
    // What ser2net wrote, for failure messages.
    QString output();

    // A TCP port on 127.0.0.1 that nothing listens on now.
    static quint16 freePort();

private:
    QTemporaryDir dir;
    QProcess process;
    quint16 rfc2217 = 0;
    quint16 raw = 0;
    quint16 rfc2217s = 0;
    quint16 tls = 0;
    QString tlsKey;
    QString tlsCertificate;
    QString tlsAuthDir;
    QString log;
};
