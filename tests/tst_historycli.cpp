// corvane-cli test keeps every run in the unit history: plan runs against
// the simulated module stored locally and forwarded to a private
// PostgreSQL server that is stopped, restarted and killed meanwhile; eight
// runs at once; the suite's records imported twice; a local file that
// cannot be written costs neither the record nor the verdict; the history
// commands read it back.
#include "cliprocess.h"
#include "historyrows.h"
#include "postgresserver.h"
#include "simprocess.h"
#include "unusablehistory.h"

#include "history/historydatabase.h"
#include "history/historyimport.h"
#include "history/historytables.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

const QStringList SimArguments { "--drift", "0", "--seed", "7", "--scene", "300,1250,2000" };

// Passes against the module's 300 m target; the failing one expects a code
// period the module does not have.
const QByteArray PassingPlan = "plan: history quick\nversion: \"2\"\nsteps:\n"
                               "  - name: single ranging\n    command: range\n    expect: {distance1_m: [299, 301]}\n"
                               "  - name: code\n    command: code-read 3\n    expect: {value: 4300}\n";
const QByteArray FailingPlan = "plan: history quick\nversion: \"2\"\nsteps:\n"
                               "  - name: single ranging\n    command: range\n    expect: {distance1_m: [299, 301]}\n"
                               "  - name: code\n    command: code-read 3\n    expect: {value: [4400, 4500]}\n";

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return file.fileName();
}

HistoryRun readRun(QSqlDatabase db, const QString &id)
{
    HistoryRun run;
    QString why;
    if (!HistoryTables::read(db, id, &run, &why))
        qWarning("%s", qPrintable(why));
    return run;
}

} // namespace

class tst_HistoryCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void planRunsForwardedThroughStopsAndKills();
    void eightRunsAtOnce();
    void recordsOfTheSuiteImportedTwice();
    void historyCommandsReadItBack();
    void unusableLocalFile_data();
    void unusableLocalFile();
    void retestPolicyCountsTheLine();
    void upgradeKept();
    void stationFileNamesTheHistory();

private:
    QStringList testArguments(const QString &port, const QString &plan, const QString &serial, const QString &records,
                              const QString &localFile, bool server = true) const;

    PostgresServer server;
    bool serverUp = false;
    QString serverProblem;
    QTemporaryDir work;
    QString records;  // the first case's records
    QString local;    // and its local file
};

void tst_HistoryCli::initTestCase()
{
    serverProblem = PostgresServer::unavailable();
    if (serverProblem.isEmpty()) {
        serverUp = server.create();
        QVERIFY2(serverUp, qPrintable(server.errorText()));
        qputenv("PGPASSFILE", QFile::encodeName(server.passFile()));
    }
    records = work.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    local = work.filePath(QStringLiteral("station.sqlite"));
    writeFile(work, QStringLiteral("pass.yaml"), PassingPlan);
    writeFile(work, QStringLiteral("fail.yaml"), FailingPlan);
}

void tst_HistoryCli::cleanup()
{
    for (const QString &name : QSqlDatabase::connectionNames())
        HistoryDatabase::close(name);
}

QStringList tst_HistoryCli::testArguments(const QString &port, const QString &plan, const QString &serial,
                                          const QString &recordFolder, const QString &localFile, bool toServer) const
{
    QStringList arguments { "--port", port, "test", work.filePath(plan), "--serial", serial, "--records", recordFolder,
                            "--history-file", localFile };
    if (toServer && serverUp)
        arguments << "--history" << server.url();
    return arguments;
}

