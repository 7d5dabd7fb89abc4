#pragma once

#include <QString>

// How a TLS link (rfc2217s://, tls://) proves the server and itself, for
// every network port this program opens: the server's certificate is checked
// by caFile (or the system's authorities when empty) and the host name, or,
// with pin, by the SHA-256 fingerprint this user saw on the first connection
// to that HOST:PORT (TlsPins). certFile and keyFile are the client's own
// certificate and its unencrypted PEM key, for a server that asks for one.
struct TlsSettings
{
    QString caFile;
    QString certFile;
    QString keyFile;
    bool pin = false;

    // What every later open uses; set before the first one.
    static void setCurrent(const TlsSettings &settings);
    static TlsSettings current();
    // What is wrong with the files named (missing, unreadable, no PEM
    // certificate or key, a certificate without its key): empty when
    // nothing is. Names files, never their contents.
    QString problem() const;
};

// Fingerprints pinned on first use, one per HOST:PORT, in this user's config
// folder. Lives in one thread at a time.
class TlsPins
{
public:
    static QString filePath();
    static QString pinned(const QString &endpoint);
    static bool pin(const QString &endpoint, const QString &fingerprint);
};

// The fingerprint of the certificate each TLS server last proved itself
// with in this process, per HOST:PORT, for whoever shows the link (the
// window's lock). Any thread.
class TlsServers
{
public:
    static void note(const QString &endpoint, const QString &fingerprint);
    static QString fingerprint(const QString &endpoint);
};
