// Terminal programs a technician has open on the module's device beside
// corvane. Those that take no lock (screen, plain pyserial) cannot be kept
// out by root's open and are named while they share the device; cu, which
// locks, is refused and named, and kept out while corvane holds the device.
// Whatever they did to the line, corvane leaves it as it found it.
#include "cliprocess.h"
#include "simprocess.h"
#include "translation.h"
#include "windowfixture.h"
#include "protocol/commandframes.h"
#include "serial/devicesharerwatch.h"
#include "session/modulesession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);

QString commOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

bool hasDeviceOpen(qint64 pid, dev_t rdev)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System)) {
        struct stat info {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &info) == 0 && S_ISCHR(info.st_mode)
                && info.st_rdev == rdev)
            return true;
    }
    return false;
}

dev_t deviceNumber(const QString &device)
{
    struct stat node {};
    return ::stat(QFile::encodeName(device).constData(), &node) == 0 ? node.st_rdev : dev_t(0);
}

// Whether pid still has any descriptor open (a zombie or a gone process
// has none).
bool holdsAnything(qint64 pid)
{
    return !QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// The interpreter the pyserial peer runs under, found once.
QString pyserialPython;

// A terminal program as an operator runs it, on a terminal of its own
// (script gives it one), or pyserial from a script.
struct Peer
{
    QTemporaryDir socketDir;
    QProcess process;
    QString program;

    Peer(const QString &kind, const QString &port)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        // screen's sockets in a folder of this peer's own: sessions left by
        // others (dead ones too) are no concern of this one.
        QFile::setPermissions(socketDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("SCREENDIR"), socketDir.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (kind == QLatin1String("pyserial")) {
            // Plain pyserial takes no lock; it holds the port without reading.
            program = QStringLiteral("python3");
            process.start(pyserialPython,
                          { QStringLiteral("-I"), QStringLiteral("-c"),
                            QStringLiteral("import serial, sys, time\n"
                                           "s = serial.Serial(sys.argv[1], 9600)\n"
                                           "print('open', flush=True)\n"
                                           "time.sleep(120)\n"),
                            port });
        } else if (kind == QLatin1String("socat")) {
            // socat reading the device, as a quick look at a line is taken;
            // once our open has set the line's VMIN to 0 a read may find
            // nothing rather than wait, which is no end of file for it.
            program = kind;
            process.start(QStringLiteral("socat"),
                          { QStringLiteral("-u"), QStringLiteral("OPEN:%1,raw,echo=0,ignoreeof").arg(port),
                            QStringLiteral("OPEN:/dev/null") });
        } else {
            program = kind;
            const QString line = kind == QLatin1String("cu") ? QStringLiteral("cu -l %1 -s 115200").arg(port)
                                                             : QStringLiteral("screen %1 9600").arg(port);
            process.start(QStringLiteral("script"), { QStringLiteral("-qfc"), line, QStringLiteral("/dev/null") });
        }
        process.waitForStarted();
    }
    ~Peer()
    {
        // Asked first, so that cu takes its lock file with it; minicom-like
        // stubbornness is then cut short. A paused one hears it once it goes on.
        const QList<qint64> all = family();
        for (qint64 pid : all) {
            ::kill(pid_t(pid), SIGTERM);
            ::kill(pid_t(pid), SIGCONT);
        }
        if (!process.waitForFinished(2000))
            for (qint64 pid : all)
                ::kill(pid_t(pid), SIGKILL);
        process.waitForFinished(2000);
        // screen's back end may outlive its front end: nothing of this peer
        // may still hold a terminal when the next test starts.
        for (int i = 0; i < 50 && std::any_of(all.begin(), all.end(), [](qint64 pid) { return holdsAnything(pid); }); ++i)
            QThread::msleep(100);
        // A cu ended this way may leave its lock file, which the next cu
        // would take as a live one.
        const QDir locks(QStringLiteral("/var/lock"));
        for (const QString &name : locks.entryList({ QStringLiteral("LCK..*") }, QDir::Files)) {
            QFile lock(locks.filePath(name));
            if (lock.open(QIODevice::ReadOnly) && all.contains(lock.read(64).trimmed().toLongLong()))
                lock.remove();
        }
        process.waitForFinished(5000);
    }
    // The process started and all below it.
    QList<qint64> family() const
    {
        QList<qint64> all;
        if (process.processId() > 0)
            all << process.processId();
        for (int i = 0; i < all.size(); ++i) {
            QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(all.at(i)));
            if (list.open(QIODevice::ReadOnly))
                for (const QByteArray &child : list.readAll().simplified().split(' '))
                    if (child.toLongLong() > 0)
                        all << child.toLongLong();
        }
        return all;
    }
    // The first of them that runs the program itself (and has device open,
    // when one is named: screen's front end does not).
    qint64 programPid(const QString &device = QString()) const
    {
        for (qint64 pid : family())
            if (commOf(pid) == program && (device.isEmpty() || hasDeviceOpen(pid, deviceNumber(device)))) {
                holders.insert(pid);
                return pid;
            }
        return 0;
    }
    // Stops (or lets go on) the processes that have device open: they hold
    // it and read nothing meanwhile.
    void pause(const QString &device, bool paused)
    {
        for (qint64 pid : family())
            if (hasDeviceOpen(pid, deviceNumber(device)))
                ::kill(pid_t(pid), paused ? SIGSTOP : SIGCONT);
    }
    // Every process of the program seen holding the device: a screen that
    // ended at once and was started again held it under another pid.
    mutable QSet<qint64> holders;
    QString output() { return seen += QString::fromLocal8Bit(process.readAll()).remove(QChar(0)); }
    // Waits until the program has device open. screen now and then ends at
    // once on a fresh pseudo-terminal ("[screen is terminating]"): it is
    // started again then, twice at most.
    bool waitUntilHolding(const QString &device)
    {
        for (int start = 0; start < 3; ++start) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 10000) {
                if (programPid(device) > 0)
                    return true;
                if (process.state() == QProcess::NotRunning)
                    break;
                QTest::qWait(50);
            }
            if (process.state() != QProcess::NotRunning || program != QLatin1String("screen"))
                return false;
            output();
            process.start(process.program(), process.arguments());
            process.waitForStarted();
        }
        return false;
    }
    QString seen;
};
} // namespace

class TstPortPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unlockedPeersAreNamed_data();
    void unlockedPeersAreNamed();
    void sharerThatComesIsSeenAtOnce();
    void sessionTellsSharersComingAndGoing();
    void windowNotesSharers();
    void cuHoldingIsRefused_data();
    void cuHoldingIsRefused();
    void cuKeptOutWhileWeHold_data();
    void cuKeptOutWhileWeHold();

private:
    bool startSim();

    QTranslator translator;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimProcess> sim;
    QString link;
};

void TstPortPeers::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    for (const char *program : { "screen", "cu", "script" })
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(),
                 qPrintable(QStringLiteral("%1 missing: run tools/deps.sh").arg(program)));
    pyserialPython = pythonWithPyserial();
    QVERIFY2(!pyserialPython.isEmpty(), "python3-serial missing: run tools/deps.sh");
}

void TstPortPeers::init()
{
    dir.reset(new QTemporaryDir);
    // cu runs as uucp: it must be able to reach the link and the device.
    QCOMPARE(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0);
    // A link name of this test's own: lock files go by its base name.
    link = dir->filePath(QStringLiteral("vantor-peers-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(startSim());
}

void TstPortPeers::cleanup()
{
    sim.reset();
    dir.reset();
}

bool TstPortPeers::startSim()
{
    sim.reset(new SimProcess);
    if (!sim->start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300", "--link", link }))
        return false;
    return ::chmod(QFile::encodeName(sim->devicePath()).constData(), 0666) == 0;
}

void TstPortPeers::unlockedPeersAreNamed_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("oursByLink");
    QTest::addColumn<bool>("peerFirst");
    QTest::addColumn<QString>("command"); // a 5 Hz run, a single command or a plan's step
    for (const char *peer : { "screen", "pyserial", "socat" })
        for (bool byLink : { false, true })
            for (bool first : { true, false })
                QTest::addRow("%s %s, ours by %s", peer, first ? "first" : "second", byLink ? "link" : "device")
                        << QString::fromLatin1(peer) << byLink << first << "run";
    // A command of a few milliseconds ends before a later scan: the one as
    // the port opens sees the sharer.
    for (const char *peer : { "screen", "pyserial", "socat" }) {
        QTest::addRow("%s, single command", peer) << QString::fromLatin1(peer) << false << true << "single";
        QTest::addRow("%s, plan step", peer) << QString::fromLatin1(peer) << false << true << "plan";
    }
}

void TstPortPeers::unlockedPeersAreNamed()
{
    QFETCH(QString, peer);
    QFETCH(bool, oursByLink);
    QFETCH(bool, peerFirst);
    QFETCH(QString, command);
    const QString device = sim->devicePath();
    const QString name = oursByLink ? link : device;
    const QString ranging = traceFrameText(CommandFrames::continuous5Hz(CommandFrames::FirstTarget));
    std::unique_ptr<Peer> other;
    if (peerFirst) {
        other.reset(new Peer(peer, device));
        QVERIFY2(other->waitUntilHolding(device), qPrintable(other->output()));
        // screen reads the line, and a read of it that finds nothing (ours
        // took the answer first, and our raw mode returns at once) is the
        // end of the line to it: it quits, at the rest's answer before the
        // command's own. Paused, it holds the device and reads nothing, as
        // pyserial does, and is there for the whole command.
        if (peer == QLatin1String("screen"))
            other->pause(device, true);
    }
    const QString before = sttyAll(device);

    QTemporaryDir records;
    QFile plan(records.filePath("plan.yaml"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("plan: shared\nsteps:\n  - name: shots\n    command: shots\n    expect: {value: [0, 1000000]}\n");
    plan.close();
    QProcess cli;
    // A sharer that comes later has the time to start (script, screen)
    // within the run.
    if (command == QLatin1String("run"))
        cli.start(Cli, { "--port", name, "range-continuous", "5", "--for", peerFirst ? "3" : "5" });
    else if (command == QLatin1String("single"))
        cli.start(Cli, { "--port", name, "shots" });
    else
        cli.start(Cli, { "--port", name, "test", plan.fileName(), "--serial", "U1", "--records", records.path(),
                         "--yes" });
    QVERIFY(cli.waitForStarted());
    if (command == QLatin1String("run"))
        QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim->trace()).contains(ranging), 10000);
    if (!peerFirst)
        other.reset(new Peer(peer, device));
    // Which of its processes has the device (screen's back end), while it has.
    QVERIFY2(other->waitUntilHolding(device), qPrintable(other->output()));
    const qint64 sharer = other->programPid(device);
    // One that comes later came while the command ran (one that was there
    // first was seen holding the device before it started).
    if (!peerFirst)
        QVERIFY2(cli.state() == QProcess::Running, "the run was over before the sharer had the device open");
    QVERIFY(cli.waitForFinished(20000));
    other->pause(device, false);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());

    const QRegularExpression warning(
            QStringLiteral("^corvane-cli: warning: %1 is also open by %2 \\(pid (\\d+)\\): it may read the module's answers$")
                    .arg(QRegularExpression::escape(name), other->program),
            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch said = warning.match(err);
    QVERIFY2(said.hasMatch(), qPrintable(err));
    QVERIFY2(said.captured(1).toLongLong() == sharer || other->holders.contains(said.captured(1).toLongLong()),
             qPrintable(QStringLiteral("named pid %1, holder %2").arg(said.captured(1)).arg(sharer)));
    // Nothing is refused for it; stop still went out at the end of a run.
    if (command == QLatin1String("run"))
        QVERIFY2(moduleReceived(sim->trace()).last() == traceFrameText(CommandFrames::stop()), qPrintable(err));
    // Whether or not it took answers (pyserial holds the device without
    // reading), the run is no clean success.
    QCOMPARE(cli.exitCode(), 10);
    if (command == QLatin1String("plan")) {
        const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("ERROR")) && out.contains(QStringLiteral("another program shared the port: answers may be missing")),
                 qPrintable(out + err));
    } else {
        QVERIFY2(err.contains(QStringLiteral("another program shared the port %1: answers may be missing").arg(name)),
                 qPrintable(err));
    }
    // The line as it was before corvane opened it, whatever the peer set
    // meanwhile.
    if (peerFirst)
        QCOMPARE(sttyAll(device), before);
}

