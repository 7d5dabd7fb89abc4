// Lock files are matched by the device, not by the name it was opened by:
// every convention the peers write is read, stale ones are judged as the
// peers judge them, ours is written under the device's own name, and minicom
// (which takes no flock) is kept out in both orders, by device and by link.
#include "cliprocess.h"
#include "ptypair.h"
#include "sleeper.h"
#include "translation.h"
#include "serial/devicelocks.h"
#include "serial/portopener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <utime.h>
#include <unistd.h>

namespace {
// Plays lock files and live processes against the port opener: a test plants a lock under one of
// the names from namesOf, calls open and compares the error text and the PortProblem. init makes a
// fresh pty, a link to it and a temporary lock folder named in CORVANE_LOCK_DIRS, and cleanup
// takes them down in the reverse sense, port first. The two minicom tests unset that variable,
// because a real minicom keeps its locks in /var/lock, and run it through the Minicom struct. The
// port is a shared member, so a test that opens twice has to close it in between.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);

// minicom as an operator starts it, on a terminal of its own.
struct Minicom
{
    // This is script, not minicom; its pid is the root from which minicomPid searches.
    QProcess process;
    explicit Minicom(const QString &port)
    {
        // minicom draws its screen by terminal type, and the test may run where TERM is not set.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // script gives minicom a terminal, flushes after each write so that output() sees text
        // promptly, and throws its own record away into /dev/null.
        process.start(QStringLiteral("script"),
                      { QStringLiteral("-qfc"), QStringLiteral("minicom -D ") + port, QStringLiteral("/dev/null") });
        // Waits for script alone. minicom comes up later, which is why the tests poll its pid or
        // its output.
        process.waitForStarted();
    }
    // Kills from the bottom up: minicom is found through the children lists below script, so
    // script has to be alive until the search is done. With script gone first, its descendants
    // would be handed to another parent and stay running.
    ~Minicom()
    {
        // minicom shrugs SIGTERM off while at its prompt; its lock file is
        // left behind, stale, for the next open to judge.
        if (const qint64 pid = minicomPid())
            ::kill(pid_t(pid), SIGKILL);
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(process.processId());
        QFile list(children);
        // An empty list still splits into one empty entry, which converts to 0. It is skipped
        // because kill with pid 0 would hit the process group of the test itself.
        if (list.open(QIODevice::ReadOnly))
            for (const QByteArray &pid : list.readAll().simplified().split(' '))
                if (pid.toLongLong() > 0)
                    ::kill(pid_t(pid.toLongLong()), SIGKILL);
        process.kill();
        // Reaps script, so that the QProcess is not destroyed while still running.
        process.waitForFinished(5000);
    }
    // Returns everything read so far, not just the latest part: readAll empties the buffer, and a
    // phrase a test polls for may arrive split over two reads.
    QString output()
    {
        seen += QString::fromLocal8Bit(process.readAll()).remove(QChar(0));
        return seen;
    }
    QString seen;
    // script runs minicom through a shell, which may exec it or fork it.
    qint64 minicomPid() const
    {
        // Breadth-first walk down the process tree from script. It returns 0 while minicom is not
        // up yet or once it has gone.
        QList<qint64> pending { process.processId() };
        while (!pending.isEmpty()) {
            const qint64 pid = pending.takeFirst();
            if (pid != process.processId() && programOf(pid) == QLatin1String("minicom"))
                return pid;
            // A process that ended in the meantime has no such file; the open fails and its branch
            // is passed over.
            QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
            if (list.open(QIODevice::ReadOnly))
                for (const QByteArray &child : list.readAll().simplified().split(' '))
                    if (child.toLongLong() > 0)
                        pending << child.toLongLong();
        }
        return 0;
    }
};

// Returns false if the file cannot be opened, is written short or cannot be dated back. An age of
// 0 leaves the modification time at now.
bool writeFile(const QString &path, const QByteArray &bytes, int ageSeconds = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Closed before the time is set: QFile buffers, and bytes flushed later would bring the
    // modification time back to now.
    file.close();
    if (ageSeconds > 0) {
        const time_t then = time(nullptr) - ageSeconds;
        struct utimbuf times { then, then };
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }
    return true;
}

// The three names of the pty's lock, worked out here on their own.
QStringList namesOf(const QString &device)
{
    struct stat info {};
    ::stat(QFile::encodeName(device).constData(), &info);
    // For /dev/pts/7 this is "7", giving LCK..pts_7 and LCK..7.
    const QString number = device.section(QLatin1Char('/'), -1);
    // The third name holds the major number of the file system the node is on, then the major and
    // minor of the device: 136 and 7 on a file system with major 0 give LK.000.136.007. The tests
    // pick names by index, so the order must stay.
    return { "LCK..pts_" + number, "LCK.." + number,
             QString::asprintf("LK.%03u.%03u.%03u", major(info.st_dev), major(info.st_rdev), minor(info.st_rdev)) };
}
} // namespace

