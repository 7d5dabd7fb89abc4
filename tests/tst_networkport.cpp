// Network ports: the names, the telnet layer, the RFC 2217 client against
// ser2net with a pseudo-terminal as its device, and against scripted servers
// that misbehave.
#include "net/networkport.h"
#include "net/portname.h"
#include "net/telnetstream.h"

#include "cliprocess.h"
#include "ptypair.h"
#include "translation.h"
#include "fullbacklog.h"
#include "ser2netprocess.h"
#include "threadedserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {
// Takes ints because a braced list holding 255 would not narrow to char. Each value from 0 to 255
// keeps its bit pattern, so 255 becomes the byte FF whether or not char is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Holds 0 to 255 in order, with FF last. Sent through a link, it covers the telnet escape byte as
// well as control characters that a terminal or flow control could swallow.
QByteArray allByteValues()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(char(i));
    return out;
}

// Reads from port until count bytes came or timeoutMs passed.
QByteArray readAtLeast(QIODevice &port, int count, int timeoutMs)
{
    // May return more than count bytes, since readAll() takes whatever is there, or fewer after
    // the time limit. Callers compare the whole result, so surplus bytes fail a test just as
    // missing ones do.
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < timeoutMs) {
        got += port.readAll();
        // qWait() runs the event loop while it waits. The port lives in this thread, so a plain
        // sleep would hold up the socket events that bring its data.
        if (got.size() < count)
            QTest::qWait(5);
    }
    return got;
}

speed_t deviceSpeed(int fd)
{
    // Zeroed first, then filled from the terminal. A failed tcgetattr gives 0, which equals
    // neither B9600 nor B115200, so the comparisons in the tests fail instead of passing by
    // accident.
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return speed_t(0);
    return cfgetospeed(&tio);
}

// A server in a thread of its own (NetworkPort::open blocks its own), played
// from a script: what it sends on connection and in answer to each chunk it
// receives. Records every byte it was sent.
class ScriptedServer : public ThreadedServer
{
public:
    // One value is chosen per server and stays for its life. accept() plays the opening move of
    // the script and answer() the later ones. The data tables carry the value as an int and the
    // test casts it back.
    enum Behaviour {
        SilentAfterComPort,  // agrees to COM-PORT-OPTION, never answers the baud rate
        EndlessNegotiation,  // flips options for ever, in answer to everything
        GarbageTelnet,       // broken commands and subnegotiations, no answers
        HalfClose,           // agrees, then shuts its sending side
        CloseAtOnce,         // closes as soon as it accepts
        InUseBanner,         // ser2net's refusal text, then closes
        LateInUseBanner,     // a raw port whose refusal comes 80 ms after the connection, then closes
        LateClose,           // a raw port that closes 80 ms after the connection
        LateTelnetGreeting,  // a telnet port whose greeting comes 80 ms after the connection
        WrongBaud,           // confirms 4800 whatever is asked
        SilentRaw,           // a raw port: says nothing
        DataFirst,           // a raw port with a talking device
        FreezesWhileRanging, // a working port; five answers to continuous ranging, then it neither
                             // reads nor writes, and keeps the connection
        StuckSubnegotiation, // a working port; its first answer to continuous ranging is followed by
                             // the start of a subnegotiation that never ends, then more answers
    };

    explicit ScriptedServer(Behaviour behaviour) : behaviour(behaviour) {}
    // stop() has to be called here and not left to the base class: by the time a base destructor
    // runs, mutex, got and telnet are already destroyed, and a chunk handled by the server's
    // thread would still use them.
    ~ScriptedServer() override { stop(); }