// A run shorter than the time between two checks: the sharer that opens the
// device after the check at the open is seen as it opens it, and the run is
// no clean success. Here the test itself is the sharer.
void TstPortPeers::sharerThatComesIsSeenAtOnce()
{
    const QString device = sim->devicePath();
    QVERIFY(DeviceSharerWatch::CheckIntervalMs >= 2000);
    QProcess cli;
    cli.start(Cli, { "--port", device, "range-continuous", "5", "--for", "1" });
    QVERIFY(cli.waitForStarted());
    const QString ranging = traceFrameText(CommandFrames::continuous5Hz(CommandFrames::FirstTarget));
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim->trace()).contains(ranging), 10000);
    const int sharer = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(sharer >= 0);
    const bool running = cli.state() == QProcess::Running;
    QVERIFY(cli.waitForFinished(20000));
    ::close(sharer);
    QVERIFY2(running, "the run was over before the sharer opened the device");
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("(pid %1)").arg(QCoreApplication::applicationPid())), qPrintable(err));
    QCOMPARE(cli.exitCode(), 10);
}

void TstPortPeers::sessionTellsSharersComingAndGoing()
{
    ModuleSession session;
    QSignalSpy opened(&session, &ModuleSession::opened);
    QSignalSpy sharers(&session, &ModuleSession::sharersChanged);
    session.open(link, 115200);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 10000);
    // The simulator holds its side of the line: no warning for the far end.
    QTest::qWait(2 * DeviceSharerWatch::CheckIntervalMs);
    QCOMPARE(sharers.count(), 0);

    auto other = std::make_unique<Peer>(QStringLiteral("pyserial"), sim->devicePath());
    QTRY_COMPARE_WITH_TIMEOUT(sharers.count(), 1, 10000);
    QCOMPARE(sharers.at(0).at(0).toString(),
             QStringLiteral("%1 is also open by python3 (pid %2): it may read the module's answers")
                     .arg(link)
                     .arg(other->process.processId()));
    other.reset();
    QTRY_COMPARE_WITH_TIMEOUT(sharers.count(), 2, 10000);
    QCOMPARE(sharers.at(1).at(0).toString(), QString());
}

