#pragma once

#include <QString>
#include <QTemporaryDir>

// Certificates for TLS tests, made with the openssl command in a folder of
// their own: a CA and a server certificate it signed for 127.0.0.1 and
// localhost, the same certificate expired, one for another host, a second
// CA, and a client certificate that ser2net's clientauth accepts (in
// authDir(), under its common name "corvane") next to one it does not.
class TlsFiles
{
public:
    // false with what openssl said when a file could not be made.
    bool create(QString *error);

    QString path(const QString &name) const { return dir.filePath(name); }
    QString ca() const { return path("ca.pem"); }
    QString otherCa() const { return path("other-ca.pem"); }
    QString serverKey() const { return path("server.key"); }
    QString serverCert() const { return path("server.pem"); }
    QString expiredCert() const { return path("expired.pem"); }
    QString elsewhereCert() const { return path("elsewhere.pem"); }
    // Another valid certificate for the same key: a server that changed it.
    QString renewedCert() const { return path("renewed.pem"); }
    QString clientKey() const { return path("client.key"); }
    QString clientCert() const { return path("client.pem"); }
    QString strangerKey() const { return path("stranger.key"); }
    QString strangerCert() const { return path("stranger.pem"); }
    QString authDir() const { return path("auth"); }
    // A hostile server's chain: chainRoot() signs the first of links
    // intermediate CAs, each the next, the last signs chainLeaf();
    // chainFile() holds the intermediates, leaf side first.
    bool createChain(int links, QString *error);
    QString chainRoot() const { return path("chain0.pem"); }
    QString chainLeaf() const { return path("chain-leaf.pem"); }
    QString chainLeafKey() const { return path("chain-leaf.key"); }
    QString chainFile() const { return path("chain.pem"); }
    // "AB:CD:…" as openssl prints it.
    QString fingerprint(const QString &certificate) const;

private:
    bool openssl(const QStringList &arguments, QString *error) const;

    QTemporaryDir dir;
};