    QString name(const QString &scheme = QStringLiteral("rfc2217")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
    }
    // Called from the test's thread while answer() may be appending in the server's, hence the
    // lock. The caller gets a copy, which later chunks do not change.
    QByteArray received()
    {
        QMutexLocker lock(&mutex);
        return got;
    }

private:
    void accept(QTcpSocket *socket) override
    {
        // The server becomes the owner of the socket. Timers created below have the socket as
        // parent or context in turn, so they end with the connection and cannot fire on a deleted
        // socket.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        // DO COM-PORT-OPTION is the greeting that marks a telnet port able to take RFC 2217
        // commands. The behaviours that send it get the client past the negotiation, so that it
        // fails, if at all, at a later step.
        const QByteArray doComPort = TelnetStream::option(TelnetStream::DO, TelnetStream::ComPort);
        switch (behaviour) {
        case SilentAfterComPort:
        case WrongBaud:
        case FreezesWhileRanging:
        case StuckSubnegotiation:
            socket->write(doComPort);
            break;
        case EndlessNegotiation: {
            // Flips come every 5 ms on their own, and answer() adds one for each chunk received.
            // The client therefore cannot end the exchange by staying silent.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write(flip()); });
            timer->start(5);
            break;
        }
        case GarbageTelnet:
            // Three kinds of damage in one write: a finished baud rate answer with 200 surplus
            // bytes, then one for 9600 (0x2580) cut by FF 11 where FF F0 should end it, then an
            // unknown command, a go-ahead and a WILL whose option byte never comes.
            socket->write(bytes({255, 250, 44, 101, 0, 0}) + QByteArray(200, char(7)) + bytes({255, 240})
                          + bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 17}) + bytes({255, 1, 255, 249, 255, 251}));
            break;
        case HalfClose:
            socket->write(doComPort);
            // write() only fills Qt's buffer. Without the flush, the shutdown on the bare
            // descriptor would close the sending side before the greeting had left, and the client
            // would see a plain close instead of an agreement followed by one.
            socket->flush();
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            break;
        case CloseAtOnce:
            socket->close();
            break;
        case InUseBanner:
            socket->write(doComPort + "Port already in use\r\n");
            // disconnectFromHost() first sends what is still buffered and closes afterwards, so
            // the banner reaches the client ahead of the end of the connection.
            socket->disconnectFromHost();
            break;
        case LateInUseBanner:
        case LateClose:
        case LateTelnetGreeting: {
            // The three late cases share one timer. The delay lets a raw open succeed before the
            // server's word arrives, which is what lateRefusalEndsTheLink depends on. With the
            // socket as context, nothing fires if the client left earlier.
            const Behaviour late = behaviour;
            QTimer::singleShot(80, socket, [socket, late] {
                if (late == LateTelnetGreeting) {
                    socket->write(TelnetStream::option(TelnetStream::DO, TelnetStream::ComPort));
                    return;
                }
                if (late == LateInUseBanner)
                    socket->write("Port already in use\r\n");
                socket->disconnectFromHost();
            });
            break;
        }
        case SilentRaw:
            break;
        case DataFirst:
            // Device bytes without any FF, so a telnet parser hands them on as data and finds no
            // command in them.
            socket->write(bytes({0x55, 0x81, 0x2c, 0x01, 0x19, 0xec}));
            break;
        }
    }

    void answer(QTcpSocket *socket)
    {
        // Runs for each arrival of bytes, and a chunk need not match one write of the client. It
        // is recorded before any reply, so whatever provoked a reply is already in received().
        const QByteArray chunk = socket->readAll();
        {
            QMutexLocker lock(&mutex);
            got += chunk;
        }
        if (behaviour == EndlessNegotiation)
            socket->write(flip());
        // FF FA 2C 01 starts a COM-PORT subnegotiation with command 1, the request to set the baud
        // rate. The reply carries 101, which is the command plus 100, and 00 00 12 C0, which is
        // 4800.
        if (behaviour == WrongBaud && chunk.contains(bytes({255, 250, 44, 1})))
            socket->write(TelnetStream::subnegotiation(TelnetStream::ComPort, bytes({101, 0, 0, 0x12, 0xc0})));
        if (behaviour == FreezesWhileRanging || behaviour == StuckSubnegotiation)
            workThenFreeze(socket, chunk);
    }

    // Plays a working RFC 2217 port with a ranging module behind it. Requests are confirmed as
    // asked, then the start command sets off a timer that sends answers until the chosen fault
    // sets in.
    void workThenFreeze(QTcpSocket *socket, const QByteArray &chunk)
    {
        QVector<TelnetStream::Command> commands;
        // The parser is a member, so a command cut between two chunks is still put together. Its
        // state belongs to one byte stream, which is why such a server serves a single connection.
        const QByteArray data = telnet.take(chunk, &commands);
        for (const TelnetStream::Command &command : qAsConst(commands)) {
            // Options such as WILL or DO, subnegotiations of other options and empty payloads get
            // no reply. The last check also keeps payload.at(0) below within range.
            if (command.verb != TelnetStream::SB || command.option != TelnetStream::ComPort || command.payload.isEmpty())
                continue;
            // The payload is a command byte followed by its value. Confirming means sending the
            // value back under command + 100, so 1 with 00 00 25 80 is answered by 101 with the
            // same four bytes.
            QByteArray value = command.payload.mid(1);
            // Four zero bytes ask for the current rate instead of setting one, so echoing them
            // would report a rate of 0. 00 01 C2 00 is 115200, the rate the tests open the port
            // with.
            if (command.payload.at(0) == 1 && value == QByteArray(4, '\0'))
                value = bytes({0, 1, 0xc2, 0}); // asked for the rate: 115200
            socket->write(TelnetStream::subnegotiation(TelnetStream::ComPort, char(command.payload.at(0) + 100) + value));
        }
        // Looks for the start command in the data left after the telnet layer, not in the raw
        // chunk, so bytes inside a subnegotiation cannot trigger it.
        if (!data.contains(bytes({0x55, 0x04, 0x01, 0x00, 0x50})))
            return;
        // Owned by the socket and used as its own handle inside the lambda, which needs it to stop
        // the timer at the freeze.
        auto *answers = new QTimer(socket);
        connect(answers, &QTimer::timeout, socket, [this, socket, answers] {
            // Goes out before the fault is played, so the first answer arrives whole in both
            // behaviours. It contains no FF and needs no escaping.
            socket->write(bytes({0x55, 0x85, 0x2c, 0x01, 0x19, 0xe4}));
            if (behaviour == StuckSubnegotiation) {
                // NOTIFY-LINESTATE begun, never ended: the answers after it
                // are swallowed by it.
                if (++answered == 1)
                    socket->write(bytes({255, 250, 44, 106, 0}));
                // The timer keeps running here on purpose. Six bytes every 200 ms are 30 bytes a
                // second, and as none of them is FF they can never end the open subnegotiation.
                return;
            }
            // The first four ticks return here and the fifth goes on to freeze, so exactly five
            // answers are sent, about one second after the start command.
            if (++answered < 5)
                return;
            answers->stop();
            // Frozen: nothing read, nothing written, the connection kept.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            // Started last, as the zero point from which the test measures how long the client
            // takes to notice.
            frozen.start();
        });
        // The interval leaves the client time to read each answer and puts the freeze well after
        // the open has finished.
        answers->start(200);
    }

    // Six options of three bytes, 18 bytes a flip. Binary is asked for and withdrawn at once, and
    // option 24 offered and withdrawn, so the state never settles for a client that answers each
    // change.
    static QByteArray flip()
    {
        return TelnetStream::option(TelnetStream::DO, TelnetStream::Binary)
            + TelnetStream::option(TelnetStream::DONT, TelnetStream::Binary)
            + TelnetStream::option(TelnetStream::WILL, 24) + TelnetStream::option(TelnetStream::WONT, 24)
            + TelnetStream::option(TelnetStream::DO, TelnetStream::ComPort)
            + TelnetStream::option(TelnetStream::DONT, 31);
    }

    Behaviour behaviour;
    QMutex mutex;
    // Written in the server's thread and read in the test's, under mutex. It holds the wire bytes,
    // telnet commands included. dataIn() separates the device's share.
    QByteArray got;
    TelnetStream telnet;
    int answered = 0;

public:
    // Stays invalid until the server freezes. The test uses isValid() to tell a client that ended
    // before the freeze from one that noticed it.
    QElapsedTimer frozen;
};

// How an open in network-open-probe ended.
struct ProbeOutcome
{
    // False means the other results say nothing about the open, and failure holds the cause.
    bool ran = false;
    QString failure;  // why the probe could not run, when it did not
    // Starts as true so that a probe which omits this line fails the test's check that the open
    // did not succeed.
    bool opened = true;
    qint64 elapsedMs = -1;
    qint64 afterCancelMs = -1;  // -1: the open ended before the cancel
    QString reason;
    qint64 lifetimeMs = -1;  // the probe process, start to exit
};

