// corvane-cli upgrade against the simulated module's boot loader: the
// request, the follow-up a second later, the transfer, and every ending a
// script must tell apart by the exit code.
#include "cliprocess.h"
#include "ptypair.h"
#include "simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Seconds on the trace line that shows the module received bytes.
double receivedAt(const QString &trace, const QString &bytes)
{
    const QRegularExpression line(QStringLiteral("^\\s*(\\d+\\.\\d+) rx %1 ").arg(QRegularExpression::escape(bytes)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(trace);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// How corvane-cli's standard output and error are left for the upgrade.
enum class Streams {
    HeadOne,    // a shell pipeline into "head -1", which quits after one line
    ReaderGone, // a pipe whose reader has gone before the program starts
    Closed,     // both streams closed outright
};

// corvane-cli with its streams arranged in the child, before it runs.
class StreamsProcess : public QProcess
{
public:
    explicit StreamsProcess(Streams streams) : streams(streams) {}
    ~StreamsProcess() override
    {
        if (pipeWriter >= 0)
            ::close(pipeWriter);
    }

    bool begin(const QStringList &arguments)
    {
        if (streams == Streams::ReaderGone) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return false;
            ::close(fds[0]);
            pipeWriter = fds[1];
        }
        start(Cli, arguments);
        if (pipeWriter >= 0) {
            ::close(pipeWriter);
            pipeWriter = -1;
        }
        return waitForStarted();
    }

protected:
    void setupChildProcess() override
    {
        if (streams == Streams::Closed) {
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
        } else if (streams == Streams::ReaderGone) {
            ::dup2(pipeWriter, STDOUT_FILENO);
            ::dup2(pipeWriter, STDERR_FILENO);
        }
    }

private:
    Streams streams;
    int pipeWriter = -1;
};

// One simulated module with a firmware directory of its own.
struct Module
{
    QTemporaryDir store;
    SimProcess sim;
    bool start(const QStringList &extra = {})
    {
        return store.isValid()
               && sim.start(Sim, QStringList { "--firmware-dir", store.path(), "--boot-timeout", "20" } + extra);
    }
};

} // namespace

Q_DECLARE_METATYPE(Streams)

class TestCliUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void upgradeStoresTheFile();
    void moduleCancels();
    void operatorCancelsWithCtrlC();
    void fourModulesInParallel();
    void progressBarOnATerminal();
    void outputClosed_data();
    void outputClosed();
    void portPulledMidTransfer();
    void upgradeAfterAKilledOne();
    void portGoneRightAfterTheFollowUp();

private:
    std::unique_ptr<QTemporaryDir> files;
};

void TestCliUpgrade::init()
{
    files.reset(new QTemporaryDir);
    QVERIFY(files->isValid());
}

void TestCliUpgrade::upgradeStoresTheFile()
{
    Module module;
    QVERIFY(module.start());
    const QString path = files->filePath("fw-a.bin");
    const QByteArray firmware = seededRandomBytes(5000, 11); // not a whole number of blocks
    QVERIFY(writeFile(path, firmware));

    const CliResult result = runCliProcess(Cli, { "--port", module.sim.devicePath(), "upgrade", path }, 60000);
    QVERIFY2(result.finished, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(readFile(module.store.filePath("fw-a.bin")), firmware);

    const QStringList lines = result.outLines();
    QVERIFY(lines.size() >= 5);
    QCOMPARE(lines.at(0), QString("sent AA 55 04 70 00 00 00 74 (upgrade request)"));
    QCOMPARE(lines.at(1), QString("sent 32 0A (upgrade follow-up)"));
    QCOMPARE(lines.last(), QString("upgrade done: fw-a.bin sent"));
    // Not a terminal: plain percentages, rising, up to 100.
    int last = -1;
    for (const QString &line : lines.mid(2, lines.size() - 3)) {
        QVERIFY2(line.endsWith('%'), qPrintable(line));
        const int percent = line.chopped(1).toInt();
        QVERIFY(percent > last);
        last = percent;
    }
    QCOMPARE(last, 100);

    const QString trace = module.sim.trace();
    const double request = receivedAt(trace, "AA 55 04 70 00 00 00 74");
    const double followUp = receivedAt(trace, "32 0A");
    QVERIFY2(request >= 0 && followUp >= 0, qPrintable(trace));
    // One second later, not at once (a coarse timer may fire up to 5 % early).
    QVERIFY2(followUp - request >= 0.9, qPrintable(trace));
}

void TestCliUpgrade::moduleCancels()
{
    Module module;
    QVERIFY(module.start({ "--cancel-at", "2" }));
    const QString path = files->filePath("fw-b.bin");
    QVERIFY(writeFile(path, seededRandomBytes(2000, 12)));

    const CliResult result = runCliProcess(Cli, { "--port", module.sim.devicePath(), "upgrade", path }, 60000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 8);
    QCOMPARE(result.err, QString("corvane-cli: upgrade cancelled by the module\n"));
    QCOMPARE(QDir(module.store.path()).entryList(QDir::Files), QStringList());
}

void TestCliUpgrade::operatorCancelsWithCtrlC()
{
    // The module holds back the ACK of block 5: Ctrl+C comes while the
    // sender waits for it, well within the transfer.
    Module module;
    QVERIFY(module.start({ "--drop-ack", "6" }));
    const QString path = files->filePath("fw-c.bin");
    QVERIFY(writeFile(path, seededRandomBytes(8000, 13)));

    QProcess cli;
    cli.start(Cli, { "--port", module.sim.devicePath(), "upgrade", path });
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(module.sim.trace().contains("ACK #6 (block 5 stored"), 30000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()), QString("corvane-cli: upgrade cancelled by the operator\n"));

    // The cancel bytes reached the module, which threw the partial file away.
    QTRY_VERIFY_WITH_TIMEOUT(module.sim.trace().contains("transfer cancelled by the sender; back to normal mode"),
                             10000);
    const QRegularExpression cancelled(" rx 18 18( 18)*  \\| CAN CAN: the sender cancels");
    QVERIFY2(module.sim.trace().contains(cancelled), qPrintable(module.sim.trace()));
    QCOMPARE(QDir(module.store.path()).entryList(QDir::Files), QStringList());
}

