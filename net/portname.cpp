#include "portname.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {
const QString Rfc2217Scheme = QStringLiteral("rfc2217://");
const QString TcpScheme = QStringLiteral("tcp://");

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool isHostName(const QString &host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$"));
    return host.size() <= 253 && pattern.match(host).hasMatch();
}
} // namespace

bool NetworkPortName::isNetworkName(const QString &name)
{
    return name.startsWith(Rfc2217Scheme, Qt::CaseInsensitive)
        || name.startsWith(TcpScheme, Qt::CaseInsensitive);
}

bool NetworkPortName::parse(const QString &name, NetworkPortName *parsed, QString *error)
{
    NetworkPortName result;
    QString rest;
    if (name.startsWith(Rfc2217Scheme, Qt::CaseInsensitive)) {
        result.kind = Rfc2217;
        rest = name.mid(Rfc2217Scheme.size());
    } else if (name.startsWith(TcpScheme, Qt::CaseInsensitive)) {
        result.kind = RawTcp;
        rest = name.mid(TcpScheme.size());
    } else {
        return fail(error, QStringLiteral("not a network port name (rfc2217://HOST:PORT or tcp://HOST:PORT)"));
    }
    const QString scheme = name.left(name.size() - rest.size());
    const QString form = scheme + QStringLiteral("HOST:PORT");
    if (rest.isEmpty())
        return fail(error, QStringLiteral("no host and port: write %1").arg(form));

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, QStringLiteral("the IPv6 address has no closing ']'"));
        result.host = rest.mid(1, close - 1);
        QHostAddress address;
        if (!address.setAddress(result.host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(error, QStringLiteral("'%1' in brackets is not an IPv6 address").arg(result.host));
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return fail(error, QStringLiteral("no TCP port: write %1").arg(form));
        portText = after.mid(1);
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(error, QStringLiteral("no TCP port: write %1").arg(form));
        result.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (result.host.contains(QLatin1Char(':')))
            return fail(error, QStringLiteral("write an IPv6 address in brackets, as %1[ADDRESS]:PORT").arg(scheme));
        if (result.host.isEmpty())
            return fail(error, QStringLiteral("no host: write %1").arg(form));
        if (!isHostName(result.host))
            return fail(error, QStringLiteral("'%1' is not a host name or address").arg(result.host));
    }
    if (portText.isEmpty())
        return fail(error, QStringLiteral("no TCP port: write %1").arg(form));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const int port = digits.match(portText).hasMatch() ? portText.toInt() : -1;
    if (port < 1 || port > 65535)
        return fail(error, QStringLiteral("the TCP port must be a number from 1 to 65535, not '%1'").arg(portText));
    result.port = quint16(port);
    if (parsed)
        *parsed = result;
    return true;
}

QString NetworkPortName::endpoint() const
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}