ProbeOutcome runProbe(const QStringList &wrapper, const QStringList &arguments)
{
    // Runs the open in a process of its own, which a private network and mount namespace can be
    // wrapped around without touching the test's own process, and reads the result from the "key:
    // value" lines it prints.
    ProbeOutcome outcome;
    QProcess probe;
    QStringList command = wrapper;
    command << QStringLiteral(NETWORK_OPEN_PROBE_EXE) << arguments;
    QElapsedTimer lifetime;
    lifetime.start();
    // The first word is the program and the rest its arguments. With an empty wrapper that is the
    // probe itself; with {unshare, -mn} it is unshare, and the probe's path follows as an
    // argument. The list is passed by reference, so it is seen with the first word already taken
    // off.
    probe.start(command.takeFirst(), command);
    // Far beyond the open's limit, short of the silent resolver's 30 s: a
    // probe whose exit waits for its lookup thread shows here.
    if (!probe.waitForFinished(NetworkPort::OpenTimeoutMs + 12000)) {
        probe.kill();
        probe.waitForFinished();
        // openEndsInTimeAndOnCancel looks for the words "did not end" in this text to tell a hang,
        // which must fail, from a setup that is not possible here, which is skipped. Change both
        // together.
        outcome.failure = QStringLiteral("the probe did not end: ") + QString::fromLocal8Bit(probe.readAllStandardOutput());
        return outcome;
    }
    outcome.lifetimeMs = lifetime.elapsed();
    // A crash or a non-zero exit means that the probe could not do its work. Its error output
    // becomes the reason shown with the skip or the failure.
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        outcome.failure = QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        return outcome;
    }
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QStringLiteral(": "), 0, 0);
        // Takes everything after the first separator, not just the second field. A reason such as
        // "connection refused: no server listens on ..." contains ": " itself and would otherwise
        // be cut.
        const QString value = line.section(QStringLiteral(": "), 1);
        if (key == QLatin1String("opened"))
            outcome.opened = value == QLatin1String("yes");
        else if (key == QLatin1String("elapsed"))
            outcome.elapsedMs = value.toLongLong();
        else if (key == QLatin1String("after-cancel"))
            outcome.afterCancelMs = value == QLatin1String("none") ? -1 : value.toLongLong();
        else if (key == QLatin1String("reason"))
            outcome.reason = value;
    }
    // The elapsed time is the proof that the probe reported. Without that line the value is still
    // -1 and the outcome counts as not run.
    outcome.ran = outcome.elapsedMs >= 0;
    if (!outcome.ran)
        outcome.failure = QStringLiteral("the probe said nothing");
    return outcome;
}

// "unshare" with the options that give a child process a network and mount
// namespace of its own here (as root, or as a user mapped to root), or
// nothing when neither works.
QStringList privateNamespaces()
{
    // Each form is tried by running "true" under it, since whether namespaces are permitted
    // depends on the user and the kernel's settings. The plain form comes first and -r, which maps
    // the user to root, is the fallback.
    for (const QString &options : {QStringLiteral("-mn"), QStringLiteral("-rmn")}) {
        QProcess unshare;
        unshare.start(QStringLiteral("unshare"), {options, QStringLiteral("true")});
        if (unshare.waitForFinished(5000) && unshare.exitStatus() == QProcess::NormalExit && unshare.exitCode() == 0)
            return {QStringLiteral("unshare"), options};
    }
    return {};
}

// Looks the text up in the window's translation context, so an expected message follows the
// translation file. It needs the translator installed by initTestCase; without it translate()
// returns the source text unchanged.
QString windowText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// The device's bytes among what a client sent to a telnet server.
QByteArray dataIn(const QByteArray &wire)
{
    // A fresh parser for the complete recording. Commands are dropped, and what is left would have
    // been written to the device by a telnet server.
    TelnetStream stream;
    QVector<TelnetStream::Command> commands;
    return stream.take(wire, &commands);
}
} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and calls a test once
// per row of its _data partner. The early tests check the name parser and the telnet layer alone;
// the later ones open a NetworkPort against scripted servers, real ser2net and pyserial servers
// and, at the end, through the command line program.
class TestNetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void names_data();
    void names();
    void localNamesAreNotNetworkNames();
    void telnetLayer_data();
    void telnetLayer();
    void endlessSubnegotiationBreaksTheStream();
    void stuckSubnegotiationBreaksTheLink();
    void telnetEscapesBothWays();
    void misbehavingServer_data();
    void misbehavingServer();
    void unreachable_data();
    void unreachable();
    void openEndsInTimeAndOnCancel_data();
    void openEndsInTimeAndOnCancel();
    void ser2netCarriesEveryByte_data();
    void ser2netCarriesEveryByte();
    void baudRateReachesTheDevice();
    void lateRefusalEndsTheLink_data();
    void lateRefusalEndsTheLink();
    void ser2netPortInUse_data();
    void ser2netPortInUse();
    void pyserialServerBusy();
    void ser2netStoppedWhileOpen();
    void frozenServerIsGoneWithinTenSeconds();

private:
    // A member because an installed translator has to stay alive for as long as messages are
    // translated. A local in initTestCase would be gone before the first test.
    QTranslator english;
};

void TestNetworkPort::initTestCase()
{
    // The messages are the window's, in English as the window shows them.
    QVERIFY(Translation::load(english));
    QCoreApplication::installTranslator(&english);
}