void TestCliUpgrade::fourModulesInParallel()
{
    constexpr int Count = 4;
    Module modules[Count];
    QProcess clis[Count];
    QByteArray firmware[Count];
    for (int i = 0; i < Count; ++i) {
        QVERIFY(modules[i].start());
        firmware[i] = seededRandomBytes(6000 + 333 * i, quint32(20 + i));
        const QString path = files->filePath(QStringLiteral("fw-%1.bin").arg(i));
        QVERIFY(writeFile(path, firmware[i]));
        clis[i].start(Cli, { "--port", modules[i].sim.devicePath(), "--json", "upgrade", path });
    }
    for (int i = 0; i < Count; ++i) {
        QVERIFY(clis[i].waitForFinished(90000));
        QCOMPARE(clis[i].exitCode(), 0);
        const QList<QByteArray> lines = clis[i].readAllStandardOutput().split('\n');
        QVERIFY(lines.size() >= 2);
        const QJsonObject done = QJsonDocument::fromJson(lines.at(lines.size() - 2)).object();
        QCOMPARE(done.value("type").toString(), QString("done"));
        QCOMPARE(done.value("file").toString(), QStringLiteral("fw-%1.bin").arg(i));
    }
    for (int i = 0; i < Count; ++i)
        QCOMPARE(readFile(modules[i].store.filePath(QStringLiteral("fw-%1.bin").arg(i))), firmware[i]);
}

void TestCliUpgrade::progressBarOnATerminal()
{
    Module module;
    QVERIFY(module.start());
    const QString path = files->filePath("fw-d.bin");
    QVERIFY(writeFile(path, seededRandomBytes(1500, 14)));
    PtyPair terminal;
    QVERIFY(terminal.isValid());

    QProcess cli;
    cli.setStandardOutputFile(terminal.devicePath());
    cli.start(Cli, { "--port", module.sim.devicePath(), "upgrade", path });
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray shown = terminal.readUntilQuiet(200, 5000);
    // One bar redrawn in place, then the outcome on a line of its own.
    QVERIFY2(shown.contains("\r[" + QByteArray(40, '#') + "] 100%"), shown.constData());
    QVERIFY2(!shown.contains("\n0%"), shown.constData());
    QVERIFY2(shown.endsWith("upgrade done: fw-d.bin sent\r\n") || shown.endsWith("upgrade done: fw-d.bin sent\n"),
             shown.constData());
}

void TestCliUpgrade::outputClosed_data()
{
    QTest::addColumn<Streams>("streams");
    QTest::newRow("| head -1") << Streams::HeadOne;
    QTest::newRow("the reader gone before the start") << Streams::ReaderGone;
    QTest::newRow("standard output and error closed") << Streams::Closed;
}

