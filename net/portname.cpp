/*
 * Splits a typed port name into protocol kind, TLS flag, host and TCP port, and builds the text
 * forms back from those fields. One table of four prefixes drives recognition, parsing and the
 * check for half-typed schemes, while scheme() picks from the same constants by kind and tls.
 * parse() works on a local result and hands it over after the last check, so a failed parse leaves
 * the caller's struct as it was. The messages are looked up in the MainWindow translation context.
 */
#include "portname.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

namespace {
const QString Rfc2217Scheme = QStringLiteral("rfc2217://");
const QString TcpScheme = QStringLiteral("tcp://");
const QString Rfc2217TlsScheme = QStringLiteral("rfc2217s://");
const QString TlsScheme = QStringLiteral("tls://");

struct Scheme
{
    // Refers to one of the constants above, which must stay defined before the table so that they
    // are constructed first. The text includes the "//".
    const QString &prefix;
    NetworkPortName::Kind kind;
    bool tls;
};
const Scheme Schemes[] = {
    { Rfc2217Scheme, NetworkPortName::Rfc2217, false },
    { TcpScheme, NetworkPortName::RawTcp, false },
    { Rfc2217TlsScheme, NetworkPortName::Rfc2217, true },
    { TlsScheme, NetworkPortName::RawTcp, true },
};

const Scheme *schemeOf(const QString &name)
{
    for (const Scheme &scheme : Schemes) {
        if (name.startsWith(scheme.prefix, Qt::CaseInsensitive))
            return &scheme;
    }
    return nullptr;
}

// Messages the window shows too: in its translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Always false, so that a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// 253 characters is the longest a DNS name can be in text form. Dotted IPv4 addresses pass as
// well. A dot or hyphen cannot come first: "gw-1" passes, "-gw" does not.
bool isHostName(const QString &host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$"));
    return host.size() <= 253 && pattern.match(host).hasMatch();
}
} // namespace

bool NetworkPortName::isNetworkName(const QString &name)
{
    return schemeOf(name) != nullptr;
}

bool NetworkPortName::parse(const QString &name, NetworkPortName *parsed, QString *error)
{
    NetworkPortName result;
    const Scheme *scheme = schemeOf(name);
    if (!scheme)
        return fail(error, text("不是网络端口名（rfc2217://HOST:PORT 或 tcp://HOST:PORT）"));
    result.kind = scheme->kind;
    result.tls = scheme->tls;
    const QString rest = name.mid(scheme->prefix.size());
    const QString form = name.left(scheme->prefix.size()) + QStringLiteral("HOST:PORT");
    if (rest.isEmpty())
        return fail(error, text("没有主机和端口：请写成 %1").arg(form));

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        // For "[::1]:3000" close is 4, the host becomes the three characters "::1" and after is
        // ":3000".
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, text("IPv6 地址缺少右方括号 ']'"));
        result.host = rest.mid(1, close - 1);
        QHostAddress address;
        if (!address.setAddress(result.host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(error, text("方括号中的 '%1' 不是 IPv6 地址").arg(result.host));
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return fail(error, text("没有 TCP 端口：请写成 %1").arg(form));
        portText = after.mid(1);
    } else {
        // The last colon separates the port. An unbracketed "::1:3000" leaves "::1" as host, whose
        // remaining colons show that brackets are needed. That test comes before isHostName(),
        // which would also refuse the colon but with a less helpful message.
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(error, text("没有 TCP 端口：请写成 %1").arg(form));
        result.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (result.host.contains(QLatin1Char(':')))
            return fail(error, text("IPv6 地址须写在方括号中，如 %1[ADDRESS]:PORT").arg(name.left(scheme->prefix.size())));
        if (result.host.isEmpty())
            return fail(error, text("没有主机：请写成 %1").arg(form));
        if (!isHostName(result.host))
            return fail(error, text("'%1' 不是主机名或地址").arg(result.host));
    }
    if (portText.isEmpty())
        return fail(error, text("没有 TCP 端口：请写成 %1").arg(form));
    // Five digits at most, so toInt() cannot overflow. Other text becomes -1 and fails the same
    // range check as "0" or "70000".
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const int port = digits.match(portText).hasMatch() ? portText.toInt() : -1;
    if (port < 1 || port > 65535)
        return fail(error, text("TCP 端口必须是 1 到 65535 的数字，不能是 '%1'").arg(portText));
    result.port = quint16(port);
    // parsed may be null when only the verdict is wanted.
    if (parsed)
        *parsed = result;
    return true;
}

QString NetworkPortName::endpoint() const
{
    // parse() stores an IPv6 host without its brackets, and a colon in the host marks one: "::1"
    // with port 3000 gives "[::1]:3000".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString NetworkPortName::scheme() const
{
    if (kind == Rfc2217)
        return tls ? Rfc2217TlsScheme : Rfc2217Scheme;
    return tls ? TlsScheme : TcpScheme;
}

QString NetworkPortName::nameProblem(const QString &name)
{
    auto text = [](const char *source) { return QCoreApplication::translate("MainWindow", source); };
    // Quotes just the first 40 characters, so that an overlong name does not make an overlong
    // message.
    if (name.size() > MaxNameLength)
        return text("串口名太长（%1 个字符，最多 %2 个）：%3…").arg(name.size()).arg(MaxNameLength).arg(name.left(40));
    if (!name.isEmpty() && (name.front().isSpace() || name.back().isSpace()))
        return text("串口名“%1”的开头或结尾有空白字符").arg(name);
    for (const Scheme &scheme : Schemes) {
        const QString bare = scheme.prefix.left(scheme.prefix.indexOf(QLatin1Char(':')) + 1);
        if (name.startsWith(bare, Qt::CaseInsensitive) && !name.startsWith(scheme.prefix, Qt::CaseInsensitive))
            return text("“%1”不是串口名：网络串口写作 %2HOST:PORT").arg(name, scheme.prefix);
    }
    // Any other URL-like name is a scheme this program does not speak, not
    // a device path.
    static const QRegularExpression url(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch unknown = url.match(name);
    if (unknown.hasMatch() && !schemeOf(name))
        return text("未知的端口协议“%1://”：网络串口写作 rfc2217://、rfc2217s://、tcp:// 或 tls://HOST:PORT")
            .arg(unknown.captured(1));
    return QString();
}