void TestNetworkPort::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("rfc2217 ipv4") << "rfc2217://127.0.0.1:2000" << true << "127.0.0.1" << 2000 << "";
    QTest::newRow("tcp name") << "tcp://station-3.lab:4001" << true << "station-3.lab" << 4001 << "";
    // The brackets belong to the notation only: the host comes out as ::1, in the form a socket
    // address takes.
    QTest::newRow("ipv6 in brackets") << "rfc2217://[::1]:3000" << true << "::1" << 3000 << "";
    QTest::newRow("scheme in capitals") << "TCP://host:1" << true << "host" << 1 << "";
    QTest::newRow("highest port") << "tcp://host:65535" << true << "host" << 65535 << "";
    QTest::newRow("no host") << "rfc2217://" << false << "" << 0 << "no host and port";
    QTest::newRow("no port") << "tcp://host" << false << "" << 0 << "no TCP port";
    QTest::newRow("port too large") << "tcp://host:99999" << false << "" << 0 << "from 1 to 65535";
    QTest::newRow("port zero") << "tcp://host:0" << false << "" << 0 << "from 1 to 65535";
    QTest::newRow("port not a number") << "tcp://host:http" << false << "" << 0 << "from 1 to 65535";
    QTest::newRow("empty port") << "tcp://host:" << false << "" << 0 << "no TCP port";
    QTest::newRow("unclosed bracket") << "rfc2217://[::1" << false << "" << 0 << "no closing ']'";
    QTest::newRow("ipv6 without brackets") << "tcp://::1:80" << false << "" << 0 << "in brackets";
    QTest::newRow("not ipv6 in brackets") << "tcp://[host]:80" << false << "" << 0 << "not an IPv6 address";
    QTest::newRow("empty host") << "tcp://:80" << false << "" << 0 << "no host: write";
    // Everything after the colon counts as the port, so "80/x" is reported as a bad number and not
    // as an unexpected path.
    QTest::newRow("path after port") << "tcp://host:80/x" << false << "" << 0 << "from 1 to 65535";
    QTest::newRow("blank in host") << "tcp://my host:80" << false << "" << 0 << "not a host name";
}

void TestNetworkPort::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // Checked for the malformed rows too: the scheme alone makes a name a network name. A typing
    // error after it is thus reported as such and the name is not tried as a local device.
    QVERIFY(NetworkPortName::isNetworkName(name));
    NetworkPortName parsed;
    QString error;
    QCOMPARE(NetworkPortName::parse(name, &parsed, &error), valid);
    if (valid) {
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(parsed.host, host);
        QCOMPARE(int(parsed.port), port);
        QVERIFY(error.isEmpty());
    } else {
        QFETCH(QString, message);
        QVERIFY2(error.contains(message), qPrintable(error));
        // Nothing is connected for a malformed name, and the message is all.
        NetworkPort port;
        QString openError;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!port.open(name, 115200, &openError));
        // open() has to pass the parser's message on unaltered, and the time limit below shows
        // that it did so without trying a lookup or a connection first.
        QCOMPARE(openError, error);
        QVERIFY(timer.elapsed() < 1000);
    }
}

void TestNetworkPort::localNamesAreNotNetworkNames()
{
    for (const QString &name : {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyS0"), QStringLiteral("COM3"),
                                QStringLiteral("/tmp/tcp://x"), QStringLiteral("rfc2217")})
        QVERIFY2(!NetworkPortName::isNetworkName(name), qPrintable(name));
}

void TestNetworkPort::telnetLayer_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("commands");

    QTest::newRow("plain") << bytes({1, 2, 3}) << bytes({1, 2, 3}) << 0;
    // FF FF on the wire stands for one data byte FF, so four bytes come out as three and no
    // command is counted.
    QTest::newRow("doubled ff") << bytes({0x55, 255, 255, 0x10}) << bytes({0x55, 255, 0x10}) << 0;
    QTest::newRow("option among data") << bytes({1, 255, 253, 44, 2}) << bytes({1, 2}) << 1;
    // The payload is 101, 0, 0, FF, FF: four FF on the wire are two in the value, and the fifth,
    // followed by F0, ends the subnegotiation. The 9 after it is data again.
    QTest::newRow("subnegotiation with doubled ff")
        << bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240, 9}) << bytes({9}) << 1;
    // These commands have two bytes and no option. They vanish from the data and are not reported,
    // whereas DO with its option byte counts as a command.
    QTest::newRow("nop and go-ahead") << bytes({1, 255, 241, 255, 249, 2}) << bytes({1, 2}) << 0;
    QTest::newRow("garbage after iac") << bytes({1, 255, 17, 2}) << bytes({1, 2}) << 0;
    // FF 11 inside a subnegotiation is neither a doubled FF nor an end. The whole of it is
    // dropped, and the next byte is already data.
    QTest::newRow("broken subnegotiation dropped") << bytes({255, 250, 44, 101, 1, 255, 17, 5}) << bytes({5}) << 0;
    // Ten bytes over the payload limit but properly ended: the parser gives up the content, still
    // finds the end and resumes with the 6.
    QByteArray longSub = bytes({255, 250, 44}) + QByteArray(TelnetStream::MaxPayload + 10, 'x') + bytes({255, 240, 6});
    QTest::newRow("overlong subnegotiation dropped") << longSub << bytes({6}) << 0;
    QTest::newRow("unfinished subnegotiation holds nothing back as data")
        << bytes({7, 255, 250, 44, 1, 2, 3}) << bytes({7}) << 0;
    // FF FD in the middle abandons the subnegotiation of option 99 and is itself taken as DO 0x41.
    // That is the one command counted, and 7 follows as data.
    QTest::newRow("command cuts a subnegotiation") << bytes({255, 250, 99, 1, 255, 253, 0x41, 7}) << bytes({7}) << 1;
    QTest::newRow("subnegotiation without option") << bytes({255, 250, 255, 240, 5}) << bytes({5}) << 0;
}

void TestNetworkPort::telnetLayer()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    QFETCH(int, commands);
    // Whole and byte by byte: a command cut anywhere is put together.
    TelnetStream whole;
    QVector<TelnetStream::Command> found;
    QCOMPARE(whole.take(wire, &found), data);
    QCOMPARE(found.size(), commands);
    TelnetStream pieces;
    QVector<TelnetStream::Command> foundInPieces;
    QByteArray dataInPieces;
    // The same parser is fed one byte at a time, so each command is split at each place where it
    // can be. Its state must survive between calls for both results to match.
    for (const char c : wire)
        dataInPieces += pieces.take(QByteArray(1, c), &foundInPieces);
    QCOMPARE(dataInPieces, data);
    QCOMPARE(foundInPieces.size(), commands);
}

