#include "networkport.h"

#include "linkheartbeat.h"
#include "tcpdial.h"
#include "tlssettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

namespace {
// Messages the window shows too: in its translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Returns false so that a caller can report and leave in one return statement; a null error drops
// the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QString cancelled()
{
    return text("已取消");
}

// "AB:CD:…", as openssl x509 -fingerprint -sha256 shows it.
QString fingerprintOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString namesOf(const QSslCertificate &certificate)
{
    QStringList names = certificate.subjectAlternativeNames().values();
    names += certificate.subjectInfo(QSslCertificate::CommonName);
    names.removeDuplicates();
    return names.join(QStringLiteral(", "));
}

// The first bytes of a TLS record: a handshake or an alert, TLS 1.x.
bool looksLikeTls(const QByteArray &bytes)
{
    return bytes.size() >= 2 && (bytes.at(0) == 0x15 || bytes.at(0) == 0x16) && bytes.at(1) == 0x03;
}

} // namespace

NetworkPort::NetworkPort(QObject *parent)
    : QIODevice(parent), socket(new QTcpSocket(this)), heartbeat(new LinkHeartbeat(this)),
      answerSilence(new QTimer(this)), subnegotiationLimit(new QTimer(this)),
      negotiation([this](const QByteArray &bytes) { send(bytes); })
{
    subnegotiationLimit->setSingleShot(true);
    subnegotiationLimit->setInterval(EndlessSubnegotiationMs);
    connect(subnegotiationLimit, &QTimer::timeout, this, &NetworkPort::subnegotiationEndless);
    answerSilence->setSingleShot(true);
    answerSilence->setInterval(AnswerSilenceMs);
    connect(answerSilence, &QTimer::timeout, this, &NetworkPort::answersMissing);
    connect(heartbeat, &LinkHeartbeat::probe, this, &NetworkPort::askBaudRate);
    connect(heartbeat, &LinkHeartbeat::silent, this, &NetworkPort::goneSilent);
    wireSocket();
}

void NetworkPort::wireSocket()
{
    connect(socket, &QTcpSocket::readyRead, this, &NetworkPort::socketReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkPort::socketGone);
    if (tls) {
        connect(tls, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError> &errors) {
                    tlsError = certificateProblem(errors);
                    certificateRefused = true;
                });
    }
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (tlsError.isEmpty()
            && (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
                || error == QAbstractSocket::SslInvalidUserDataError))
            tlsError = socket->errorString();
        if (socket->state() != QAbstractSocket::ConnectedState)
            socketGone();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, &NetworkPort::bytesWritten);
}

// A TLS socket keeps its mode and session after an abort: each try of a TLS
// open gets a fresh one, and a clear open after a TLS one a plain socket
// again. Only a TLS link makes a QSslSocket, which loads OpenSSL (some MiB)
// the first time one is made.
void NetworkPort::renewSocket()
{
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    tls = address.tls ? new QSslSocket(this) : nullptr;
    socket = tls ? tls : new QTcpSocket(this);
    wireSocket();
}

NetworkPort::~NetworkPort()
{
    close();
}

bool NetworkPort::open(const QString &portName, qint32 baudRate, QString *error, const std::atomic<bool> *cancel)
{
    close();
    if (!NetworkPortName::parse(portName, &address, error))
        return false;
    wantedBaud = baudRate;
    const CancellableDeadline deadline(OpenTimeoutMs, cancel);
    std::vector<SocketAddress> addresses;
    if (!lookUp(deadline, &addresses, error))
        return false;

    // A server lets go of its device a moment after its last client left:
    // when this very program has just closed the port (the window before an
    // upgrade's transfer), the first try can find it still held.
    const CancellableDeadline inUseDeadline = deadline.within(InUseRetryMs);
    while (!tryOpen(addresses, deadline, error)) {
        socket->abort();
        received.clear();
        if (!inUse || inUseDeadline.expired())
            return false;
        if (!deadline.pause(50))
            return deadline.cancelled() ? fail(error, cancelled()) : false;
    }
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    keepAlive();
    if (address.kind == NetworkPortName::Rfc2217)
        heartbeat->start();
    // Bytes that came with the handshake are announced once the caller has
    // had a chance to connect to readyRead.
    if (!received.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            if (isOpen() && !received.isEmpty())
                emit readyRead();
        });
    }
    return true;
}

