// A pseudo-terminal left in exclusive mode (TIOCEXCL) by a program that
// ended, while its far end keeps it alive: nobody holds it, yet every open
// but root's is refused. corvane-cli, run as a user without root's right
// (setpriv drops it; skipped when not root), names that and not "in use by
// another program", and --wait waits for it as for a holder.
#include "cliprocess.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Left = QStringLiteral("was left in exclusive mode by a program that ended; no process holds it");

// corvane-cli as the user nobody.
QStringList asNobody(const QStringList &arguments)
{
    return QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", Cli } + arguments;
}

bool setExclusive(const QString &device, bool on)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::ioctl(fd, on ? TIOCEXCL : TIOCNXCL) == 0;
    ::close(fd);
    return done;
}

} // namespace

class TstExclusiveLeft : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void namedAsSuch();
    void waitedFor();

private:
    std::unique_ptr<PtyPair> pty;
};

void TstExclusiveLeft::init()
{
    if (::geteuid() != 0)
        QSKIP("root is needed to run corvane-cli as another user");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv (util-linux) missing");
    pty.reset(new PtyPair);
    QVERIFY(pty->isValid());
    QVERIFY(::chmod(QFile::encodeName(pty->devicePath()).constData(), 0666) == 0);
    // The program that set it has ended: only the far end keeps the
    // terminal.
    QVERIFY(setExclusive(pty->devicePath(), true));
    pty->closeSlave();
}

void TstExclusiveLeft::namedAsSuch()
{
    const CliResult result = runCliProcess("setpriv", asNobody({ "--port", pty->devicePath(), "shots" }), 15000);
    QVERIFY2(result.finished, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(pty->devicePath() + " " + Left), qPrintable(result.err));
    QVERIFY2(!result.err.contains("in use by another program"), qPrintable(result.err));
    QCOMPARE(pty->read(1, 200), QByteArray());
}

void TstExclusiveLeft::waitedFor()
{
    QProcess cli;
    cli.start("setpriv", asNobody({ "--port", pty->devicePath(), "--wait", "20", "send", "55 0A 00 00 5F" }));
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains(Left.toUtf8()), 10000);
    QVERIFY2(err.contains("waiting up to 20 s for " + pty->devicePath().toUtf8()), err.constData());
    QCOMPARE(cli.state(), QProcess::Running);
    // Cleared (as root can): the wait ends and the frame goes out.
    QVERIFY(setExclusive(pty->devicePath(), false));
    QVERIFY(cli.waitForFinished(15000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(pty->read(5, 5000), QByteArray::fromHex("550A00005F"));
}

QTEST_GUILESS_MAIN(TstExclusiveLeft)
#include "tst_exclusiveleft.moc"