void TestNetworkPort::endlessSubnegotiationBreaksTheStream()
{
    // Past the limit nothing more is handed on, and the stream says why.
    TelnetStream stream;
    QVector<TelnetStream::Command> commands;
    // The byte before the subnegotiation is delivered, and one that is merely unfinished does not
    // count as broken yet.
    QCOMPARE(stream.take(bytes({3, 255, 250, 44, 1}), &commands), bytes({3}));
    QVERIFY(!stream.broken());
    QCOMPARE(stream.take(QByteArray(TelnetStream::EndlessSubnegotiation, 'x'), &commands), QByteArray());
    QVERIFY(stream.broken());
    // Broken is final: even a proper end with data behind it yields nothing, because after such a
    // stream it is unknown which bytes belong to the device.
    QCOMPARE(stream.take(bytes({255, 240, 9, 9}), &commands), QByteArray());
    QVERIFY(commands.isEmpty());
    // A long but finished one is no break.
    TelnetStream fine;
    // Ten bytes short of the limit and then ended, so the stream stays usable and the 6 after it
    // arrives as data.
    const QByteArray longSub = bytes({255, 250, 44}) + QByteArray(TelnetStream::EndlessSubnegotiation - 10, 'x')
                             + bytes({255, 240, 6});
    QCOMPARE(fine.take(longSub, &commands), bytes({6}));
    QVERIFY(!fine.broken());
}

// A subnegotiation begun and never ended by a server that goes on sending
// is named broken after a time, long before its size would show it.
void TestNetworkPort::stuckSubnegotiationBreaksTheLink()
{
    ScriptedServer server(ScriptedServer::StuckSubnegotiation);
    NetworkPort port;
    QString error;
    QVERIFY2(port.open(server.name(), 115200, &error), qPrintable(error));
    QSignalSpy gone(&port, &NetworkPort::wentAway);
    QElapsedTimer clock;
    clock.start();
    // The scripted server starts its answers only when it finds this command among the device
    // bytes.
    QVERIFY(port.write(bytes({0x55, 0x04, 0x01, 0x00, 0x50})) == 5);
    // The answer before the subnegotiation is the module's.
    QCOMPARE(readAtLeast(port, 6, 5000), bytes({0x55, 0x85, 0x2c, 0x01, 0x19, 0xe4}));
    QVERIFY(gone.wait(10000));
    // wentAway carries the reason as its first argument. The text proves that the time limit ended
    // the link and not the size limit or a closed connection.
    QVERIFY2(gone.at(0).at(0).toString().contains(
                 QStringLiteral("breaks the telnet protocol (a subnegotiation still unfinished after 2 s)")),
             qPrintable(gone.at(0).at(0).toString()));
    // Well before its bytes (30 a second) would reach the size limit.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!port.isOpen());
}

void TestNetworkPort::telnetEscapesBothWays()
{
    const QByteArray all = allByteValues();
    const QByteArray escaped = TelnetStream::escape(all);
    // Of the 256 values only FF is doubled, which gives 257 bytes, and as FF is the last value the
    // pair stands at the end.
    QCOMPARE(escaped.size(), 257);
    QCOMPARE(escaped.right(2), bytes({255, 255}));
    TelnetStream stream;
    QVector<TelnetStream::Command> commands;
    QCOMPARE(stream.take(escaped, &commands), all);
    QVERIFY(commands.isEmpty());
    // A baud rate with an FF byte is doubled inside the subnegotiation too.
    QCOMPARE(TelnetStream::subnegotiation(44, bytes({1, 0, 0, 0, 255})), bytes({255, 250, 44, 1, 0, 0, 0, 255, 255, 255, 240}));
}

void TestNetworkPort::misbehavingServer_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("limitMs");

    // Servers that keep the connection but never satisfy the client may use up the settings limit,
    // with 2 s to spare. Most that close it have a flat 2 s instead, so waiting out the limit
    // after a close would fail.
    const int settings = NetworkPort::SettingsTimeoutMs + 2000;
    QTest::newRow("never answers the baud rate") << int(ScriptedServer::SilentAfterComPort) << "rfc2217"
                                                 << "did not confirm the baud rate 115200" << settings;
    QTest::newRow("endless negotiation") << int(ScriptedServer::EndlessNegotiation) << "rfc2217"
                                         << "within 3 s" << settings;
    QTest::newRow("garbage telnet commands") << int(ScriptedServer::GarbageTelnet) << "rfc2217"
                                             << "within 3 s" << settings;
    QTest::newRow("half-closed connection") << int(ScriptedServer::HalfClose) << "rfc2217"
                                            << "closed the connection" << settings;
    QTest::newRow("closes at once") << int(ScriptedServer::CloseAtOnce) << "rfc2217"
                                    << "in use by another client" << 2000;
    QTest::newRow("closes at once, raw") << int(ScriptedServer::CloseAtOnce) << "tcp"
                                         << "in use by another client" << 2000;
    QTest::newRow("in use banner") << int(ScriptedServer::InUseBanner) << "rfc2217"
                                   << "in use by another client (the server says: Port already in use)" << 2000;
    QTest::newRow("baud rate refused") << int(ScriptedServer::WrongBaud) << "rfc2217"
                                       << "refused the baud rate 115200 (it answered 4800)" << settings;
    QTest::newRow("raw port named as rfc2217") << int(ScriptedServer::SilentRaw) << "rfc2217"
                                               << "sent no telnet negotiation within 3 s: it is busy with another client" << settings;
    QTest::newRow("talking raw port named as rfc2217") << int(ScriptedServer::DataFirst) << "rfc2217"
                                                       << "sent data instead of a telnet negotiation" << settings;
}