bool NetworkPort::lookUp(const CancellableDeadline &deadline, std::vector<SocketAddress> *addresses, QString *error)
{
    HostLookup lookup(address.host, address.port);
    switch (lookup.run(deadline)) {
    case HostLookup::Found:
        *addresses = lookup.addresses();
        return true;
    case HostLookup::NotFound:
        return fail(error, text("找不到主机：%1").arg(address.host));
    case HostLookup::Failed:
        return fail(error, text("%1 的名称解析失败：%2").arg(address.host, lookup.detail()));
    case HostLookup::NoAnswer:
        return fail(error, text("%1 的名称解析在 %2 秒内没有得到回答").arg(address.host).arg(deadline.limitSeconds()));
    case HostLookup::Cancelled:
        break;
    }
    return fail(error, cancelled());
}

bool NetworkPort::tryOpen(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline,
                          QString *error)
{
    inUse = false;
    rawHeard = false;
    tlsError.clear();
    certificateRefused = false;
    fingerprint.clear();
    connectedAt.invalidate();
    telnet = TelnetStream();
    received.clear();
    negotiation.reset(wantedBaud);
    if (address.tls || tls)
        renewSocket();
    if (!connectToServer(addresses, deadline, error))
        return false;
    if (address.kind == NetworkPortName::Rfc2217)
        return negotiate(deadline.within(SettingsTimeoutMs), error);
    return keptAfterGrace(deadline.within(InUseGraceMs), error);
}

bool NetworkPort::connectToServer(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline,
                                  QString *error)
{
    const CancellableDeadline limit = deadline.within(ConnectTimeoutMs);
    TcpDial dial;
    switch (dial.run(addresses, limit)) {
    case TcpDial::Connected:
        if (!socket->setSocketDescriptor(dial.descriptor())) {
            ::close(dial.descriptor());
            return fail(error, socket->errorString());
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connectedAt.start();
        quickAck();
        return !address.tls || startTls(deadline.within(HandshakeTimeoutMs), error);
    case TcpDial::Refused:
        return fail(error, text("连接被拒绝：%1 上没有服务器在监听").arg(address.endpoint()));
    case TcpDial::NoAnswer:
        return fail(error, text("%2 秒内未能连接到 %1").arg(address.endpoint()).arg(limit.limitSeconds()));
    case TcpDial::Failed:
        return fail(error, text("无法连接到 %1：%2").arg(address.endpoint(), dial.detail()));
    case TcpDial::Cancelled:
        break;
    }
    return fail(error, cancelled());
}

bool NetworkPort::startTls(const CancellableDeadline &deadline, QString *error)
{
    // A TLS server waits for the client's hello. One that speaks first (a
    // telnet greeting, a banner) or closes at once is a clear port or a busy
    // one, named without sending it a byte: on a clear port the hello would
    // reach the module.
    const int fd = int(socket->socketDescriptor());
    const CancellableDeadline first = deadline.within(verdictWaitMs());
    pollfd watch {fd, POLLIN, 0};
    while (!first.over() && ::poll(&watch, 1, first.sliceMs()) == 0) {
    }
    if (deadline.cancelled())
        return fail(error, cancelled());
    if (watch.revents != 0) {
        char peek[64];
        const ssize_t count = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        if (count <= 0)
            return fail(error, closedAtOnce());
        received = QByteArray(peek, int(count));
        if (received.contains("in use"))
            return fail(error, closedAtOnce());
        return fail(error, text("%1 不是 TLS 端口：服务器先以明文发来了数据（请写作 rfc2217://%1 或 tcp://%1）")
                               .arg(address.endpoint()));
    }

    const TlsSettings settings = TlsSettings::current();
    const QString problem = settings.problem();
    if (!problem.isEmpty())
        return fail(error, problem);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyDepth(MaxChainDepth);
    if (!settings.caFile.isEmpty())
        config.setCaCertificates(QSslCertificate::fromPath(settings.caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString));
    if (!settings.certFile.isEmpty()) {
        config.setLocalCertificateChain(QSslCertificate::fromPath(settings.certFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString));
        QFile keyFile(settings.keyFile);
        keyFile.open(QIODevice::ReadOnly);
        const QByteArray pem = keyFile.read(1 << 20);
        QSslKey key(pem, QSsl::Rsa);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec);
        config.setPrivateKey(key);
    }
    // A pinned server is judged by its fingerprint after the handshake.
    config.setPeerVerifyMode(settings.pin ? QSslSocket::QueryPeer : QSslSocket::VerifyPeer);
    tls->setSslConfiguration(config);
    tls->setPeerVerifyName(address.host);
    tls->startClientEncryption();
    while (!tls->isEncrypted() && socket->state() == QAbstractSocket::ConnectedState && !deadline.over())
        tls->waitForEncrypted(deadline.sliceMs());
    if (deadline.cancelled())
        return fail(error, cancelled());
    if (!tls->isEncrypted())
        return fail(error, handshakeFailure(deadline));
    fingerprint = fingerprintOf(tls->peerCertificate());
    if (settings.pin && !serverPinned(error))
        return false;
    TlsServers::note(address.endpoint(), fingerprint);
    return true;
}