// A reader that goes away stops the printing, never the transfer: no
// SIGPIPE death half-way with the module left in its boot loader, and
// nothing meant for the terminal ends up on the line.
void TestCliUpgrade::outputClosed()
{
    QFETCH(Streams, streams);
    Module module;
    QVERIFY(module.start());
    const QString path = files->filePath("fw-e.bin");
    // Many progress lines, each one a write into the closed pipe.
    const QByteArray firmware = seededRandomBytes(6000, 15);
    QVERIFY(writeFile(path, firmware));
    const QStringList arguments { "--port", module.sim.devicePath(), "upgrade", path };

    int exitCode = -1;
    if (streams == Streams::HeadOne) {
        // The shell pipeline itself; bash reports corvane-cli's own status.
        QProcess shell;
        shell.start("bash", QStringList { "-c", "\"$0\" \"$@\" | head -1; exit \"${PIPESTATUS[0]}\"", Cli }
                                + arguments);
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
        exitCode = shell.exitCode();
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("sent AA 55 04 70 00 00 00 74 (upgrade request)\n"));
        QCOMPARE(shell.readAllStandardError(), QByteArray());
    } else {
        StreamsProcess cli(streams);
        QVERIFY(cli.begin(arguments));
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        exitCode = cli.exitCode();
    }
    QCOMPARE(exitCode, 0);
    QCOMPARE(readFile(module.store.filePath("fw-e.bin")), firmware);
    const QStringList received = moduleReceived(module.sim.trace());
    QVERIFY2(received.size() > 2, qPrintable(module.sim.trace()));
    QCOMPARE(received.mid(0, 2), QStringList({ "AA 55 04 70 00 00 00 74", "32 0A" }));
}

void TestCliUpgrade::portPulledMidTransfer()
{
    // The module holds back the ACK of block 5 (the header's is the first):
    // the sender waits for it, and that is when the line is pulled.
    Module module;
    QVERIFY(module.start({ "--drop-ack", "6" }));
    const QString path = files->filePath("fw-f.bin");
    QVERIFY(writeFile(path, seededRandomBytes(8000, 16)));

    QProcess cli;
    cli.start(Cli, { "--port", module.sim.devicePath(), "upgrade", path });
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(module.sim.trace().contains("ACK #6 (block 5 stored"), 30000);
    QElapsedTimer clock;
    clock.start();
    module.sim.kill();
    QVERIFY(cli.waitForFinished(30000));
    // The engine would only give up after 30 s of silence.
    QVERIFY2(clock.elapsed() < 15000, "ended by the loss, not by the silence limit");
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("corvane-cli: the port " + module.sim.devicePath() + " went away during the transfer: "),
             qPrintable(err));
}

// A corvane-cli killed mid-file leaves the boot loader waiting for the rest
// of that file: the next upgrade on the port cancels it first, then asks
// again, and the new file arrives whole at once rather than after the
// boot loader's or the sender's time limit.
void TestCliUpgrade::upgradeAfterAKilledOne()
{
    // Where the unfinished upgrade is remembered, for this test alone.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    Module module;
    // The boot loader holds back the ACK of block 5: the kill comes while
    // the sender waits for it, mid-file.
    QVERIFY(module.start({ "--boot-timeout", "120", "--drop-ack", "6" }));
    const QString first = files->filePath("fw-k1.bin");
    const QString second = files->filePath("fw-k2.bin");
    QVERIFY(writeFile(first, seededRandomBytes(30000, 21)));
    const QByteArray firmware = seededRandomBytes(20000, 22);
    QVERIFY(writeFile(second, firmware));

    QProcess killed;
    killed.start(Cli, { "--port", module.sim.devicePath(), "upgrade", first });
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(module.sim.trace().contains("ACK #6 (block 5 stored"), 30000);
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(5000));

    QElapsedTimer clock;
    clock.start();
    const CliResult result = runCliProcess(Cli, { "--port", module.sim.devicePath(), "upgrade", second }, 60000);
    qunsetenv("XDG_DATA_HOME");
    QVERIFY2(result.finished, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    // The file's own time on the line, and the preparation, not a time limit.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(readFile(module.store.filePath("fw-k2.bin")), firmware);
    const QString trace = module.sim.trace();
    QVERIFY2(trace.contains("CAN CAN: the sender cancels"), qPrintable(trace));
    QVERIFY(!QFile::exists(module.store.filePath("fw-k1.bin")));
    // A clean ending leaves nothing to cancel: the next upgrade starts with
    // the request.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const CliResult again = runCliProcess(Cli, { "--port", module.sim.devicePath(), "upgrade", second }, 60000);
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(module.sim.trace().count("CAN CAN: the sender cancels"), 1);
}

// Once the request and the follow-up are out, "nothing was sent" (3) is
// never the answer: wherever the loss is noticed (the command port, the
// transfer port failing to open, the transfer port), it is 6.
void TestCliUpgrade::portGoneRightAfterTheFollowUp()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString path = files->filePath("fw-g.bin");
    QVERIFY(writeFile(path, seededRandomBytes(1000, 17)));
    QProcess cli;
    cli.start(Cli, { "--port", pty.devicePath(), "upgrade", path });
    QVERIFY(cli.waitForStarted());
    QCOMPARE(pty.read(8, 10000).toHex(' ').toUpper(), QByteArray("AA 55 04 70 00 00 00 74"));
    QCOMPARE(pty.read(2, 10000), QByteArray("2\n"));
    pty.closeSlave();
    pty.closeMaster();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("corvane-cli: the port " + pty.devicePath() + " went away"), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCliUpgrade)
#include "tst_cliupgrade.moc"