void TestNetworkPort::misbehavingServer()
{
    QFETCH(int, behaviour);
    QFETCH(QString, scheme);
    QFETCH(QString, message);
    QFETCH(int, limitMs);
    ScriptedServer server{ScriptedServer::Behaviour(behaviour)};
    NetworkPort port;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // Each row has to end in a refused open. The limit, the message and the closed state are then
    // checked on the same attempt.
    QVERIFY(!port.open(server.name(scheme), 115200, &error));
    QVERIFY2(timer.elapsed() < limitMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!port.isOpen());
    // Whatever the server did, nothing but telnet reached the device.
    QTest::qWait(100);
    const QByteArray wire = server.received();
    QVERIFY2(dataIn(wire).isEmpty(), wire.toHex(' ').constData());
    // Endless flipping is answered a bounded number of times, not for ever.
    if (behaviour == ScriptedServer::EndlessNegotiation)
        QVERIFY2(wire.size() < 400, qPrintable(QString::number(wire.size())));
    // Against a raw port even telnet bytes would end up at the device, so here the wire itself
    // must be empty: the client waits for the server's greeting before it sends anything.
    if (behaviour == ScriptedServer::SilentRaw || behaviour == ScriptedServer::DataFirst)
        QCOMPARE(wire, QByteArray());
}

void TestNetworkPort::unreachable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The port number was free a moment ago, so nothing listens on it and the system refuses the
    // connection straight away.
    QTest::newRow("connection refused") << QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netProcess::freePort())
                                        << "connection refused";
    QTest::newRow("connection refused, raw") << QStringLiteral("tcp://127.0.0.1:%1").arg(Ser2netProcess::freePort())
                                             << "connection refused";
    // The .invalid domain is reserved and never resolves, so this row does not depend on which
    // names the local network knows.
    QTest::newRow("unknown host") << "rfc2217://no-such-station.invalid:2000" << "host not found: no-such-station.invalid";
}

void TestNetworkPort::unreachable()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    NetworkPort port;
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!port.open(name, 9600, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // Staying below the connect limit shows that the refusal or the failed lookup was reported as
    // it came, not found out by waiting.
    QVERIFY2(timer.elapsed() < NetworkPort::ConnectTimeoutMs, qPrintable(QString::number(timer.elapsed())));
}

namespace {
enum Situation { SilentServer, NothingListening, UnansweredConnect, UnansweredLookup };
}

void TestNetworkPort::openEndsInTimeAndOnCancel_data()
{
    QTest::addColumn<int>("situation");
    QTest::addColumn<int>("cancelAfterMs");
    QTest::addColumn<int>("waitsMs");  // how long the open waits when not cancelled

    // Each situation gets two rows, one left to run into its limit and one cancelled after 100 ms.
    // The third column is the constant that should end the uncancelled open, 0 where the answer is
    // immediate.
    for (const int cancelAfterMs : {-1, 100}) {
        const QByteArray cancelled = cancelAfterMs < 0 ? "" : ", cancelled after 100 ms";
        QTest::newRow("server accepts and stays silent" + cancelled)
            << int(SilentServer) << cancelAfterMs << NetworkPort::SettingsTimeoutMs;
        QTest::newRow("nothing listening" + cancelled) << int(NothingListening) << cancelAfterMs << 0;
        QTest::newRow("connection never answered" + cancelled)
            << int(UnansweredConnect) << cancelAfterMs << NetworkPort::ConnectTimeoutMs;
        QTest::newRow("name lookup never answered" + cancelled)
            << int(UnansweredLookup) << cancelAfterMs << NetworkPort::OpenTimeoutMs;
    }
}

void TestNetworkPort::openEndsInTimeAndOnCancel()
{
    QFETCH(int, situation);
    QFETCH(int, cancelAfterMs);
    QFETCH(int, waitsMs);

    // Declared outside the switch so that the server or the full backlog stays alive until the
    // probe has ended. Inside a case they would be gone before the probe connected.
    std::unique_ptr<ScriptedServer> silent;
    std::unique_ptr<FullBacklog> backlog;
    QStringList wrapper;
    QStringList arguments;
    QString name;
    QString reason;
    switch (Situation(situation)) {
    case SilentServer:
        silent = std::make_unique<ScriptedServer>(ScriptedServer::SilentRaw);
        name = silent->name();
        reason = QStringLiteral("the server sent no telnet negotiation within 3 s");
        break;
    case NothingListening: {
        const quint16 port = Ser2netProcess::freePort();
        name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
        reason = QStringLiteral("connection refused: no server listens on 127.0.0.1:%1").arg(port);
        break;
    }
    case UnansweredConnect:
        // Presumes a listener whose queue is already full, so that a further connection attempt
        // gets neither an acceptance nor a refusal. valid has to hold, or the row would test
        // something else.
        backlog = std::make_unique<FullBacklog>();
        QVERIFY(backlog->valid);
        name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(backlog->port);
        reason = QStringLiteral("no connection to 127.0.0.1:%1 within 5 s").arg(backlog->port);
        break;
    case UnansweredLookup:
        // The resolver that never answers is set up by the probe inside these namespaces, so the
        // machine's own name resolution stays as it is.
        wrapper = privateNamespaces();
        if (wrapper.isEmpty())
            QSKIP("neither 'unshare -mn' nor 'unshare -rmn' gives a private network and mount namespace here, "
                  "so no resolver that never answers can be set up");
        arguments << QStringLiteral("--silent-resolver");
        name = QStringLiteral("rfc2217://no-answer.test:2000");
        reason = windowText("%1 的名称解析在 %2 秒内没有得到回答")
                     .arg(QStringLiteral("no-answer.test")).arg(NetworkPort::OpenTimeoutMs / 1000);
        break;
    }
    // A refused connection (waitsMs 0) is over before the 100 ms are up, so its row keeps the
    // refusal as the expected reason although a cancel is requested. The other cancelled rows must
    // report the cancel instead.
    const bool cancels = cancelAfterMs >= 0 && waitsMs > 0;
    if (cancels)
        reason = windowText("已取消");
    if (cancelAfterMs >= 0)
        arguments << QStringLiteral("--cancel-after") << QString::number(cancelAfterMs);
    arguments << name;

    const ProbeOutcome outcome = runProbe(wrapper, arguments);
    // Only the lookup row may be skipped, and only when its setup failed with a stated cause. A
    // probe that hung falls through to the check below and fails, since that is what this test is
    // there to find.
    if (!outcome.ran && situation == UnansweredLookup && !outcome.failure.isEmpty()
        && !outcome.failure.contains(QLatin1String("did not end")))
        QSKIP(qPrintable(QStringLiteral("no resolver that never answers could be set up: ") + outcome.failure));
    QVERIFY2(outcome.ran, qPrintable(outcome.failure));
    QVERIFY(!outcome.opened);
    QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    const QString elapsed = QStringLiteral("%1 ms").arg(outcome.elapsedMs);
    if (cancels) {
        QVERIFY2(outcome.afterCancelMs >= 0, qPrintable(elapsed));
        QVERIFY2(outcome.afterCancelMs < 200, qPrintable(QStringLiteral("%1 ms after the cancel").arg(outcome.afterCancelMs)));
    } else {
        // The limit the reason names is kept: neither cut short nor overrun.
        QVERIFY2(outcome.elapsedMs >= waitsMs - 100, qPrintable(elapsed));
        QVERIFY2(outcome.elapsedMs < waitsMs + 1000, qPrintable(elapsed));
    }
    // Holds for cancelled rows as well: whatever the stage, the whole open stays within its
    // overall limit plus a second.
    QVERIFY2(outcome.elapsedMs < NetworkPort::OpenTimeoutMs + 1000, qPrintable(elapsed));
}