void tst_HistoryCli::planRunsForwardedThroughStopsAndKills()
{
    if (!serverUp)
        QSKIP(qPrintable(serverProblem));
    SimProcess sim;
    QVERIFY(sim.start(Sim, SimArguments));
    QStringList waitingLines;
    for (int i = 0; i < 50; ++i) {
        if (i == 10)
            QVERIFY2(server.stop(), qPrintable(server.errorText()));
        if (i == 20 || i == 40)
            QVERIFY2(server.start(), qPrintable(server.errorText()));
        if (i == 30)
            server.kill();
        const bool fails = i % 5 == 4;
        const CliResult run = runCliProcess(
            Cli, testArguments(sim.devicePath(), fails ? "fail.yaml" : "pass.yaml", QStringLiteral("U%1").arg(i), records, local));
        QVERIFY(run.finished);
        // The verdict is the module's, whatever the server does.
        QCOMPARE(run.exitCode, fails ? 1 : 0);
        const bool down = (i >= 10 && i < 20) || (i >= 30 && i < 40);
        if (down) {
            QCOMPARE(run.errLines().size(), 1);
            QVERIFY2(run.errLines().first().startsWith(QLatin1String("corvane-cli: history: the history server")),
                     qPrintable(run.err));
            QVERIFY2(run.errLines().first().endsWith(QStringLiteral("(%1 to be forwarded; the records are kept)")
                                                         .arg(i % 10 == 0 ? QStringLiteral("1 run waits")
                                                                          : QStringLiteral("%1 runs wait").arg(i % 10 + 1))),
                     qPrintable(run.err));
            QVERIFY(!run.err.contains(QLatin1String("line-secret")));
        } else {
            QCOMPARE(run.err, QString());
        }
    }
    QString why;
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("local"), local, &why), qPrintable(why));
    QVERIFY2(HistoryDatabase::openServer(QStringLiteral("server"), server.url(), &why), qPrintable(why));
    QSqlDatabase localDb = QSqlDatabase::database(QStringLiteral("local"));
    QSqlDatabase serverDb = QSqlDatabase::database(QStringLiteral("server"));
    const QStringList ids = HistoryRows::runIds(localDb);
    QCOMPARE(ids.size(), 50);
    QCOMPARE(HistoryRows::runIds(serverDb), ids);
    QCOMPARE(HistoryRows::count(serverDb, QStringLiteral("steps")), 100);
    QCOMPARE(HistoryRows::count(serverDb, QStringLiteral("measurements")), 100);
    QSet<QString> serials;
    for (const QString &id : ids) {
        const HistoryRun stored = readRun(localDb, id);
        QCOMPARE(HistoryRows::dump(readRun(serverDb, id)), HistoryRows::dump(stored));
        serials.insert(stored.serial);
        QVERIFY2(QFile::exists(stored.recordFile), qPrintable(stored.recordFile));
        QVERIFY(stored.recordFile.endsWith(QStringLiteral("_%1.jsonl").arg(stored.verdict)));
        QCOMPARE(stored.steps.size(), 2);
        QCOMPARE(stored.planName, QStringLiteral("history quick"));
        QCOMPARE(stored.planVersion, QStringLiteral("2"));
        QCOMPARE(stored.planSha256.size(), 64);
        QCOMPARE(stored.attempt, 1);
    }
    QCOMPARE(serials.size(), 50);
}

void tst_HistoryCli::eightRunsAtOnce()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("eight.sqlite"));
    if (serverUp) {
        // Only these runs on the server.
        QString why;
        QVERIFY2(HistoryRows::clearServer(server.url(), &why), qPrintable(why));
    }
    SimProcess sims[8];
    QProcess clis[8];
    for (SimProcess &sim : sims)
        QVERIFY(sim.start(Sim, SimArguments));
    for (int i = 0; i < 8; ++i)
        clis[i].start(Cli, testArguments(sims[i].devicePath(), "pass.yaml", QStringLiteral("E%1").arg(i), dir.path(), file));
    for (QProcess &cli : clis) {
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()), QString());
    }
    QString why;
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("local"), file, &why), qPrintable(why));
    QSqlDatabase localDb = QSqlDatabase::database(QStringLiteral("local"));
    const QStringList ids = HistoryRows::runIds(localDb);
    QCOMPARE(ids.size(), 8);
    QCOMPARE(HistoryRows::count(localDb, QStringLiteral("steps")), 16);
    QSet<QString> serials;
    for (const QString &id : ids)
        serials.insert(readRun(localDb, id).serial);
    QCOMPARE(serials.size(), 8);
    if (serverUp) {
        QVERIFY2(HistoryDatabase::openServer(QStringLiteral("server"), server.url(), &why), qPrintable(why));
        QCOMPARE(HistoryRows::runIds(QSqlDatabase::database(QStringLiteral("server"))), ids);
    }
}