// Qt Test runs init and cleanup around each data row, so a row does not meet the lock files of the
// row before.
class TstDeviceLocks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void holderFoundUnderEveryName_data();
    void holderFoundUnderEveryName();
    void pidsReadInEveryForm_data();
    void pidsReadInEveryForm();
    void staleLocksGiveWay_data();
    void staleLocksGiveWay();
    void unreadableLocksRespectedWithoutHanging_data();
    void unreadableLocksRespectedWithoutHanging();
    void otherNamesCountOnlyForTheDevice();
    void deadLockersChildIsNamed();
    void missingLockFoldersDoNotStopTheOpen();
    void ourLockUnderTheDevicesName();

    void minicomHoldingIsSeen_data();
    void minicomHoldingIsSeen();
    void minicomKeptOutWhileWeHold_data();
    void minicomKeptOutWhileWeHold();

private:
    QString open(const QString &name, PortProblem *problem = nullptr);

    // installTranslator does not take ownership, so the translator has to live as long as the test
    // object.
    QTranslator translator;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTemporaryDir> dir;
    QString link;
    QSerialPort port;
};

void TstDeviceLocks::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    // Fails here and does not skip: when initTestCase fails, Qt Test runs none of the test
    // functions.
    QVERIFY2(!QStandardPaths::findExecutable("minicom").isEmpty(), "minicom missing: run tools/deps.sh");
}

void TstDeviceLocks::init()
{
    pty.reset(new PtyPair);
    QVERIFY(pty->isValid());
    dir.reset(new QTemporaryDir);
    QVERIFY(QDir(dir->path()).mkpath("locks"));
    // The link's base name differs from the device's, so a lock named after the link can be told
    // from one named after the device.
    link = dir->filePath("vantor");
    QVERIFY(QFile::link(pty->devicePath(), link));
    // Keeps the tests off the locks of the machine they run on.
    qputenv("CORVANE_LOCK_DIRS", QFile::encodeName(dir->filePath("locks")));
}

void TstDeviceLocks::cleanup()
{
    // Closed while its device and its lock folder still exist, since closing also removes our lock
    // files.
    port.close();
    qunsetenv("CORVANE_LOCK_DIRS");
    // Needs the pty alive, as namesOf asks the device for its numbers.
    QStringList leftovers = namesOf(pty->devicePath());
    leftovers << "LCK..vantor";
    // A minicom ended by SIGKILL leaves its lock in /var/lock. Removing a name that is not there
    // just returns false.
    for (const QString &name : qAsConst(leftovers))
        QFile::remove("/var/lock/" + name);
    pty.reset();
    dir.reset();
}

// Returns the error text, or an empty string when the port is open, so comparing with QString()
// means success. A given problem is overwritten in both cases.
QString TstDeviceLocks::open(const QString &name, PortProblem *problem)
{
    QString error;
    PortProblem why = PortProblem::Other;
    if (openModulePort(port, name, 115200, &error, &why))
        error.clear();
    if (problem)
        *problem = why;
    return error;
}

void TstDeviceLocks::holderFoundUnderEveryName_data()
{
    QTest::addColumn<int>("nameIndex");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("byLink");
    const char *names[] = { "minicom", "cu", "svr4" };
    // Three names, three formats and two ways of opening make 18 rows, such as "minicom ascii
    // link". The names stand in the order of namesOf, as the index is what the test uses.
    for (int i = 0; i < 3; ++i)
        for (const char *format : { "ascii", "qlockfile", "binary" })
            for (bool byLink : { false, true })
                QTest::addRow("%s %s %s", names[i], format, byLink ? "link" : "device") << i << format << byLink;
}