QString NetworkPort::handshakeFailure(const CancellableDeadline &deadline)
{
    if (!tlsError.isEmpty())
        return tlsRefusal();
    if (socket->state() != QAbstractSocket::ConnectedState)
        return closedAtOnce();
    return text("%1 在 %2 秒内没有完成 TLS 握手：这可能是明文端口（请写作 rfc2217://%1 或 tcp://%1），或服务器没有完成握手")
        .arg(address.endpoint())
        .arg(deadline.limitSeconds());
}

QString NetworkPort::certificateProblem(const QList<QSslError> &errors) const
{
    const QString authority = TlsSettings::current().caFile;
    auto has = [&errors](std::initializer_list<QSslError::SslError> kinds) -> const QSslError * {
        for (const QSslError &error : errors) {
            for (QSslError::SslError kind : kinds) {
                if (error.error() == kind)
                    return &error;
            }
        }
        return nullptr;
    };
    // A chain cut at its depth limit looks unsigned: the length is the reason.
    if (has({ QSslError::PathLengthExceeded }) || tls->peerCertificateChain().size() > MaxChainDepth)
        return text("%1 的证书链超过 %2 层").arg(address.endpoint()).arg(MaxChainDepth);
    if (const QSslError *expired = has({ QSslError::CertificateExpired }))
        return text("%1 的证书已于 %2 过期").arg(address.endpoint(), expired->certificate().expiryDate().toUTC().toString(Qt::ISODate));
    if (const QSslError *early = has({ QSslError::CertificateNotYetValid }))
        return text("%1 的证书要到 %2 才生效").arg(address.endpoint(), early->certificate().effectiveDate().toUTC().toString(Qt::ISODate));
    if (has({ QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain,
              QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToGetIssuerCertificate,
              QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
              QSslError::CertificateRejected, QSslError::InvalidCaCertificate })) {
        const QString leaf = errors.isEmpty() || errors.first().certificate().isNull()
            ? fingerprintOf(tls->peerCertificate()) : fingerprintOf(errors.first().certificate());
        return text("%1 的证书不是由%2签发的：请用 --tls-ca FILE 给出它的 CA，或用 --tls-pin 在首次连接时信任它（SHA-256 %3）")
            .arg(address.endpoint(), authority.isEmpty() ? text("系统信任的 CA") : authority, leaf);
    }
    if (has({ QSslError::HostNameMismatch }))
        return text("%1 的证书不属于主机 %2（证书上的名字：%3）").arg(address.endpoint(), address.host, namesOf(tls->peerCertificate()));
    return errors.isEmpty() ? QString() : errors.first().errorString();
}

