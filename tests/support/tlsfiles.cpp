/*
 * Makes test keys and certificates by running the openssl command inside one temporary folder, so
 * the bare file names in the argument lists are relative to it and match what the path methods
 * return. create() makes the CAs and the server and client files; createChain() makes a chain of
 * intermediates and reads server.ext, so create() has to run before it. Both stop at the first
 * failed command, whose output openssl() puts in error.
 */
#include "tlsfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

bool TlsFiles::openssl(const QStringList &arguments, QString *error) const
{
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // openssl explains failures on standard error; merged, they reach the readAll() below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A timeout, a crash and a non-zero exit code all count as failure, and so does a program that
    // cannot be started, since waitForFinished() is then false.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TlsFiles::create(QString *error)
{
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Signing with x509 -req does not take over extensions from the request by default, so the
    // host names are given at signing through -extfile.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    QFile elsewhere(path("elsewhere.ext"));
    if (!elsewhere.open(QIODevice::WriteOnly))
        return false;
    elsewhere.write("subjectAltName=DNS:elsewhere.example\n");
    elsewhere.close();
    // The -nodes option leaves the key unencrypted, so no command stops to ask for a passphrase.
    auto selfSigned = [this, error](const QString &key, const QString &cert, const QString &name) {
        return openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + name }, error);
    };
    // The extension file also selects the request. Both requests are made with server.key, so
    // server.pem, expired.pem, renewed.pem and elsewhere.pem all go with that one key.
    auto signedBy = [this, error](const QString &caName, const QString &cert, const QString &days, const QString &ext) {
        const QString request = ext == "elsewhere.ext" ? "elsewhere.csr" : "server.csr";
        return openssl({ "x509", "-req", "-in", request, "-CA", caName + ".pem", "-CAkey", caName + ".key",
                         "-CAcreateserial", "-out", cert, "-days", days, "-extfile", ext }, error);
    };
    // The order matters: signing needs the CA's files and the request, and the second request
    // needs server.key from the first. A -days of -1 puts the end date one day before the signing,
    // which makes expired.pem.
    if (!selfSigned("ca.key", "ca.pem", "Corvane test CA") || !selfSigned("other-ca.key", "other-ca.pem", "Other CA")
        || !openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1" }, error)
        || !openssl({ "req", "-new", "-key", "server.key", "-out", "elsewhere.csr", "-subj", "/CN=elsewhere.example" }, error)
        || !signedBy("ca", "server.pem", "30", "server.ext") || !signedBy("ca", "expired.pem", "-1", "server.ext")
        || !signedBy("ca", "elsewhere.pem", "30", "elsewhere.ext") || !signedBy("ca", "renewed.pem", "60", "server.ext")
        || !selfSigned("client.key", "client.pem", "corvane") || !selfSigned("stranger.key", "stranger.pem", "corvane"))
        return false;
    // ser2net takes a client whose certificate is in the allowed_certs
    // folder of the user its common name names, found by hash.
    const QString allowed = authDir() + "/corvane/allowed_certs";
    if (!QDir().mkpath(allowed) || !QFile::copy(clientCert(), allowed + "/client.pem"))
        return false;
    // OpenSSL finds a certificate in a folder by a name made from its subject's hash; rehash
    // creates those names, so the copy must be there first.
    return openssl({ "rehash", allowed }, error);
}

bool TlsFiles::createChain(int links, QString *error)
{
    QFile extensions(path("ca.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Without CA:TRUE a verifier would not accept the intermediates as issuers.
    extensions.write("basicConstraints=critical,CA:TRUE\n");
    extensions.close();
    const QStringList ec { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    if (!openssl(QStringList { "req", "-x509" } + ec + QStringList { "-keyout", "chain0.key", "-out", "chain0.pem", "-days", "5", "-subj", "/CN=chain root" }, error))
        return false;
    QByteArray chain;
    // One round more than links, the last for the leaf. With links 2, chain0 signs chain1, chain1
    // signs chain2 and chain2 signs chain-leaf; with 0 the root signs the leaf directly. The round
    // number is also the serial.
    for (int i = 1; i <= links + 1; ++i) {
        const QString name = i > links ? QStringLiteral("chain-leaf") : QStringLiteral("chain%1").arg(i);
        const QString issuer = QStringLiteral("chain%1").arg(i - 1);
        if (!openssl(QStringList { "req" } + ec + QStringList { "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + (i > links ? QStringLiteral("127.0.0.1") : name) }, error)
            || !openssl({ "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key", "-set_serial",
                          QString::number(i), "-out", name + ".pem", "-days", "5", "-extfile", i > links ? "server.ext" : "ca.ext" }, error))
            return false;
        if (i <= links) {
            QFile link(path(name + ".pem"));
            if (!link.open(QIODevice::ReadOnly))
                return false;
            // Prepending puts the latest intermediate first: links 2 gives chain2, then chain1.
            // The root and the leaf are left out.
            chain.prepend(link.readAll());
        }
    }
    QFile file(chainFile());
    return file.open(QIODevice::WriteOnly) && file.write(chain) == chain.size();
}

// This process gets no working directory, unlike those of openssl(), so certificate should be a
// full path such as serverCert() returns.
QString TlsFiles::fingerprint(const QString &certificate) const
{
    QProcess process;
    process.start(QStringLiteral("openssl"), { "x509", "-in", certificate, "-noout", "-fingerprint", "-sha256" });
    process.waitForFinished(10000);
    // "sha256 Fingerprint=AB:CD:…"
    const QString line = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    // Without a '=' indexOf() is -1, so mid(0) returns the whole line, which is empty if openssl
    // printed nothing.
    return line.mid(line.indexOf('=') + 1);
}
