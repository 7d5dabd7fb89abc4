// Every set of pseudo-terminals (a container's, a namespace's own devpts)
// numbers its terminals from 0 with the same device numbers: a program
// holding its own terminal of our number elsewhere is never named as ours,
// never refuses or blocks our open, never keeps a stale lock of ours, and
// never keeps the port from being taken back. The stranger runs in a private
// mount namespace with a devpts of its own (needs root; skipped otherwise).
#include "ptypair.h"
#include "sleeper.h"
#include "translation.h"
#include "serial/devicelocks.h"
#include "serial/devicesharerwatch.h"
#include "serial/portopener.h"
#include "serial/portreturnwatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In a devpts of its own, opens terminals up to the number asked for; a
// child keeps only that one, flock()ed, as its standard input and sleeps.
// Prints the child's pid.
const char *StrangerScript = R"(
import fcntl, os, pty, sys, time
wanted = int(sys.argv[1])
pairs = []
while True:
    m, s = pty.openpty()
    pairs.append((m, s))
    if os.ttyname(s) == "/dev/pts/%d" % wanted:
        break
    if len(pairs) > wanted + 1:
        print("no terminal numbered %d" % wanted, flush=True)
        sys.exit(1)
# The pipe closes with the child's exec: then it holds the terminal.
ready, done = os.pipe()
child = os.fork()
if child == 0:
    os.close(ready)
    s = pairs[-1][1]
    fcntl.flock(s, fcntl.LOCK_EX)
    os.dup2(s, 0)
    for m, t in pairs:
        os.close(m)
        os.close(t)
    os.execvp("sleep", ["sleep", "120"])
os.close(done)
os.read(ready, 1)
print(child, flush=True)
sys.stdin.read()
os.kill(child, 9)
os.waitpid(child, 0)
)";

class Stranger
{
public:
    // Holds terminal number of a devpts of its own; false (with why) when
    // no private namespace can be made here.
    bool start(int number, QString *why)
    {
        if (::geteuid() != 0) {
            *why = QStringLiteral("a devpts of its own needs root");
            return false;
        }
        if (QStandardPaths::findExecutable("unshare").isEmpty()) {
            *why = QStringLiteral("unshare (util-linux) missing");
            return false;
        }
        const QString shell = QStringLiteral(
            "mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx "
            "&& exec python3 -I -c \"$0\" \"$1\"");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("unshare"), { "--mount", "--propagation", "private", "sh", "-c", shell,
                                                   QString::fromLatin1(StrangerScript), QString::number(number) });
        if (!process.waitForStarted() || !process.waitForReadyRead(10000)) {
            *why = QStringLiteral("the stranger did not start");
            return false;
        }
        child = process.readLine().trimmed().toLongLong();
        if (child <= 0) {
            *why = QStringLiteral("the stranger found no terminal of that number");
            return false;
        }
        return true;
    }
    ~Stranger()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    qint64 pid() const { return child; }

private:
    QProcess process;
    qint64 child = 0;
};

bool writeLock(const QString &path, qint64 pid)
{
    QFile file(path);
    const QByteArray bytes = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TstPtyInstances : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void strangerIsNoSharer();
    void strangersLocksDoNotRefuse_data();
    void strangersLocksDoNotRefuse();
    void portTakenBackBeside();

private:
    QTranslator translator;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Stranger> stranger;
    QString lockFile;
};

void TstPtyInstances::init()
{
    if (translator.isEmpty()) {
        QVERIFY(Translation::load(translator));
        QCoreApplication::installTranslator(&translator);
    }
    pty.reset(new PtyPair);
    QVERIFY(pty->isValid());
    dir.reset(new QTemporaryDir);
    QVERIFY(QDir(dir->path()).mkpath("locks"));
    qputenv("CORVANE_LOCK_DIRS", QFile::encodeName(dir->filePath("locks")));
    lockFile = dir->filePath("locks/LCK..pts_" + pty->devicePath().section('/', -1));
    const int number = pty->devicePath().section('/', -1).toInt();
    stranger.reset(new Stranger);
    QString why;
    if (!stranger->start(number, &why))
        QSKIP(qPrintable(why));
    // The stranger's terminal has our device number: only its file system
    // and inode tell the two apart.
    struct stat ours {}, theirs {};
    QVERIFY(::stat(QFile::encodeName(pty->devicePath()).constData(), &ours) == 0);
    QVERIFY(::stat(QByteArray("/proc/" + QByteArray::number(stranger->pid()) + "/fd/0").constData(), &theirs) == 0);
    QCOMPARE(theirs.st_rdev, ours.st_rdev);
    QVERIFY(theirs.st_dev != ours.st_dev);
}

void TstPtyInstances::cleanup()
{
    stranger.reset();
    qunsetenv("CORVANE_LOCK_DIRS");
    pty.reset();
    dir.reset();
}

void TstPtyInstances::strangerIsNoSharer()
{
    const DeviceNode node = DeviceNode::of(pty->devicePath());
    QVERIFY(processesWithDeviceOpen(DeviceId::of(node.info)).isEmpty());
    QCOMPARE(findPortHolder(pty->devicePath()).found(), false);

    // The watch names a real sharer, and only it.
    Sleeper sharer(pty->devicePath());
    DeviceSharerWatch watch;
    QSignalSpy told(&watch, &DeviceSharerWatch::sharersChanged);
    watch.watch(pty->devicePath());
    QVERIFY(told.wait(10000));
    const QString warning = told.last().at(0).toString();
    QVERIFY2(warning.contains(QStringLiteral("(pid %1)").arg(sharer.pid())), qPrintable(warning));
    QVERIFY2(!warning.contains(QString::number(stranger->pid())), qPrintable(warning));
}

void TstPtyInstances::strangersLocksDoNotRefuse_data()
{
    QTest::addColumn<bool>("lockerLives");
    QTest::newRow("the stranger's own lock") << true;
    QTest::newRow("a stale lock") << false;
}

void TstPtyInstances::strangersLocksDoNotRefuse()
{
    QFETCH(bool, lockerLives);
    // A live stranger's lock of its own terminal names our number too; a
    // dead locker's lock is stale, whoever holds another terminal of that
    // number.
    QVERIFY(writeLock(lockFile, lockerLives ? stranger->pid() : deadPid()));
    QCOMPARE(findPortHolder(pty->devicePath()).found(), false);
    QCOMPARE(QFile::exists(lockFile), lockerLives);
    QSerialPort port;
    QString error;
    QVERIFY2(openModulePort(port, pty->devicePath(), 115200, &error), qPrintable(error));
    QVERIFY(pty->write("ok"));
    QByteArray got;
    QTRY_COMPARE_WITH_TIMEOUT(got += port.readAll(), QByteArray("ok"), 5000);
    port.close();
    // The stranger's lock is its own business: left as it was.
    if (lockerLives) {
        QFile left(lockFile);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll().trimmed().toLongLong(), stranger->pid());
    }
}

void TstPtyInstances::portTakenBackBeside()
{
    // A link to the module's terminal (a simulator's): the window takes it
    // back once it is there and free, the stranger notwithstanding.
    const QString link = dir->filePath("vantor");
    QVERIFY(QFile::link(pty->devicePath(), link));
    PortReturnWatch watch;
    watch.start(link, QString());
    QCOMPARE(watch.candidate(), link);
    // A real holder of ours keeps it.
    Sleeper holder(pty->devicePath());
    QCOMPARE(watch.candidate(), QString());
}

QTEST_GUILESS_MAIN(TstPtyInstances)
#include "tst_ptyinstances.moc"