bool NetworkPort::serverPinned(QString *error)
{
    const QSslCertificate certificate = tls->peerCertificate();
    if (tls->peerCertificateChain().size() > MaxChainDepth)
        return fail(error, text("%1 的证书链超过 %2 层").arg(address.endpoint()).arg(MaxChainDepth));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (certificate.expiryDate() < now)
        return fail(error, text("%1 的证书已于 %2 过期").arg(address.endpoint(), certificate.expiryDate().toUTC().toString(Qt::ISODate)));
    if (certificate.effectiveDate() > now)
        return fail(error, text("%1 的证书要到 %2 才生效").arg(address.endpoint(), certificate.effectiveDate().toUTC().toString(Qt::ISODate)));
    const QString pinned = TlsPins::pinned(address.endpoint());
    if (pinned.isEmpty()) {
        if (!TlsPins::pin(address.endpoint(), fingerprint))
            return fail(error, text("无法把 %1 的证书指纹存入 %2").arg(address.endpoint(), TlsPins::filePath()));
        return true;
    }
    if (pinned.compare(fingerprint, Qt::CaseInsensitive) != 0)
        return fail(error, text("%1 的证书已更换：记住的 SHA-256 为 %2，现在是 %3（若是服务器换了证书，请从 %4 中删去它的那一行）")
                               .arg(address.endpoint(), pinned, fingerprint, TlsPins::filePath()));
    return true;
}

// A TLS link the server ended in its handshake or right after it (a client
// certificate it wanted or refused), in words.
QString NetworkPort::tlsRefusal() const
{
    if (certificateRefused)
        return tlsError;
    const TlsSettings settings = TlsSettings::current();
    if (tlsError.contains(QLatin1String("wrong version number")) || tlsError.contains(QLatin1String("packet length too long")))
        return text("%1 不是 TLS 端口：服务器以明文回答（请写作 rfc2217://%1 或 tcp://%1）").arg(address.endpoint());
    const bool aboutClient = tlsError.contains(QLatin1String("certificate required"))
        || tlsError.contains(QLatin1String("alert handshake failure")) || tlsError.contains(QLatin1String("alert bad certificate"))
        || tlsError.contains(QLatin1String("alert unknown ca"));
    if (aboutClient && settings.certFile.isEmpty())
        return text("%1 要求客户端证书（%2）：请给出 --tls-cert FILE 和 --tls-key FILE").arg(address.endpoint(), tlsError);
    if (aboutClient)
        return text("%1 不接受客户端证书 %2（%3）").arg(address.endpoint(), settings.certFile, tlsError);
    return text("与 %1 的 TLS 连接失败：%2").arg(address.endpoint(), tlsError);
}

// A raw server that holds its device for another client says so or closes
// the connection as soon as it has accepted it, and a telnet server greets at
// once: the open waits for either only as long as a few round trips of this
// connection take (what the kernel measured while connecting). What comes
// later is still taken for what it is (rawVerdict()).
bool NetworkPort::keptAfterGrace(const CancellableDeadline &grace, QString *error)
{
    waitFor([this] { return !received.isEmpty(); }, grace.within(verdictWaitMs()));
    if (grace.cancelled())
        return fail(error, cancelled());
    if (socket->state() != QAbstractSocket::ConnectedState)
        return fail(error, closedAtOnce());
    const QString refusal = rawRefusal();
    if (!refusal.isEmpty()) {
        socket->abort();
        return fail(error, refusal);
    }
    return true;
}

int NetworkPort::verdictWaitMs() const
{
    tcp_info info {};
    socklen_t size = sizeof info;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return InUseGraceMs;
    // tcpi_rtt is in microseconds.
    return int(qBound<qint64>(VerdictMinMs, 4 * qint64(info.tcpi_rtt) / 1000 + VerdictMinMs, InUseGraceMs));
}

// What the first bytes of a raw link say about it: empty when they may be
// the module's.
QString NetworkPort::rawRefusal()
{
    // A telnet server greets with its negotiation (IAC, a verb, an option);
    // taken raw, it would swallow or double every 0xFF of the module's.
    if (received.size() >= 2 && quint8(received.at(0)) == TelnetStream::IAC
        && quint8(received.at(1)) >= TelnetStream::WILL)
        return text("%1 是 telnet（RFC 2217）端口，不是原始 TCP 端口：请写作 rfc2217://%1").arg(address.endpoint());
    if (received.contains("in use"))
        return closedAtOnce();
    return QString();
}

