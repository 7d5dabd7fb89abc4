#pragma once

#include "cancellabledeadline.h"
#include "hostlookup.h"
#include "portname.h"
#include "rfc2217negotiation.h"
#include "telnetstream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QList>
#include <QSslError>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class LinkHeartbeat;
class QSslSocket;
class QTcpSocket;
class QTimer;

// A serial port shared over the network by a server such as ser2net, as a
// sequential QIODevice: "tcp://HOST:PORT" passes raw bytes, and
// "rfc2217://HOST:PORT" speaks telnet and sets the far device's baud rate,
// 8 data bits, no parity, 1 stop bit and no flow control (RFC 2217) before
// open() returns; "tls://" and "rfc2217s://" are the same inside TLS, the
// server proven as TlsSettings::current() says. Lives in one thread; open() blocks that thread, but for
// OpenTimeoutMs at most, name lookup, connection, negotiation and the retries
// of a port in use together, and it can be cancelled from another thread.
class NetworkPort : public QIODevice
{
    Q_OBJECT
public:
    // The whole open, whatever it waits for.
    static constexpr int OpenTimeoutMs = 8000;
    // From the first connection attempt to the connection.
    static constexpr int ConnectTimeoutMs = 5000;
    // From the connection to the confirmed baud rate (RFC 2217).
    static constexpr int SettingsTimeoutMs = 3000;
    // From the connection to the end of the TLS handshake.
    static constexpr int HandshakeTimeoutMs = 3000;
    // A server whose certificate chain is longer than this is refused.
    static constexpr int MaxChainDepth = 10;
    // A raw server that holds its device for another client says so or
    // closes the connection at once. The open waits for that a few round
    // trips of the connection, at least VerdictMinMs; a refusal that comes
    // later, within InUseGraceMs of the connection, ends the link with the
    // same message.
    static constexpr int InUseGraceMs = 200;
    static constexpr int VerdictMinMs = 25;
    // ser2net's word for a port held by another client.
    static constexpr const char *InUseBanner = "Port already in use";
    // How long a port found in use is tried again before that is the answer.
    static constexpr int InUseRetryMs = 1000;
    // How long a close waits for what was written to reach the server (and,
    // over RFC 2217, for the server's answer to a question sent after it).
    static constexpr int DrainMs = 2000;
    // After the last write, what the server is given to pass it on to its
    // device before the connection ends (on top of the bytes' time on the
    // line).
    static constexpr int SettleMs = 100;
    // A subnegotiation still open after this long breaks the link, as one
    // past TelnetStream::EndlessSubnegotiation bytes does: a server that
    // sends a few bytes of one and stops would swallow the module's answers
    // without a word.
    static constexpr int EndlessSubnegotiationMs = 2000;

    explicit NetworkPort(QObject *parent = nullptr);
    ~NetworkPort() override;

    // Once open, a silent link is found within 10 s: TCP keepalive on every
    // link, and on an RFC 2217 link a heartbeat (LinkHeartbeat) whose
    // question a server that stopped working leaves unanswered; either ends
    // in wentAway(). close() drains first (DrainMs).
    // false with a message naming the failure: a malformed name, host not
    // found or the lookup unanswered, connection refused or unanswered, the
    // port in use by another client, no RFC 2217 server, the baud rate
    // refused or not confirmed in time, or cancelled. cancel, when given, is
    // looked at every CancellableDeadline::SliceMs; once it is set, open()
    // returns within about that time.
    bool open(const QString &name, qint32 baudRate, QString *error, const std::atomic<bool> *cancel = nullptr);
    void close() override;
    // While set, the far end must answer (the boot loader during a transfer):
    // on a raw TCP link, where no heartbeat can ask the server, nothing heard
    // for AnswerSilenceMs is the link gone. A silent module and a server
    // that hung look the same there. An RFC 2217 link has its heartbeat.
    static constexpr int AnswerSilenceMs = 7000;
    void setAnswersExpected(bool expected);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    // The SHA-256 fingerprint of the TLS server's certificate ("AB:CD:..."),
    // empty on a clear link.
    QString serverFingerprint() const { return fingerprint; }

signals:
    // The connection ended while open; the port has been closed. Bytes that
    // came before the end were announced with readyRead first.
    void wentAway(const QString &reason);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool lookUp(const CancellableDeadline &deadline, std::vector<SocketAddress> *addresses, QString *error);
    bool tryOpen(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline, QString *error);
    bool connectToServer(const std::vector<SocketAddress> &addresses, const CancellableDeadline &deadline,
                         QString *error);
    void wireSocket();
    void renewSocket();
    bool startTls(const CancellableDeadline &deadline, QString *error);
    QString handshakeFailure(const CancellableDeadline &deadline);
    bool serverPinned(QString *error);
    QString certificateProblem(const QList<QSslError> &errors) const;
    QString tlsRefusal() const;
    bool keptAfterGrace(const CancellableDeadline &grace, QString *error);
    int verdictWaitMs() const;
    QString rawRefusal();
    bool rawVerdictPending() const;
    void quickAck();
    bool negotiate(const CancellableDeadline &deadline, QString *error);
    bool waitFor(const std::function<bool()> &done, const CancellableDeadline &deadline);
    QString closedAtOnce();
    void socketReadyRead();
    void socketGone();
    void goneSilent();
    void answersMissing();
    void subnegotiationEndless();
    void giveUp(const QString &reason);
    void keepAlive();
    void drain();
    void askBaudRate();
    void send(const QByteArray &bytes);

    // The connection; on a TLS link the same socket as tls, which is null
    // on a clear one.
    QTcpSocket *socket;
    QSslSocket *tls = nullptr;
    LinkHeartbeat *heartbeat;
    QTimer *answerSilence;
    QTimer *subnegotiationLimit;
    QElapsedTimer lastWrite;
    QElapsedTimer connectedAt;
    // A raw link has handed on bytes of the device's.
    bool rawHeard = false;
    qint64 writtenSinceQuiet = 0;
    NetworkPortName address;
    // The TLS layer's own failure (an alert, a broken record), for the
    // message when the link ends.
    QString tlsError;
    // tlsError is our judgement of the server's certificate.
    bool certificateRefused = false;
    QString fingerprint;
    TelnetStream telnet;
    QByteArray received;
    Rfc2217Negotiation negotiation;
    // The last try found the port held by another client.
    bool inUse = false;
    qint32 wantedBaud = 0;
};