void TestNetworkPort::ser2netCarriesEveryByte_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("raw tcp") << false;
}

void TestNetworkPort::ser2netCarriesEveryByte()
{
    QFETCH(bool, rfc2217);
    PtyPair pty;
    QVERIFY(pty.isValid());
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(pty.devicePath()), qPrintable(ser2net.output()));
    NetworkPort port;
    QString error;
    QVERIFY2(port.open(rfc2217 ? ser2net.rfc2217Name() : ser2net.rawName(), 115200, &error), qPrintable(error));
    QVERIFY(port.isOpen());
    // Nothing reached the device with the opening: the negotiation is the server's.
    QCOMPARE(pty.readUntilQuiet(100, 1000), QByteArray());

    // Two rounds, so that FF also stands in the middle, directly before 00. Through telnet the 512
    // bytes take 514 on the wire, yet write() must report 512, the count before escaping.
    const QByteArray all = allByteValues() + allByteValues();
    QCOMPARE(port.write(all), qint64(all.size()));
    QCOMPARE(pty.read(all.size(), 5000), all);
    QVERIFY(pty.write(all));
    QCOMPARE(readAtLeast(port, all.size(), 5000), all);
}

void TestNetworkPort::baudRateReachesTheDevice()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(pty.devicePath(), QStringLiteral("115200n81")), qPrintable(ser2net.output()));
    {
        // Raw TCP leaves the device at the server's setting.
        NetworkPort raw;
        QString error;
        // Asks for 9600 while the server is set to 115200, so the device's speed shows which of
        // the two took effect. The check is repeated because a raw open gets no confirmation that
        // the device has been set up.
        QVERIFY2(raw.open(ser2net.rawName(), 9600, &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(deviceSpeed(pty.slave()), speed_t(B115200), 5000);
    }
    NetworkPort port;
    QString error;
    QVERIFY2(port.open(ser2net.rfc2217Name(), 9600, &error), qPrintable(error));
    // Read once, without retrying: an RFC 2217 open returns only after the server has confirmed
    // the rate, so the device must have it by now.
    QCOMPARE(deviceSpeed(pty.slave()), speed_t(B9600));
    termios tio {};
    QCOMPARE(tcgetattr(pty.slave(), &tio), 0);
    // Together these four checks stand for 8 data bits, no parity, one stop bit and no hardware
    // flow control. Other framing or flow control could alter or hold back binary data.
    QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
    QVERIFY(!(tio.c_cflag & PARENB));
    QVERIFY(!(tio.c_cflag & CSTOPB));
    QVERIFY(!(tio.c_cflag & CRTSCTS));
}

// A raw open does not wait long for the server's word: one that comes after
// it still ends the link, named for what it is, and none of it is the
// module's.
void TestNetworkPort::lateRefusalEndsTheLink_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("message");
    QTest::newRow("in use banner") << int(ScriptedServer::LateInUseBanner)
                                   << "in use by another client (the server says: Port already in use)";
    QTest::newRow("closed") << int(ScriptedServer::LateClose) << "in use by another client";
    QTest::newRow("telnet greeting") << int(ScriptedServer::LateTelnetGreeting)
                                     << "is a telnet (RFC 2217) port, not a raw TCP one";
}

void TestNetworkPort::lateRefusalEndsTheLink()
{
    QFETCH(int, behaviour);
    QFETCH(QString, message);
    ScriptedServer server{ScriptedServer::Behaviour(behaviour)};
    NetworkPort port;
    QString error;
    // The open itself must succeed, as the server says nothing for its first 80 ms. The refusal
    // arrives on a port that is already in use and can only be reported through wentAway.
    QVERIFY2(port.open(server.name("tcp"), 115200, &error), qPrintable(error));
    QSignalSpy gone(&port, &NetworkPort::wentAway);
    QSignalSpy ready(&port, &QIODevice::readyRead);
    QVERIFY(gone.wait(5000));
    QVERIFY2(gone.at(0).at(0).toString().contains(message), qPrintable(gone.at(0).at(0).toString()));
    // The banner and the greeting must not be announced as data, or the caller would try to read
    // them as an answer of the module.
    QCOMPARE(ready.count(), 0);
    QVERIFY(!port.isOpen());
}

void TestNetworkPort::ser2netPortInUse_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("raw tcp") << false;
}

void TestNetworkPort::ser2netPortInUse()
{
    QFETCH(bool, rfc2217);
    PtyPair pty;
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(pty.devicePath()), qPrintable(ser2net.output()));
    const QString name = rfc2217 ? ser2net.rfc2217Name() : ser2net.rawName();
    NetworkPort first;
    QString error;
    QVERIFY2(first.open(name, 115200, &error), qPrintable(error));
    NetworkPort second;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!second.open(name, 115200, &error));
    QVERIFY2(error.contains(QLatin1String("in use")), qPrintable(error));
    // The refusal must come from the server's banner or its close, sooner than the time a silent
    // server would be given.
    QVERIFY(timer.elapsed() < NetworkPort::SettingsTimeoutMs);
    // The holder is not disturbed, and the port is free again after it.
    QVERIFY(pty.write("abc"));
    QCOMPARE(readAtLeast(first, 3, 5000), QByteArray("abc"));
    first.close();
    // Retried because the server needs a moment to notice that the first client has closed. Each
    // try is a complete open().
    QTRY_VERIFY_WITH_TIMEOUT(second.open(name, 115200, &error), 5000);
}