// A raw link open before its server's word came: the first bytes or a close
// right after the connection still mean a refusal.
bool NetworkPort::rawVerdictPending() const
{
    return address.kind == NetworkPortName::RawTcp && !rawHeard && connectedAt.isValid()
        && connectedAt.elapsed() < InUseGraceMs;
}

bool NetworkPort::negotiate(const CancellableDeadline &deadline, QString *error)
{
    const int seconds = deadline.limitSeconds();
    // Nothing is sent before the server has shown that it speaks telnet: on
    // a raw port every byte of a negotiation would reach the module.
    waitFor([this] { return telnet.spokeTelnet() || !received.isEmpty(); }, deadline);
    if (deadline.cancelled())
        return fail(error, cancelled());
    if (socket->state() != QAbstractSocket::ConnectedState)
        return fail(error, closedAtOnce());
    if (!telnet.spokeTelnet()) {
        if (!received.isEmpty())
            return fail(error, text("服务器发来的是数据而不是 telnet 协商：这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%1）").arg(address.endpoint()));
        // A server that serves one client at a time may leave the next one
        // queued, connected but never greeted: from here that looks like a
        // raw port whose module says nothing, so both are named.
        return fail(error, text("服务器在 %1 秒内没有发来 telnet 协商：它正忙于另一个客户端（一次只服务一个客户端的服务器，如 pyserial 的，让后来的连接一直等着），或者这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%2，TLS 端口请写 rfc2217s://%2）").arg(seconds).arg(address.endpoint()));
    }
    negotiation.start();
    socket->flush();

    const bool settled = waitFor([this] { return negotiation.settled(); }, deadline);
    if (deadline.cancelled())
        return fail(error, cancelled());
    if (socket->state() != QAbstractSocket::ConnectedState)
        return fail(error, closedAtOnce());
    if (negotiation.comPortRefused())
        return fail(error, text("服务器拒绝 RFC 2217 串口控制（COM-PORT-OPTION）"));
    if (negotiation.baudRefused())
        return fail(error, text("服务器拒绝了波特率 %1（它回答 %2）").arg(wantedBaud).arg(negotiation.confirmedBaud()));
    if (!settled) {
        if (!negotiation.comPortAgreed())
            return fail(error, text("服务器在 %1 秒内没有同意 RFC 2217 串口控制").arg(seconds));
        if (!negotiation.baudConfirmed())
            return fail(error, text("服务器在 %2 秒内没有确认波特率 %1").arg(wantedBaud).arg(seconds));
        return fail(error, text("服务器在 %1 秒内没有确认 8 位数据位、无校验、1 位停止位").arg(seconds));
    }
    if (!negotiation.frameConfirmed())
        return fail(error, text("服务器拒绝了 8 位数据位、无校验、1 位停止位"));
    return true;
}

bool NetworkPort::waitFor(const std::function<bool()> &done, const CancellableDeadline &deadline)
{
    while (!done()) {
        if (socket->state() != QAbstractSocket::ConnectedState || deadline.over())
            return false;
        socket->waitForReadyRead(deadline.sliceMs());
    }
    return true;
}

QString NetworkPort::closedAtOnce()
{
    if (!tlsError.isEmpty())
        return tlsRefusal();
    inUse = true;
    if (received.contains("in use"))
        return text("正被另一个客户端占用（服务器说：%1）")
            .arg(QString::fromLatin1(received).simplified());
    // ser2net ends a TLS link whose client certificate it wants or refuses
    // right after the handshake, without an alert.
    if (address.tls && !fingerprint.isEmpty() && !rawHeard && !telnet.spokeTelnet()) {
        const QString certFile = TlsSettings::current().certFile;
        if (certFile.isEmpty())
            return text("%1 在 TLS 握手后立即关闭了连接：它要求客户端证书（请给出 --tls-cert FILE 和 --tls-key FILE），或正被另一个客户端占用").arg(address.endpoint());
        return text("%1 在 TLS 握手后立即关闭了连接：它不接受客户端证书 %2，或正被另一个客户端占用").arg(address.endpoint(), certFile);
    }
    return text("服务器立即关闭了连接：端口正被另一个客户端占用，或服务器拒绝了连接");
}

void NetworkPort::setAnswersExpected(bool expected)
{
    if (expected && isOpen() && address.kind == NetworkPortName::RawTcp)
        answerSilence->start();
    else
        answerSilence->stop();
}

