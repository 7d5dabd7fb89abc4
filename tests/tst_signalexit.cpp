// The window and corvane-cli ended by SIGINT, SIGTERM or SIGHUP (Ctrl+C, a
// kill, a closed terminal) during 5 Hz ranging leave things as they found
// them: stop sent to the module, the line's settings as before the open,
// the exclusive mode cleared (another user can open the device), and no
// lock file left behind.
#include "cliprocess.h"
#include "simprocess.h"
#include "protocol/commandframes.h"
#include "serial/devicelocks.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Window = QStringLiteral(WINDOW_RANGING_EXE);

// Whether an unprivileged user can open the device now (TIOCEXCL keeps all
// but root out).
bool nobodyCanOpen(const QString &device)
{
    const CliResult opened = runCliProcess(
            QStringLiteral("setpriv"), { "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                                         QStringLiteral("exec 3<>'%1'").arg(device) }, 5000);
    return opened.finished && opened.exitCode == 0;
}
} // namespace

class TstSignalExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsCleanly_data();
    void endsCleanly();
};

void TstSignalExit::initTestCase()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to try the device as another user");
}

void TstSignalExit::endsCleanly_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<int>("signal");
    for (bool window : { true, false }) {
        const char *who = window ? "window" : "corvane-cli";
        QTest::addRow("%s SIGINT", who) << window << int(SIGINT);
        QTest::addRow("%s SIGTERM", who) << window << int(SIGTERM);
        QTest::addRow("%s SIGHUP", who) << window << int(SIGHUP);
    }
}

void TstSignalExit::endsCleanly()
{
    QFETCH(bool, window);
    QFETCH(int, signal);
    QTemporaryDir dir;
    // A link name of this test's own: a lock under a shared base name
    // ("LCK..vantor") may belong to another test running beside it.
    const QString linkName = QStringLiteral("vantor-exit-%1").arg(QCoreApplication::applicationPid());
    const QString link = dir.filePath(linkName);
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--drift", "0", "--seed", "1", "--scene", "300", "--link", link }));
    const QString device = sim.devicePath();

    // A line as a terminal program would leave it, open to everyone.
    const CliResult set = runCliProcess(QStringLiteral("stty"),
                                        { "-F", device, "9600", "ixon", "icrnl", "opost", "-raw" }, 5000);
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    const QString before = sttyAll(device);
    QVERIFY(nobodyCanOpen(device));

    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    if (window)
        program.start(Window, { "--port", link });
    else
        program.start(Cli, { "--port", link, "range-continuous", "5", "--for", "60" });
    QVERIFY(program.waitForStarted());
    const QString ranging = traceFrameText(CommandFrames::continuous5Hz(CommandFrames::FirstTarget));
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sim.trace()).contains(ranging), 15000);
    QTest::qWait(600); // a few answers
    QVERIFY(sttyAll(device) != before);
    QVERIFY(!nobodyCanOpen(device));

    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    if (!window)
        QCOMPARE(program.exitCode(), 130);

    const QStringList received = moduleReceived(sim.trace());
    QCOMPARE(received.last(), traceFrameText(CommandFrames::stop()));
    QCOMPARE(sttyAll(device), before);
    QVERIFY(nobodyCanOpen(device));
    QStringList names = deviceLockNames(DeviceNode::of(device));
    names << "LCK.." + linkName << "LCK.." + QString(link).replace('/', '_');
    for (const QString &name : names)
        QVERIFY2(!QFile::exists("/var/lock/" + name), qPrintable(name));
}

QTEST_MAIN(TstSignalExit)
#include "tst_signalexit.moc"
