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
#include <memory>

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
    Module module;
    QVERIFY(module.start());
    const QString path = files->filePath("fw-c.bin");
    QVERIFY(writeFile(path, seededRandomBytes(48 * 1024, 13)));

    QProcess cli;
    cli.start(Cli, { "--port", module.sim.devicePath(), "upgrade", path });
    QVERIFY(cli.waitForStarted());
    // Wait until the transfer is under way, well before its end.
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    const QRegularExpression underWay(QStringLiteral("\n([5-9]|[1-4][0-9])%\n"));
    while (!underWay.match(QString::fromLatin1(out)).hasMatch() && clock.elapsed() < 30000) {
        cli.waitForReadyRead(20);
        out += cli.readAllStandardOutput();
    }
    QVERIFY2(underWay.match(QString::fromLatin1(out)).hasMatch(), out.constData());
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()), QString("corvane-cli: upgrade cancelled by the operator\n"));

    // The cancel bytes reached the module, which threw the partial file away.
    QTest::qWait(300);
    const QString trace = module.sim.trace();
    QVERIFY2(trace.contains(QRegularExpression(" rx 18 18( 18)*  \\| CAN CAN: the sender cancels")), qPrintable(trace));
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

QTEST_GUILESS_MAIN(TestCliUpgrade)
#include "tst_cliupgrade.moc"