void NetworkPort::close()
{
    heartbeat->stop();
    answerSilence->stop();
    subnegotiationLimit->stop();
    const bool wasOpen = isOpen();
    if (wasOpen) {
        QIODevice::close();
        drain();
    }
    socket->abort();
    received.clear();
    lastWrite.invalidate();
    writtenSinceQuiet = 0;
}

void NetworkPort::drain()
{
    // An abort right after the last write resets the connection, and the
    // server may drop what it had not yet passed on.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    const CancellableDeadline deadline(DrainMs, nullptr);
    while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState && !deadline.over())
        socket->waitForBytesWritten(deadline.sliceMs());
    if (address.kind == NetworkPortName::Rfc2217 && negotiation.comPortAgreed()) {
        // The server reads in order: its answer to a question asked after
        // the last byte shows that it has taken them all.
        negotiation.forgetBaud();
        askBaudRate();
        waitFor([this] { return negotiation.baudConfirmed(); }, deadline);
    }
    // The server closes its device once we are gone and may drop what it
    // has not yet passed on: give it the time the last bytes need on the
    // line, and a margin.
    const qint64 lineMs = wantedBaud > 0 ? (writtenSinceQuiet * 10 * 1000) / wantedBaud : 0;
    const qint64 settleMs = lastWrite.isValid() ? SettleMs + lineMs - lastWrite.elapsed() : 0;
    const CancellableDeadline settle = deadline.within(qMax<qint64>(0, settleMs));
    while (socket->state() == QAbstractSocket::ConnectedState && !settle.over())
        socket->waitForReadyRead(settle.sliceMs());
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(int(qMin<qint64>(deadline.remainingMs(), 500)));
}

void NetworkPort::askBaudRate()
{
    send(negotiation.baudQuestion());
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
}

void NetworkPort::keepAlive()
{
    // A peer that vanished (a station switched off, a cable pulled) is
    // found by TCP itself: probes after 2 s idle, 1 s apart, 3 unanswered;
    // written bytes unacknowledged for 8 s end the connection too.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int idle = 2, interval = 1, count = 3;
    const unsigned int unacknowledgedMs = 8000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
}

void NetworkPort::goneSilent()
{
    giveUp(text("与 %1 的连接已断开：服务器 %2 秒没有应答")
                   .arg(address.endpoint())
                   .arg((LinkHeartbeat::IdleMs + LinkHeartbeat::ReplyMs) / 1000));
}

void NetworkPort::answersMissing()
{
    giveUp(text("与 %1 的连接已断开：%2 秒没有收到任何字节，而模块此时必须应答（服务器或其设备已停止工作）")
                   .arg(address.endpoint())
                   .arg(AnswerSilenceMs / 1000));
}

void NetworkPort::subnegotiationEndless()
{
    if (!telnet.inSubnegotiation())
        return;
    giveUp(text("与 %1 的连接已断开：服务器违反了 telnet 协议（子协商 %2 秒仍未结束）")
                   .arg(address.endpoint())
                   .arg(EndlessSubnegotiationMs / 1000));
}

void NetworkPort::giveUp(const QString &reason)
{
    heartbeat->stop();
    answerSilence->stop();
    subnegotiationLimit->stop();
    if (!isOpen())
        return;
    QIODevice::close();
    socket->abort();
    received.clear();
    emit wentAway(reason);
}

qint64 NetworkPort::bytesAvailable() const
{
    return received.size() + QIODevice::bytesAvailable();
}

qint64 NetworkPort::bytesToWrite() const
{
    return socket->bytesToWrite();
}

// Takes from the front of received and leaves the rest for the next call; with nothing buffered it
// returns 0, not an error.
qint64 NetworkPort::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, received.size());
    std::memcpy(data, received.constData(), size_t(count));
    received.remove(0, int(count));
    return count;
}