void TstDeviceLocks::holderFoundUnderEveryName()
{
    QFETCH(int, nameIndex);
    QFETCH(QString, format);
    QFETCH(bool, byLink);
    // A live process that was not given the device: under one of the device's own names, the pid
    // in the lock is enough to make it the holder.
    Sleeper holder;
    const qint32 pid = qint32(holder.pid());
    // For pid 4711 the text form is six spaces, 4711 and a newline; the qlockfile form has pid,
    // program and host on a line each; the binary form is the four bytes of the integer.
    QByteArray content;
    if (format == "ascii")
        content = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    else if (format == "qlockfile")
        content = QByteArray::number(pid) + "\nsleep\nstation\n";
    else
        content = QByteArray(reinterpret_cast<const char *>(&pid), 4);
    const QString lockFile = dir->filePath("locks/" + namesOf(pty->devicePath()).at(nameIndex));
    QVERIFY(writeFile(lockFile, content));

    const QString name = byLink ? link : pty->devicePath();
    PortProblem problem = PortProblem::None;
    // The message repeats the name the caller used, link or device, not the one the lock was found
    // under.
    QCOMPARE(open(name, &problem), QStringLiteral("%1 is in use by sleep (pid %2)").arg(name).arg(pid));
    QCOMPARE(problem, PortProblem::InUse);
    QCOMPARE(probeModulePort(name, nullptr), PortProblem::InUse);
    // Neither the refused open nor the probe may remove the lock of a live holder.
    QVERIFY(QFile::exists(lockFile));
}

static QByteArray binaryPid(qint32 pid)
{
    return QByteArray(reinterpret_cast<const char *>(&pid), 4);
}

void TstDeviceLocks::pidsReadInEveryForm_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::newRow("text") << QByteArray("     12595\n") << qint64(12595) << QString();
    QTest::newRow("qlockfile") << QByteArray("12595\nminicom\nstation\n") << qint64(12595) << QStringLiteral("minicom");
    // Four bytes long, just like a binary pid, so length alone cannot tell the forms apart.
    QTest::newRow("short text") << QByteArray("123\n") << qint64(123) << QString();
    QTest::newRow("binary") << binaryPid(4711) << qint64(4711) << QString();
    // Binary pids whose bytes read as text: "-1", "31", "91".
    QTest::newRow("binary like -1") << binaryPid(12589) << qint64(12589) << QString();
    // 12595 is 0x3133, in little-endian order the bytes 33 31 00 00. They start like the text
    // "31", but the pid is 12595.
    QTest::newRow("binary like 31") << binaryPid(12595) << qint64(12595) << QString();
    QTest::newRow("binary like 91") << binaryPid(12601) << qint64(12601) << QString();
    // A pid of 0 means that the file names no process.
    QTest::newRow("garbage") << QByteArray("garbage\n") << qint64(0) << QString();
}

void TstDeviceLocks::pidsReadInEveryForm()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QString named;
    QCOMPARE(pidInLockFile(content, &named), pid);
    QCOMPARE(named, program);
}

void TstDeviceLocks::staleLocksGiveWay_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("ageSeconds");
    const QByteArray dead = QByteArray::number(deadPid()).rightJustified(10, ' ') + '\n';
    QTest::newRow("dead pid") << dead << 0;
    // Five seconds beyond the limit, so that the verdict does not hang on rounding of the file
    // time.
    QTest::newRow("garbage past the limit") << QByteArray("garbage\n") << StaleGarbageSeconds + 5;
    QTest::newRow("empty past the limit") << QByteArray() << StaleGarbageSeconds + 5;
    // Our own file, its pid now given to another program.
    QTest::newRow("pid reused") << QByteArray("PID\ncorvane-cli\n") << 0;
}

