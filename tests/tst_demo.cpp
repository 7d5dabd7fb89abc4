// tools/demo end to end: the window comes up on the simulator's link, and
// whichever way the demo ends, neither process nor the link is left behind.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Children of parent by their command name, from /proc.
QMap<QString, qint64> childrenOf(qint64 parent)
{
    QMap<QString, qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold blanks, so split after ')'.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || rest.size() < 2 || rest.at(1).toLongLong() != parent)
            continue;
        found.insert(QString::fromLocal8Bit(line.mid(open + 1, close - open - 1)), pid);
    }
    return found;
}

// Alive and not a zombie waiting to be reaped.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Whether one of the process's threads carries the name.
bool hasThread(qint64 pid, const QString &name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(comm.readAll()).trimmed() == name)
            return true;
    }
    return false;
}

QStringList commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray &arg : file.readAll().split('\0'))
        args << QString::fromLocal8Bit(arg);
    return args;
}

// One run of tools/demo, up to the point where the window is up.
struct Demo
{
    QProcess script;
    QString trace;
    QString firmware;
    QString link;
    qint64 window = 0;
    qint64 sim = 0;

    // prebuilt: the programs as built, without the script's install and
    // build steps (which one run goes through in full).
    QString start(bool prebuilt)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("CORVANE_BUILD_DIR"), QStringLiteral(BUILD_DIR));
        if (prebuilt)
            env.insert(QStringLiteral("CORVANE_DEMO_PREBUILT"), QStringLiteral("1"));
        script.setProcessEnvironment(env);
        script.start(QStringLiteral(SOURCE_DIR "/tools/demo"), { "--baud", "9600" });
        if (!script.waitForStarted(10000))
            return QStringLiteral("tools/demo did not start");
        // Up to the two lines that say where the trace and the firmware go
        // (the build's progress comes before them).
        QElapsedTimer timer;
        timer.start();
        QStringList lines;
        while (lines.size() < 2 && timer.elapsed() < 120000) {
            if (script.canReadLine()) {
                const QString line = QString::fromLocal8Bit(script.readLine()).trimmed();
                if (!lines.isEmpty() || line.startsWith(QStringLiteral("Simulator trace")))
                    lines << line;
            }
            else if (script.state() != QProcess::Running)
                return QStringLiteral("tools/demo ended early: ") + script.readAllStandardError();
            else
                script.waitForReadyRead(100);
        }
        if (lines.size() < 2)
            return QStringLiteral("no location lines: ") + lines.join('\n');
        trace = lines.at(0).section(QStringLiteral(": "), 1);
        firmware = lines.at(1).section(QStringLiteral(": "), 1);
        if (!trace.endsWith(QStringLiteral("trace.txt")) || QFileInfo(QDir::cleanPath(firmware)).dir() != QFileInfo(trace).dir())
            return QStringLiteral("unexpected location lines: ") + lines.join('\n');
        link = QFileInfo(trace).dir().filePath(QStringLiteral("vantor"));

        // The window: a child of the script, started on the link, still up a
        // moment later.
        while (timer.elapsed() < 120000 && (window == 0 || sim == 0)) {
            const auto children = childrenOf(script.processId());
            window = children.value(QStringLiteral("corvane"));
            sim = children.value(QStringLiteral("vantor-sim"));
            QThread::msleep(50);
        }
        if (window == 0 || sim == 0)
            return QStringLiteral("window or simulator not found");
        // Up: past its command line and its display, with the window built
        // (its serial worker's thread runs), and the simulator still there.
        while (timer.elapsed() < 120000 && running(window) && !hasThread(window, QStringLiteral("QThread")))
            QThread::msleep(20);
        if (!running(window) || !running(sim) || !hasThread(window, QStringLiteral("QThread")))
            return QStringLiteral("window or simulator ended at once");
        const QStringList args = commandLineOf(window);
        if (!args.contains(QStringLiteral("--port")) || args.value(args.indexOf(QStringLiteral("--port")) + 1) != link
            || !args.contains(QStringLiteral("9600"))
            || args.value(args.indexOf(QStringLiteral("--plan")) + 1) != QStringLiteral(SOURCE_DIR "/examples/plans/final-test.yaml"))
            return QStringLiteral("window started with ") + args.join(' ');
        if (!QFileInfo(link).isSymLink() || !QFileInfo(link).canonicalFilePath().startsWith(QStringLiteral("/dev/pts/")))
            return QStringLiteral("no link to a pseudo-terminal at ") + link;
        return QString();
    }

    // Everything gone within ms: both processes, the link, the script.
    bool allGone(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (!running(window) && !running(sim) && !QFileInfo::exists(link) && !QFileInfo(link).isSymLink()
                && script.state() == QProcess::NotRunning)
                return true;
            script.waitForFinished(20);
        }
        return false;
    }

    ~Demo()
    {
        // Whatever a failed check left running: the script first, so that it
        // cleans up as it should, then by force.
        if (script.state() != QProcess::NotRunning) {
            const auto children = childrenOf(script.processId());
            script.terminate();
            if (!script.waitForFinished(5000)) {
                script.kill();
                script.waitForFinished(5000);
            }
            for (qint64 pid : children)
                if (running(pid))
                    ::kill(pid_t(pid), SIGKILL);
        }
        for (qint64 pid : { window, sim })
            if (pid > 0 && running(pid))
                ::kill(pid_t(pid), SIGKILL);
        if (!trace.isEmpty())
            QDir(QFileInfo(trace).path()).removeRecursively();
    }
};

} // namespace

class TstDemo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void endsWithTheWindow();
    void endsOnSigint();
};

void TstDemo::initTestCase()
{
    // tools/demo builds both programs; the test build has made them already.
    QVERIFY(QFile::exists(QStringLiteral(CORVANE_EXE)));
    QVERIFY(QFile::exists(QStringLiteral(VANTOR_SIM_EXE)));
}

void TstDemo::endsWithTheWindow()
{
    Demo demo;
    const QString problem = demo.start(false);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The window process ends (as when the operator closes it).
    QCOMPARE(::kill(pid_t(demo.window), SIGTERM), 0);
    QVERIFY2(demo.allGone(20000), qPrintable(demo.link));
    // The trace stays where the demo said it would be.
    QVERIFY(QFile::exists(demo.trace));
}

void TstDemo::endsOnSigint()
{
    Demo demo;
    const QString problem = demo.start(true);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(::kill(pid_t(demo.script.processId()), SIGINT), 0);
    QVERIFY2(demo.allGone(20000), qPrintable(demo.link));
    QCOMPARE(demo.script.exitCode(), 130);
}

QTEST_GUILESS_MAIN(TstDemo)
#include "tst_demo.moc"