qint64 NetworkPort::writeData(const char *data, qint64 size)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        setErrorString(QStringLiteral("not connected"));
        return -1;
    }
    const QByteArray bytes = QByteArray::fromRawData(data, int(size));
    const QByteArray wire = address.kind == NetworkPortName::Rfc2217 ? TelnetStream::escape(bytes) : bytes;
    if (socket->write(wire) != wire.size())
        return -1;
    socket->flush();
    if (!lastWrite.isValid() || lastWrite.elapsed() > SettleMs)
        writtenSinceQuiet = 0;
    writtenSinceQuiet += size;
    lastWrite.start();
    return size;
}

// Linux leaves quick acknowledgement after a while and would then hold the
// acknowledgement of what the server sent for ~40 ms; a server that waits for
// it before sending more (Nagle's rule: a module's second answer) stalls as
// long. Set again after each read.
void NetworkPort::quickAck()
{
    const int fd = int(socket->socketDescriptor());
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void NetworkPort::socketReadyRead()
{
    const QByteArray bytes = socket->readAll();
    quickAck();
    if (bytes.isEmpty())
        return;
    heartbeat->heard();
    if (answerSilence->isActive())
        answerSilence->start();
    QByteArray data;
    if (address.kind == NetworkPortName::Rfc2217) {
        QVector<TelnetStream::Command> commands;
        data = telnet.take(bytes, &commands);
        for (const TelnetStream::Command &command : commands) {
            negotiation.answer(command);
            // An option's answer goes out at once; a notice needs none.
            if (command.verb != TelnetStream::SB && socket->state() == QAbstractSocket::ConnectedState)
                socket->flush();
        }
        // Started by the subnegotiation's first byte, not put off by later ones.
        if (!telnet.inSubnegotiation())
            subnegotiationLimit->stop();
        else if (!subnegotiationLimit->isActive())
            subnegotiationLimit->start();
        if (telnet.broken()) {
            // What came before the break is still the device's.
            received.append(data);
            if (isOpen() && !data.isEmpty())
                emit readyRead();
            giveUp(text("与 %1 的连接已断开：服务器违反了 telnet 协议（子协商超过 %2 字节仍未结束）")
                           .arg(address.endpoint())
                           .arg(TelnetStream::EndlessSubnegotiation));
            return;
        }
    } else {
        data = bytes;
    }
    if (data.isEmpty())
        return;
    received.append(data);
    if (isOpen() && !rawHeard && address.kind == NetworkPortName::RawTcp && !address.tls && looksLikeTls(received)) {
        giveUp(text("%1 是 TLS 端口：请写作 tls://%1").arg(address.endpoint()));
        return;
    }
    if (isOpen() && rawVerdictPending()) {
        const QString refusal = rawRefusal();
        if (!refusal.isEmpty()) {
            giveUp(refusal);
            return;
        }
        // A banner cut short waits for its end.
        if (QByteArray(InUseBanner).startsWith(received))
            return;
    }
    rawHeard = true;
    if (isOpen())
        emit readyRead();
}

void NetworkPort::socketGone()
{
    heartbeat->stop();
    answerSilence->stop();
    subnegotiationLimit->stop();
    if (!isOpen())
        return;
    const bool refused = rawVerdictPending();
    // What arrived before the end is still the device's.
    if (socket->bytesAvailable() > 0)
        socketReadyRead();
    if (!isOpen())
        return;
    // A TLS server ends a clear client at its first bytes without a word.
    const bool endedAtFirstBytes = address.kind == NetworkPortName::RawTcp && !address.tls && !rawHeard
        && lastWrite.isValid() && received.isEmpty();
    const QString reason = endedAtFirstBytes
        ? text("%1 在收到我们的第一批字节时一言不发地关闭了连接：它可能是 TLS 端口（请写作 tls://%1），或拒绝了这个客户端").arg(address.endpoint())
        : refused || !tlsError.isEmpty() ? closedAtOnce()
        : socket->error() == QAbstractSocket::RemoteHostClosedError
            || socket->error() == QAbstractSocket::UnknownSocketError
        ? text("与 %1 的连接已断开：服务器关闭了连接").arg(address.endpoint())
        : text("与 %1 的连接已断开：%2").arg(address.endpoint(), socket->errorString());
    QIODevice::close();
    socket->abort();
    received.clear();
    emit wentAway(reason);
}

void NetworkPort::send(const QByteArray &bytes)
{
    // A server that closed while its commands were being answered gets no more.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->write(bytes);
}
