#pragma once

#include <QString>
#include <QtGlobal>

// A port reached over the network instead of a local device:
// "rfc2217://HOST:PORT" is a telnet connection through which the line
// settings of the far device are set (RFC 2217), "tcp://HOST:PORT" carries
// raw bytes and leaves the settings to the server; "rfc2217s://" and
// "tls://" are the same inside TLS. HOST may be a name, an
// IPv4 address or an IPv6 address in brackets ("rfc2217://[::1]:3000").
struct NetworkPortName
{
    enum Kind { Rfc2217, RawTcp };

    Kind kind = RawTcp;
    bool tls = false;
    QString host;
    quint16 port = 0;

    // True when name starts with one of the network schemes, whether or not
    // the rest is well formed: such a name is never a local device.
    static bool isNetworkName(const QString &name);
    // Reads name; false with a message saying what is wrong when it is
    // malformed.
    static bool parse(const QString &name, NetworkPortName *parsed, QString *error);
    // What is wrong with any port name, local or network, before it is
    // used: longer than MaxNameLength, a blank at either end, or a network
    // scheme without its "//". Empty when nothing is.
    static constexpr int MaxNameLength = 4096;
    static QString nameProblem(const QString &name);
    // "HOST:PORT", IPv6 addresses in brackets.
    QString endpoint() const;
    // The scheme with its "//": "rfc2217s://".
    QString scheme() const;
};