void tst_HistoryCli::recordsOfTheSuiteImportedTwice()
{
    if (!serverUp)
        QSKIP("the records are made by the store-and-forward case, which needs the server");
    // A damaged record beside them.
    QFile damaged(QDir(records).filePath(QStringLiteral("Z9_20270101T000000Z_PASS.jsonl")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"schemaVersion\":{\"major\":2,\"minor\":0},\"sequenceNumber\":0}\n{\"testRunArtifact\":");
    damaged.close();
    const QString rebuilt = work.filePath(QStringLiteral("rebuilt.sqlite"));
    for (int round = 0; round < 2; ++round) {
        const CliResult import = runCliProcess(Cli, { "history", "import", records, "--history-file", rebuilt });
        QVERIFY(import.finished);
        QCOMPARE(import.exitCode, 0);
        QCOMPARE(import.errLines().size(), 1);
        QVERIFY2(import.errLines().first().startsWith(
                     QStringLiteral("corvane-cli: history import: damaged record skipped: %1: line 2").arg(damaged.fileName())),
                 qPrintable(import.err));
        QCOMPARE(import.out, round == 0 ? QStringLiteral("imported 50 runs, 0 already there, 1 damaged records skipped\n")
                                        : QStringLiteral("imported 0 runs, 50 already there, 1 damaged records skipped\n"));
    }
    QString why;
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("sink"), local, &why), qPrintable(why));
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("import"), rebuilt, &why), qPrintable(why));
    QSqlDatabase sinkDb = QSqlDatabase::database(QStringLiteral("sink"));
    QSqlDatabase importDb = QSqlDatabase::database(QStringLiteral("import"));
    const QStringList ids = HistoryRows::runIds(sinkDb);
    QCOMPARE(HistoryRows::runIds(importDb), ids);
    QCOMPARE(HistoryRows::count(importDb, QStringLiteral("steps")), HistoryRows::count(sinkDb, QStringLiteral("steps")));
    QCOMPARE(HistoryRows::count(importDb, QStringLiteral("measurements")),
             HistoryRows::count(sinkDb, QStringLiteral("measurements")));
    for (const QString &id : ids) {
        const HistoryRun fromSink = readRun(sinkDb, id);
        const HistoryRun fromRecord = readRun(importDb, id);
        QCOMPARE(HistoryRows::dump(fromRecord, HistoryRows::Times::Left), HistoryRows::dump(fromSink, HistoryRows::Times::Left));
        // The record's time stamps are its lines', taken as they were written.
        QVERIFY(qAbs(fromRecord.start.msecsTo(fromSink.start)) < 1000);
        QVERIFY(qAbs(fromRecord.end.msecsTo(fromSink.end)) < 1000);
    }
}

void tst_HistoryCli::historyCommandsReadItBack()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    SimProcess sim;
    QVERIFY(sim.start(Sim, SimArguments));
    // Text a careless query would run as SQL.
    const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE runs; --");
    for (const QString &plan : { "fail.yaml", "fail.yaml", "pass.yaml" }) {
        const CliResult run = runCliProcess(Cli, testArguments(sim.devicePath(), plan, hostile, dir.path(), file, false));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, plan == QLatin1String("pass.yaml") ? 0 : 1);
    }
    const CliResult history = runCliProcess(Cli, { "history", hostile, "--history-file", file, "--json" });
    QCOMPARE(history.exitCode, 0);
    const QStringList lines = history.outLines();
    QCOMPARE(lines.size(), 3);
    const QJsonObject newest = QJsonDocument::fromJson(lines.at(0).toUtf8()).object();
    const QJsonObject oldest = QJsonDocument::fromJson(lines.at(2).toUtf8()).object();
    QCOMPARE(newest.value("serial").toString(), hostile);
    QCOMPARE(newest.value("verdict").toString(), QStringLiteral("PASS"));
    QCOMPARE(newest.value("attempt").toInt(), 3);
    QCOMPARE(oldest.value("verdict").toString(), QStringLiteral("FAIL"));
    QCOMPARE(oldest.value("attempt").toInt(), 1);
    QCOMPARE(oldest.value("failingStep").toString(), QStringLiteral("code"));
    QCOMPARE(oldest.value("failingMeasurement").toString(), QStringLiteral("value"));
    QCOMPARE(oldest.value("value").toDouble(), 4300.0);
    QCOMPARE(oldest.value("low").toDouble(), 4400.0);
    QCOMPARE(oldest.value("high").toDouble(), 4500.0);
    QVERIFY(QFile::exists(oldest.value("recordFile").toString()));

    const CliResult words = runCliProcess(Cli, { "history", hostile, "--history-file", file });
    QVERIFY2(words.outLines().at(2).contains(QLatin1String("failed 'code': value = 4300  (limits 4400 to 4500)")),
             qPrintable(words.out));

    const CliResult yield = runCliProcess(Cli, { "yield", "--history-file", file, "--json", "--plan", "history quick" });
    QCOMPARE(yield.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(yield.out.toUtf8()).object();
    QCOMPARE(report.value("units").toInt(), 1);
    QCOMPARE(report.value("retests").toInt(), 2);
    QCOMPARE(report.value("firstPassYield").toDouble(), 0.0);
    QCOMPARE(report.value("finalYield").toDouble(), 1.0);
    const QJsonArray steps = report.value("failingSteps").toArray();
    QCOMPARE(steps.size(), 1);
    QCOMPARE(steps.at(0).toObject().value("name").toString(), QStringLiteral("code"));
    QCOMPARE(steps.at(0).toObject().value("count").toInt(), 2);
    QCOMPARE(steps.at(0).toObject().value("cumulativeShare").toDouble(), 1.0);

    const CliResult csv = runCliProcess(Cli, { "yield", "--history-file", file, "--csv" });
    QCOMPARE(csv.outLines().first(), QStringLiteral("kind,name,count,share,cumulative_share"));
    QVERIFY2(csv.outLines().contains(QStringLiteral("first_pass,,0,0,")), qPrintable(csv.out));
    QVERIFY2(csv.outLines().contains(QStringLiteral("step,code,2,1,1")), qPrintable(csv.out));

    const CliResult capability = runCliProcess(Cli, { "capability", "distance1_m", "--history-file", file, "--json" });
    QCOMPARE(capability.exitCode, 0);
    const QJsonObject cap = QJsonDocument::fromJson(capability.out.toUtf8()).object();
    QCOMPARE(cap.value("count").toInt(), 3);
    QCOMPARE(cap.value("low").toDouble(), 299.0);
    QCOMPARE(cap.value("high").toDouble(), 301.0);
    QCOMPARE(cap.value("unit").toString(), QStringLiteral("m"));

    // The password never goes on the command line.
    const CliResult refused = runCliProcess(Cli, { "yield", "--history", "postgresql://u:pw@localhost/db" });
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains(QLatin1String("pgpass")));
    QVERIFY(!refused.err.contains(QLatin1String(":pw@")));
}