void TstPortPeers::windowNotesSharers()
{
    WindowFixture fixture;
    QVERIFY(fixture.portOpen());
    const QString device = fixture.pty.devicePath();
    auto other = std::make_unique<Peer>(QStringLiteral("pyserial"), device);
    const QString note = QStringLiteral("warning: %1 is also open by python3 (pid %2): it may read the module's answers")
                                 .arg(device)
                                 .arg(other->process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.receiveView().contains(note), 10000);
    other.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.receiveView().contains(QStringLiteral("no other program has %1 open any more").arg(device)),
                             10000);
    // Nothing was refused: the port stays open.
    QVERIFY(fixture.portOpen());
}

void TstPortPeers::cuHoldingIsRefused_data()
{
    QTest::addColumn<bool>("cuByLink");
    QTest::addColumn<bool>("oursByLink");
    for (bool theirs : { false, true })
        for (bool ours : { false, true })
            QTest::addRow("cu by %s, ours by %s", theirs ? "link" : "device", ours ? "link" : "device")
                    << theirs << ours;
}

void TstPortPeers::cuHoldingIsRefused()
{
    QFETCH(bool, cuByLink);
    QFETCH(bool, oursByLink);
    Peer cu(QStringLiteral("cu"), cuByLink ? link : sim->devicePath());
    QTRY_VERIFY2_WITH_TIMEOUT(cu.output().contains(QLatin1String("Connected.")), qPrintable(cu.output()), 10000);
    const QString before = sttyAll(sim->devicePath());
    const QString name = oursByLink ? link : sim->devicePath();
    const CliResult cli = runCliProcess(Cli, { "--port", name, "standby" }, 15000);
    QCOMPARE(cli.exitCode, 3);
    QCOMPARE(cli.errLines(),
             QStringList { QStringLiteral("corvane-cli: %1 is in use by cu (pid %2)").arg(name).arg(cu.programPid()) });
    QVERIFY(!moduleReceived(sim->trace()).contains(traceFrameText(CommandFrames::standby())));
    QCOMPARE(sttyAll(sim->devicePath()), before);
}

void TstPortPeers::cuKeptOutWhileWeHold_data()
{
    cuHoldingIsRefused_data();
}

void TstPortPeers::cuKeptOutWhileWeHold()
{
    QFETCH(bool, cuByLink);
    QFETCH(bool, oursByLink);
    const QString ranging = traceFrameText(CommandFrames::continuous5Hz(CommandFrames::FirstTarget));
    QProcess cli;
    cli.start(Cli, { "--port", oursByLink ? link : sim->devicePath(), "range-continuous", "5", "--for", "3" });
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim->trace()).contains(ranging), 10000);
    {
        Peer cu(QStringLiteral("cu"), cuByLink ? link : sim->devicePath());
        QTRY_VERIFY_WITH_TIMEOUT(cu.output().contains(QLatin1String("Line in use")), 10000);
        QVERIFY2(!cu.output().contains(QLatin1String("Connected.")), qPrintable(cu.output()));
    }
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY2(!cli.readAllStandardError().contains("warning"), "cu never had the device open");
    // Once corvane is done, cu gets the line.
    Peer after(QStringLiteral("cu"), cuByLink ? link : sim->devicePath());
    QTRY_VERIFY_WITH_TIMEOUT(after.output().contains(QLatin1String("Connected.")), 10000);
}

QTEST_MAIN(TstPortPeers)
#include "tst_portpeers.moc"