void TstDeviceLocks::staleLocksGiveWay()
{
    QFETCH(QByteArray, content);
    QFETCH(int, ageSeconds);
    Sleeper other;
    // Only the last row contains "PID"; it gets the number of a live process whose program is not
    // the one the file names.
    content.replace("PID", QByteArray::number(other.pid()));
    const QString lockFile = dir->filePath("locks/" + namesOf(pty->devicePath()).first());
    QVERIFY(writeFile(lockFile, content, ageSeconds));
    QCOMPARE(open(link), QString());
    // The stale file gave way to ours.
    QFile ours(lockFile);
    QVERIFY(ours.open(QIODevice::ReadOnly));
    // The same path now holds our pid. The line is trimmed because the number is padded.
    QCOMPARE(ours.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
}

void TstDeviceLocks::unreadableLocksRespectedWithoutHanging_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("fifo");
    QTest::newRow("garbage") << QByteArray("garbage\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QByteArray binary(1000, '\0');
    // 37 is odd, so the pattern runs through all 256 byte values: 11, 48, 85 and so on.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 37 + 11) % 256);
    QTest::newRow("binary") << binary << false;
    // 20 MiB, too much for a check that reads the whole file to stay quick.
    QTest::newRow("huge") << QByteArray(20 * 1024 * 1024, 'A') << false;
    // Given to kill, -1 addresses every process it may signal, so it must not be taken for a live
    // holder.
    QTest::newRow("negative pid") << QByteArray("-1\n") << false;
    // Opening a fifo for reading normally blocks until a writer comes, which would hang the open.
    QTest::newRow("fifo") << QByteArray() << true;
}

void TstDeviceLocks::unreadableLocksRespectedWithoutHanging()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, fifo);
    const QString lockFile = dir->filePath("locks/" + namesOf(pty->devicePath()).at(1));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0644), 0);
    else
        QVERIFY(writeFile(lockFile, content));
    PortProblem problem = PortProblem::None;
    // These files are fresh, so they still count as held; the aged ones in staleLocksGiveWay do
    // not.
    QCOMPARE(open(pty->devicePath(), &problem),
             QStringLiteral("%1 is locked by the lock file %2, which names no process: if no program is using the "
                            "device, delete that file (it counts as stale after %3 s)")
                     .arg(pty->devicePath(), lockFile)
                     .arg(StaleGarbageSeconds));
    QCOMPARE(problem, PortProblem::InUse);
    // Nothing reached the line.
    QCOMPARE(pty->read(1, 200), QByteArray());
}

void TstDeviceLocks::otherNamesCountOnlyForTheDevice()
{
    // minicom names a link's lock by the link's base name: another module's
    // "vantor" is no holder of ours; a process with our device open is.
    PtyPair moduleB;
    Sleeper elsewhere(moduleB.devicePath());
    const QString lockFile = dir->filePath("locks/LCK..vantor");
    QVERIFY(writeFile(lockFile, QByteArray::number(elsewhere.pid()).rightJustified(10, ' ') + '\n'));
    // The lock's pid is alive, but that process has the other module open, so our open goes
    // through.
    QCOMPARE(open(pty->devicePath()), QString());
    port.close();

    Sleeper here(pty->devicePath());
    // Same file name as before, now with a process that does have our device open.
    QVERIFY(writeFile(lockFile, QByteArray::number(here.pid()).rightJustified(10, ' ') + '\n'));
    QCOMPARE(open(pty->devicePath()),
             QStringLiteral("%1 is in use by sleep (pid %2)").arg(pty->devicePath()).arg(here.pid()));
}

void TstDeviceLocks::deadLockersChildIsNamed()
{
    // The locker forked and died; its child still has the device open.
    Sleeper child(pty->devicePath());
    const QString lockFile = dir->filePath("locks/" + namesOf(pty->devicePath()).first());
    // A dead pid by itself would make this lock stale, as in staleLocksGiveWay.
    QVERIFY(writeFile(lockFile, QByteArray::number(deadPid()).rightJustified(10, ' ') + '\n'));
    // The pid reported is the child's, not the one in the file.
    QCOMPARE(open(link), QStringLiteral("%1 is in use by sleep (pid %2)").arg(link).arg(child.pid()));
    QVERIFY(QFile::exists(lockFile));
}

void TstDeviceLocks::missingLockFoldersDoNotStopTheOpen()
{
    // A colon separates the folders; neither of the two exists.
    qputenv("CORVANE_LOCK_DIRS", QFile::encodeName(dir->filePath("none") + ":" + dir->filePath("neither")));
    QCOMPARE(open(link), QString());
    // No lock can be in those folders, yet the holder is found, and it is this process.
    QCOMPARE(findPortHolder(link).pid, QCoreApplication::applicationPid());
}