// pyserial's own RFC 2217 server serves one client and leaves the next
// connection queued, unanswered, until the first has gone.
void TestNetworkPort::pyserialServerBusy()
{
    // Debian's python3-serial: its example server, for Debian's interpreter.
    const QString server = QStringLiteral("/usr/share/doc/python3-serial/examples/rfc2217_server.py");
    if (!QFile::exists(server))
        QSKIP("pyserial's example server is not installed (Debian package python3-serial)");
    const QString python = pythonWithPyserial();
    QVERIFY2(!python.isEmpty(), "pyserial's example server is installed, but no python3 imports pyserial");
    const quint16 tcpPort = Ser2netProcess::freePort();
    QProcess pyserial;
    pyserial.setProcessChannelMode(QProcess::MergedChannels);
    // On pyserial's loopback device: the server sets the modem lines of the
    // device it serves, which a pseudo-terminal refuses.
    pyserial.start(python, { server, QStringLiteral("-p"), QString::number(tcpPort), QStringLiteral("loop://") });
    QVERIFY(pyserial.waitForStarted());
    QByteArray said;
    // The condition reads new output on each try and adds it to what came before, so a line split
    // between two reads is still found. Only after that line does the server listen.
    QTRY_VERIFY2_WITH_TIMEOUT((said += pyserial.readAll()).contains("TCP/IP port"), said.constData(), 10000);
    const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(tcpPort);

    NetworkPort first;
    QString error;
    QVERIFY2(first.open(name, 115200, &error), qPrintable(error));
    NetworkPort second;
    // The system completes the TCP connection although the server has not accepted it, so the
    // client sees a silent port. It has to conclude from the missing negotiation that the port is
    // busy.
    QVERIFY(!second.open(name, 115200, &error));
    QVERIFY2(error.contains(QLatin1String("it is busy with another client")), qPrintable(error));
    // The holder is not disturbed, and the port is ours once it left.
    QCOMPARE(first.write("abc"), qint64(3));
    // The loopback device sends back what is written to it, so the holder reads its own three
    // bytes.
    QCOMPARE(readAtLeast(first, 3, 5000), QByteArray("abc"));
    first.close();
    // It takes the next connection once it let go of the first and of the
    // one given up above, which waited in its queue (that one ends in an
    // error of its own: the connection is gone when it greets it).
    const auto handledTwo = [&] {
        said += pyserial.readAll();
        return said.count("Disconnected") + said.count("ERROR") >= 2;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(handledTwo(), said.constData(), 20000);
    QVERIFY2(second.open(name, 115200, &error), qPrintable(error));
    second.close();
    pyserial.kill();
    pyserial.waitForFinished();
}

void TestNetworkPort::ser2netStoppedWhileOpen()
{
    PtyPair pty;
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.start(pty.devicePath()), qPrintable(ser2net.output()));
    NetworkPort port;
    QString error;
    QVERIFY2(port.open(ser2net.rfc2217Name(), 115200, &error), qPrintable(error));
    QSignalSpy gone(&port, &NetworkPort::wentAway);
    QSignalSpy ready(&port, &QIODevice::readyRead);
    QVERIFY(pty.write("last"));
    // Waiting for the last data to arrive first makes sure that the link works and that the loss
    // which follows comes from stopping the server.
    QVERIFY(ready.wait(5000));
    ser2net.stop();
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 5000);
    QVERIFY(!port.isOpen());
    QVERIFY2(gone.at(0).at(0).toString().contains(QLatin1String("was lost")), qPrintable(gone.at(0).at(0).toString()));
    // Qt warns about a write to a closed device. The expected text has to be announced before the
    // write, and the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (NetworkPort): device not open");
    QCOMPARE(port.write("x"), qint64(-1));
    // Back again: the same name opens.
    QVERIFY2(ser2net.start(pty.devicePath()), qPrintable(ser2net.output()));
    // The same object is used again, so the loss of the link must have left nothing behind that
    // prevents a new open().
    QVERIFY2(port.open(ser2net.rfc2217Name(), 115200, &error), qPrintable(error));
}

void TestNetworkPort::frozenServerIsGoneWithinTenSeconds()
{
    // A server that stops working without closing keeps its connection:
    // only an unanswered heartbeat shows it.
    ScriptedServer server(ScriptedServer::FreezesWhileRanging);
    QProcess cli;
    // Ranging is asked for 60 s, but the wait below ends after 40 s, so the program has to stop on
    // its own account. The server goes on working meanwhile because it has its own thread.
    cli.start(QStringLiteral(CORVANE_CLI_EXE), { "--port", server.name(), "range-continuous", "5", "--for", "60" });
    QVERIFY(cli.waitForStarted());
    QVERIFY(cli.waitForFinished(40000));
    // Taken before the output is read, so it covers just the time from the freeze to the end of
    // the program. -1 means the program ended without the server having frozen.
    const qint64 afterFreeze = server.frozen.isValid() ? server.frozen.elapsed() : -1;
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    QVERIFY2(afterFreeze >= 0, qPrintable(out + err));
    QCOMPARE(cli.exitCode(), 6);
    QVERIFY2(afterFreeze < 10000, qPrintable(QString::number(afterFreeze)));
    // All five answers sent before the freeze must be printed, and none twice: losing the server
    // does not cost data already received.
    QCOMPARE(out.count(QStringLiteral("answer 55 85 2C 01 19 E4")), 5);
    QVERIFY2(err.contains(QStringLiteral("%1 is gone: the server has not answered for 7 s")
                                  .arg(server.name().mid(10))), qPrintable(err));
}

// Supplies main() with the application object and event loop that the sockets and timers need. The
// moc file is included below because the class with Q_OBJECT is defined in this source and not in
// a header.
QTEST_MAIN(TestNetworkPort)
#include "tst_networkport.moc"