void tst_HistoryCli::unusableLocalFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("locked") << "locked" << "database is locked";
    QTest::newRow("not a database") << "garbage" << "file is not a database";
    QTest::newRow("read-only") << "read-only" << "read-only";
    QTest::newRow("full") << "full" << "the disk is full";
}

// The run, its record and its verdict are the module's; the history says in
// one line what is wrong and that the run waits.
void tst_HistoryCli::unusableLocalFile()
{
    QFETCH(QString, damage);
    QFETCH(QString, said);
    UnusableHistory unusable;
    const QString file = unusable.file();
    QTemporaryDir recordFolder;
    SimProcess sim;
    QVERIFY(sim.start(Sim, SimArguments));
    QStringList arguments = testArguments(sim.devicePath(), "pass.yaml", "BAD1", recordFolder.path(), file, false);
    QString program = Cli;
    QString why;
    bool skip = false;
    if (!unusable.prepare(damage, &program, &arguments, &why, &skip)) {
        if (skip)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    const CliResult run = runCliProcess(program, arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.outLines().last().startsWith(QLatin1String("verdict PASS (record ")), qPrintable(run.out));
    QCOMPARE(QDir(recordFolder.path()).entryList({ "BAD1_*_PASS.jsonl" }, QDir::Files).size(), 1);
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().startsWith(QStringLiteral("corvane-cli: history: ") + file), qPrintable(run.err));
    QVERIFY2(run.errLines().first().contains(said), qPrintable(run.err));
    QVERIFY2(run.errLines().first().endsWith(QLatin1String("(1 run waits to be stored; the records are kept)")),
             qPrintable(run.err));
}