void TstDeviceLocks::ourLockUnderTheDevicesName()
{
    QCOMPARE(open(link), QString());
    const QStringList names = namesOf(pty->devicePath());
    QFile ours(dir->filePath("locks/" + names.first()));
    QVERIFY(ours.open(QIODevice::ReadOnly));
    // minicom's own form: the pid in ten columns and a newline.
    const QByteArray first = ours.readLine();
    // Compared with its padding: pid 4711 must come out as six spaces, 4711 and a newline.
    QCOMPARE(first, QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10, ' ') + '\n');
    // Opened by link, the port is locked under the link's base name too, the one a minicom on that
    // link looks for.
    QVERIFY(QFile::exists(dir->filePath("locks/LCK..vantor")));
    port.close();
    QVERIFY(!QFile::exists(dir->filePath("locks/" + names.first())));
    QVERIFY(!QFile::exists(dir->filePath("locks/LCK..vantor")));
}

void TstDeviceLocks::minicomHoldingIsSeen_data()
{
    QTest::addColumn<bool>("minicomByLink");
    QTest::addColumn<bool>("oursByLink");
    for (bool theirs : { false, true })
        for (bool ours : { false, true })
            QTest::addRow("minicom by %s, ours by %s", theirs ? "link" : "device", ours ? "link" : "device")
                    << theirs << ours;
}

void TstDeviceLocks::minicomHoldingIsSeen()
{
    QFETCH(bool, minicomByLink);
    QFETCH(bool, oursByLink);
    qunsetenv("CORVANE_LOCK_DIRS");
    Minicom minicom(minicomByLink ? link : pty->devicePath());
    // minicom's own lock: the link's base name, or the path below /dev.
    const QString itsLock = "/var/lock/" + (minicomByLink ? QStringLiteral("LCK..vantor") : namesOf(pty->devicePath()).first());
    // Waits for the lock and the process both, since either may show up before the other.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(itsLock) && minicom.minicomPid() > 0, 10000);
    const QString name = oursByLink ? link : pty->devicePath();
    const CliResult cli = runCliProcess(Cli, { "--port", name, "standby" }, 15000);
    QCOMPARE(cli.exitCode, 3);
    QCOMPARE(cli.errLines(), QStringList { QStringLiteral("corvane-cli: %1 is in use by minicom (pid %2)")
                                                   .arg(name)
                                                   .arg(minicom.minicomPid()) });
    // Not a byte was written towards the module.
    QCOMPARE(pty->read(1, 300), QByteArray());
}

void TstDeviceLocks::minicomKeptOutWhileWeHold_data()
{
    // minicom opening a link we were not given looks only under that link's
    // base name; as root nothing but a lock it reads keeps it out.
    QTest::addColumn<bool>("minicomByLink");
    QTest::addColumn<bool>("oursByLink");
    QTest::newRow("minicom by device, ours by device") << false << false;
    QTest::newRow("minicom by device, ours by link") << false << true;
    QTest::newRow("minicom by link, ours by link") << true << true;
}

void TstDeviceLocks::minicomKeptOutWhileWeHold()
{
    QFETCH(bool, minicomByLink);
    QFETCH(bool, oursByLink);
    // Our locks must go where minicom looks, not into the temporary folder.
    qunsetenv("CORVANE_LOCK_DIRS");
    QCOMPARE(open(oursByLink ? link : pty->devicePath()), QString());
    const QString theirs = minicomByLink ? link : pty->devicePath();
    {
        Minicom minicom(theirs);
        QTRY_VERIFY_WITH_TIMEOUT(minicom.output().contains(QStringLiteral("Device %1 is locked.").arg(theirs)), 10000);
        // Gives a minicom that carried on after the message time to show its welcome.
        QTest::qWait(300);
        QVERIFY2(!minicom.output().contains("Welcome"), qPrintable(minicom.output()));
    }
    port.close();
    // The same command now gets in, which shows that it was our hold that kept the first one out.
    Minicom after(theirs);
    QTRY_VERIFY_WITH_TIMEOUT(after.output().contains("Welcome to minicom"), 10000);
}

QTEST_MAIN(TstDeviceLocks)
#include "tst_devicelocks.moc"