// retest: {max: 1}: a unit that failed twice is refused before anything is
// sent, naming its runs; with a server the count is the line's, so a second
// station with a file of its own refuses it too.
void tst_HistoryCli::retestPolicyCountsTheLine()
{
    QTemporaryDir dir;
    QByteArray plan = FailingPlan;
    plan.replace("steps:\n", "retest: {max: 1}\nsteps:\n");
    writeFile(work, QStringLiteral("retest.yaml"), plan);
    const QString serial = QStringLiteral("R'1; --");
    SimProcess sim;
    QVERIFY(sim.start(Sim, SimArguments));
    const QString first = dir.filePath(QStringLiteral("first.sqlite"));
    const QString second = dir.filePath(QStringLiteral("second.sqlite"));
    // Without a server each station counts its own; with one, the line's.
    const bool line = serverUp;
    if (line) {
        QString why;
        QVERIFY2(HistoryRows::clearServer(server.url(), &why), qPrintable(why));
    }
    QStringList records;
    for (const QString &file : { first, line ? second : first }) {
        const CliResult run = runCliProcess(Cli, testArguments(sim.devicePath(), "retest.yaml", serial, dir.path(), file, line));
        QCOMPARE(run.exitCode, 1);
        records << run.outLines().last().section(QStringLiteral("(record "), 1).chopped(1);
    }
    const int sent = moduleReceived(sim.trace()).size();
    const CliResult refused = runCliProcess(Cli, testArguments(sim.devicePath(), "retest.yaml", serial, dir.path(), second, line));
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errLines().size(), 1);
    const QString said = refused.errLines().first();
    QVERIFY2(said.startsWith(QStringLiteral("corvane-cli: %1: 2 failed attempts: send to rework (").arg(serial)), qPrintable(said));
    for (const QString &record : records)
        QVERIFY2(said.contains(QFileInfo(record).absoluteFilePath()), qPrintable(said + QLatin1Char(' ') + record));
    QVERIFY2(said.endsWith(QLatin1String("; nothing was sent")), qPrintable(said));
    QTest::qWait(200);
    QCOMPARE(moduleReceived(sim.trace()).size(), sent);
    // Another plan, or a plan without the policy, is not refused.
    const CliResult other = runCliProcess(Cli, testArguments(sim.devicePath(), "fail.yaml", serial, dir.path(), second, line));
    QCOMPARE(other.exitCode, 1);
}

void tst_HistoryCli::upgradeKept()
{
    QTemporaryDir store;
    SimProcess sim;
    QVERIFY(sim.start(Sim, QStringList { "--firmware-dir", store.path(), "--boot-timeout", "20" }));
    const QString image = writeFile(work, QStringLiteral("fw-h.bin"), QByteArray(3000, 'f'));
    const QString file = work.filePath(QStringLiteral("upgrade.sqlite"));
    const CliResult upgrade = runCliProcess(
        Cli, { "--port", sim.devicePath(), "upgrade", image, "--serial", "UP-1", "--history-file", file }, 60000);
    QVERIFY2(upgrade.finished, qPrintable(upgrade.err));
    QCOMPARE(upgrade.exitCode, 0);
    QCOMPARE(upgrade.err, QString());
    const CliResult history = runCliProcess(Cli, { "history", "UP-1", "--history-file", file, "--json" });
    QCOMPARE(history.outLines().size(), 1);
    const QJsonObject run = QJsonDocument::fromJson(history.outLines().first().toUtf8()).object();
    QCOMPARE(run.value("kind").toString(), QStringLiteral("upgrade"));
    QCOMPARE(run.value("plan").toString(), QStringLiteral("fw-h.bin"));
    QCOMPARE(run.value("verdict").toString(), QStringLiteral("PASS"));
    // An upgrade is no plan run: the yield does not count it.
    const CliResult yield = runCliProcess(Cli, { "yield", "--history-file", file, "--json" });
    QCOMPARE(QJsonDocument::fromJson(yield.out.toUtf8()).object().value("runs").toInt(), 0);
}

// The station file's history_file (beside it when relative) takes the run;
// a server address with a password in it is refused before anything is sent.
void tst_HistoryCli::stationFileNamesTheHistory()
{
    QTemporaryDir dir;
    const QString good = writeFile(dir, QStringLiteral("station.yaml"),
                                   "station: ST-9\nline: L1\nfixture: F1\nhistory_file: kept.sqlite\n");
    const QString bad = writeFile(dir, QStringLiteral("bad.yaml"),
                                  "station: ST-9\nline: L1\nfixture: F1\nhistory: postgresql://u:secret@host/db\n");
    SimProcess sim;
    QVERIFY(sim.start(Sim, SimArguments));
    const QStringList base { "--port", sim.devicePath(), "test", work.filePath("pass.yaml"), "--serial", "ST-1",
                             "--records", dir.path() };
    const CliResult refused = runCliProcess(Cli, base + QStringList { "--station", bad });
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.startsWith(QStringLiteral("corvane-cli: %1: history: the server address holds a password").arg(bad)),
             qPrintable(refused.err));
    QVERIFY(!refused.err.contains(QLatin1String("secret")));
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
    const CliResult run = runCliProcess(Cli, base + QStringList { "--station", good });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    const CliResult history = runCliProcess(Cli, { "history", "ST-1", "--history-file", dir.filePath("kept.sqlite"), "--json" });
    QCOMPARE(history.outLines().size(), 1);
    QCOMPARE(QJsonDocument::fromJson(history.outLines().first().toUtf8()).object().value("station").toString(),
             QStringLiteral("ST-9"));
}

QTEST_GUILESS_MAIN(tst_HistoryCli)
#include "tst_historycli.moc"
