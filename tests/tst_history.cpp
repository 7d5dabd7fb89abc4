// The unit history: the local SQLite file and a real private PostgreSQL
// server, store and forward through stops and kills, several writers at
// once, import of records, yield, Pareto and capability, hostile text and
// a local file that cannot be written.
#include "history/historydatabase.h"
#include "history/historyimport.h"
#include "history/historyqueries.h"
#include "history/historyservice.h"
#include "history/historytables.h"
#include "plan/planreader.h"

#include "historyrows.h"
#include "postgresserver.h"
#include "unusablehistory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <unistd.h>

namespace {

const QDateTime Day0(QDate(2027, 1, 4), QTime(8, 0), Qt::UTC);

// A run of three steps; failing names the step that failed (its distance
// measurement missed 299.5 to 300.5), empty for a pass.
HistoryRun makeRun(const QString &serial, const QString &plan, const QString &station, const QString &failing,
                   const QDateTime &start, double distance = 300.0)
{
    HistoryRun run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.serial = serial;
    run.planName = plan;
    run.planVersion = QStringLiteral("1.2");
    run.planSha256 = QStringLiteral("ab12");
    run.station = station;
    run.line = QStringLiteral("line 1");
    run.fixture = QStringLiteral("F1");
    run.operatorName = QStringLiteral("op");
    run.toolVersion = QStringLiteral("1.0");
    run.start = start;
    run.end = start.addSecs(20);
    run.verdict = failing.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    run.recordFile = QStringLiteral("/records/%1.jsonl").arg(run.runId);
    for (const QString &name : { QStringLiteral("self-check"), QStringLiteral("range"), QStringLiteral("temperature") }) {
        HistoryStep step;
        step.index = run.steps.size();
        step.name = name;
        const bool fails = name == failing;
        step.outcome = fails ? QStringLiteral("FAIL") : QStringLiteral("PASS");
        step.reason = fails ? QStringLiteral("%1_value outside 299.5 to 300.5").arg(name) : QString();
        step.ms = 150 + step.index;
        HistoryMeasurement m;
        m.name = name + QStringLiteral("_value");
        m.value = fails ? 301.0 : distance;
        m.unit = QStringLiteral("m");
        m.low = 299.5;
        m.high = 300.5;
        m.statistic = QStringLiteral("each");
        m.passed = !fails;
        step.measurements.append(m);
        run.steps.append(step);
    }
    return run;
}

using HistoryRows::dump;
using HistoryRows::runIds;

int rows(QSqlDatabase db, const QString &table)
{
    return HistoryRows::count(db, table);
}

} // namespace

class tst_History : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void schemaCreatedOnceAndKept();
    void storeAndForwardThroughStopsAndKills();
    void slowServerTimesOutAndLosesNothing();
    void eightWritersAtOnce();
    void importTwice();
    void yieldOfHandMadeHistories_data();
    void yieldOfHandMadeHistories();
    void capabilityAgainstIndependentFigures();
    void hostileTextStoredAndFound();
    void unusableLocalFile_data();
    void unusableLocalFile();
    void passwordNeverInTheAddress();
    void retestPolicyRead_data();
    void retestPolicyRead();

private:
    // The databases a query test runs on: the local file, and the server
    // when one could be started.
    QStringList databases();
    QSqlDatabase open(const QString &which);
    void clearServer();

    QTemporaryDir work;
    PostgresServer server;
    bool serverUp = false;
    QString serverProblem;
    int opened = 0;
};

void tst_History::initTestCase()
{
    qRegisterMetaType<HistoryRun>();
    serverProblem = PostgresServer::unavailable();
    if (serverProblem.isEmpty()) {
        serverUp = server.create();
        if (!serverUp)
            QFAIL(qPrintable(server.errorText()));
        qputenv("PGPASSFILE", QFile::encodeName(server.passFile()));
    } else {
        qWarning("%s: the PostgreSQL cases are skipped", qPrintable(serverProblem));
    }
}

void tst_History::cleanup()
{
    for (const QString &name : QSqlDatabase::connectionNames())
        HistoryDatabase::close(name);
}

QStringList tst_History::databases()
{
    QStringList list { QStringLiteral("sqlite") };
    if (serverUp)
        list << QStringLiteral("postgresql");
    return list;
}

void tst_History::clearServer()
{
    QString why;
    QVERIFY2(HistoryRows::clearServer(server.url(), &why), qPrintable(why));
}

// A fresh, empty database of the kind named.
QSqlDatabase tst_History::open(const QString &which)
{
    const QString name = QStringLiteral("db%1").arg(++opened);
    QString why;
    bool ok = false;
    if (which == QLatin1String("sqlite")) {
        ok = HistoryDatabase::openLocal(name, work.filePath(name + QStringLiteral(".sqlite")), &why);
    } else {
        clearServer();
        ok = HistoryDatabase::openServer(name, server.url(), &why);
    }
    if (!ok)
        qWarning("%s", qPrintable(why));
    return QSqlDatabase::database(name, false);
}

void tst_History::schemaCreatedOnceAndKept()
{
    for (const QString &which : databases()) {
        QSqlDatabase db = open(which);
        QVERIFY2(db.isOpen(), qPrintable(which));
        QCOMPARE(HistoryDatabase::schemaVersion(db), HistoryDatabase::SchemaVersion);
        QCOMPARE(rows(db, QStringLiteral("schema_version")), 1);
        QString why;
        const HistoryRun run = makeRun(QStringLiteral("S1"), QStringLiteral("P"), QStringLiteral("st"), QString(), Day0);
        QCOMPARE(HistoryTables::write(db, run, &why), HistoryTables::Written::Stored);
        // A newer tool raised the version: this one keeps reading and writing.
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                               .arg(HistoryDatabase::SchemaVersion + 1));
        const QString name = db.connectionName();
        const QString file = db.databaseName();
        db = QSqlDatabase();
        HistoryDatabase::close(name);
        const bool reopened = which == QLatin1String("sqlite")
                                  ? HistoryDatabase::openLocal(name, file, &why)
                                  : HistoryDatabase::openServer(name, server.url(), &why);
        QVERIFY2(reopened, qPrintable(why));
        db = QSqlDatabase::database(name);
        QCOMPARE(HistoryDatabase::schemaVersion(db), HistoryDatabase::SchemaVersion + 1);
        QCOMPARE(rows(db, QStringLiteral("schema_version")), 2);
        QCOMPARE(HistoryTables::write(db, run, &why), HistoryTables::Written::AlreadyThere);
        const HistoryRun second = makeRun(QStringLiteral("S2"), QStringLiteral("P"), QStringLiteral("st"), QString(), Day0);
        QCOMPARE(HistoryTables::write(db, second, &why), HistoryTables::Written::Stored);
        QCOMPARE(rows(db, QStringLiteral("runs")), 2);
        QCOMPARE(rows(db, QStringLiteral("steps")), 6);
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM schema_version WHERE version > %1").arg(HistoryDatabase::SchemaVersion));
    }
}

void tst_History::storeAndForwardThroughStopsAndKills()
{
    if (!serverUp)
        QSKIP(qPrintable(serverProblem));
    clearServer();
    const QString local = work.filePath(QStringLiteral("forward.sqlite"));
    HistoryService history({ local, server.url() });
    QStringList problems;
    connect(&history, &HistoryService::problem, this, [&problems](const QString &line) { problems << line; });
    QVector<HistoryRun> stored;
    int waitingWhileDown = 0;
    for (int i = 0; i < 50; ++i) {
        if (i == 10)
            QVERIFY2(server.stop(), qPrintable(server.errorText()));
        if (i == 20 || i == 40)
            QVERIFY2(server.start(), qPrintable(server.errorText()));
        if (i == 30)
            server.kill();
        const HistoryRun run = makeRun(QStringLiteral("U%1").arg(i), QStringLiteral("forward"), QStringLiteral("st"),
                                       i % 7 == 3 ? QStringLiteral("range") : QString(), Day0.addSecs(60 * i));
        stored << run;
        history.store(run);
        history.waitUntilSettled();
        if (i == 19 || i == 39)
            waitingWhileDown = history.waiting();
        if (i == 19)
            QCOMPARE(history.waiting(), 10);
    }
    QVERIFY(waitingWhileDown > 0);
    // Everything before the restart went on with the next run.
    history.forward();
    history.waitUntilSettled();
    QCOMPARE(history.waiting(), 0);
    QVERIFY(!problems.isEmpty());
    QVERIFY2(problems.first().contains(QLatin1String("history server")), qPrintable(problems.first()));
    QVERIFY2(problems.first().contains(QLatin1String("to be forwarded; the records are kept)")), qPrintable(problems.first()));
    QVERIFY(!problems.first().contains(QLatin1String("line-secret")));

    QString why;
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("local"), local, &why), qPrintable(why));
    QVERIFY2(HistoryDatabase::openServer(QStringLiteral("server"), server.url(), &why), qPrintable(why));
    QSqlDatabase localDb = QSqlDatabase::database(QStringLiteral("local"));
    QSqlDatabase serverDb = QSqlDatabase::database(QStringLiteral("server"));
    QCOMPARE(rows(serverDb, QStringLiteral("runs")), 50);
    QCOMPARE(rows(serverDb, QStringLiteral("steps")), 150);
    QCOMPARE(rows(serverDb, QStringLiteral("measurements")), 150);
    QCOMPARE(runIds(serverDb), runIds(localDb));
    for (const HistoryRun &run : stored) {
        HistoryRun onServer, onStation;
        QVERIFY2(HistoryTables::read(serverDb, run.runId, &onServer, &why), qPrintable(why));
        QVERIFY2(HistoryTables::read(localDb, run.runId, &onStation, &why), qPrintable(why));
        QCOMPARE(dump(onServer), dump(run));
        QCOMPARE(dump(onStation), dump(run));
    }
}

// A server that does not answer in time (its table locked by another
// session) ends the statement at its timeout: the run waits, and is
// forwarded once, when the server answers again.
void tst_History::slowServerTimesOutAndLosesNothing()
{
    if (!serverUp)
        QSKIP(qPrintable(serverProblem));
    clearServer();
    QString why;
    QVERIFY2(HistoryDatabase::openServer(QStringLiteral("blocker"), server.url(), &why), qPrintable(why));
    QSqlDatabase blocker = QSqlDatabase::database(QStringLiteral("blocker"));
    QSqlQuery lock(blocker);
    QVERIFY(lock.exec(QStringLiteral("BEGIN")));
    QVERIFY(lock.exec(QStringLiteral("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE")));
    HistoryService history({ work.filePath(QStringLiteral("slow.sqlite")), server.url() });
    QStringList problems;
    connect(&history, &HistoryService::problem, this, [&problems](const QString &line) { problems << line; });
    const HistoryRun run = makeRun(QStringLiteral("SLOW"), QStringLiteral("P"), QStringLiteral("s"), QString(), Day0);
    history.store(run);
    history.waitUntilSettled();
    QCOMPARE(history.waiting(), 1);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(QLatin1String("statement timeout")), qPrintable(problems.first()));
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    history.forward();
    history.waitUntilSettled();
    QCOMPARE(history.waiting(), 0);
    QCOMPARE(runIds(blocker), QStringList { run.runId });
    QCOMPARE(rows(blocker, QStringLiteral("steps")), 3);
}

void tst_History::eightWritersAtOnce()
{
    const QString local = work.filePath(QStringLiteral("eight.sqlite"));
    if (serverUp)
        clearServer();
    const QString url = serverUp ? server.url() : QStringLiteral("-");
    QVector<QProcess *> writers;
    for (int i = 0; i < 8; ++i) {
        auto *writer = new QProcess(this);
        writer->start(QStringLiteral(HISTORY_WRITER_EXE),
                      { local, url, QStringLiteral("10"), QStringLiteral("w%1").arg(i) });
        writers << writer;
    }
    QSet<QString> given;
    for (QProcess *writer : writers) {
        QVERIFY(writer->waitForFinished(120000));
        const QStringList lines = QString::fromLatin1(writer->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(writer->exitCode(), 0);
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.last(), QStringLiteral("waiting 0"));
        for (const QString &id : lines.mid(0, 10))
            given.insert(id);
        delete writer;
    }
    QCOMPARE(given.size(), 80);
    QString why;
    QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("local"), local, &why), qPrintable(why));
    QStringList expected = given.values();
    expected.sort();
    QCOMPARE(runIds(QSqlDatabase::database(QStringLiteral("local"))), expected);
    QCOMPARE(rows(QSqlDatabase::database(QStringLiteral("local")), QStringLiteral("steps")), 240);
    if (serverUp) {
        QVERIFY2(HistoryDatabase::openServer(QStringLiteral("server"), server.url(), &why), qPrintable(why));
        QCOMPARE(runIds(QSqlDatabase::database(QStringLiteral("server"))), expected);
        QCOMPARE(rows(QSqlDatabase::database(QStringLiteral("server")), QStringLiteral("steps")), 240);
    }
}

namespace {

// Writes run as the record sink does: OCP JSONL with the run's metadata.
void writeRecord(const QString &path, const HistoryRun &run)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    int sequence = 0;
    auto line = [&](const QDateTime &time, const QString &kind, const QJsonObject &body) {
        QJsonObject object { { kind, body },
                             { QStringLiteral("sequenceNumber"), sequence++ },
                             { QStringLiteral("timestamp"), time.toString(Qt::ISODateWithMs) } };
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    };
    line(run.start, QStringLiteral("schemaVersion"), { { QStringLiteral("major"), 2 }, { QStringLiteral("minor"), 0 } });
    const QJsonObject metadata { { QStringLiteral("runId"), run.runId }, { QStringLiteral("station"), run.station },
                                 { QStringLiteral("line"), run.line }, { QStringLiteral("fixture"), run.fixture },
                                 { QStringLiteral("socket"), run.socket }, { QStringLiteral("operator"), run.operatorName },
                                 { QStringLiteral("planFile"), QStringLiteral("/plans/p.yaml") },
                                 { QStringLiteral("planSha256"), run.planSha256 }, { QStringLiteral("attempt"), run.attempt },
                                 { QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0") }, { QStringLiteral("baud"), 115200 },
                                 { QStringLiteral("toolVersion"), run.toolVersion } };
    const QJsonObject dut { { QStringLiteral("dutInfoId"), run.serial }, { QStringLiteral("name"), run.serial },
                            { QStringLiteral("metadata"), QJsonObject { { QStringLiteral("serial"), run.serial } } } };
    line(run.start, QStringLiteral("testRunArtifact"),
         { { QStringLiteral("testRunStart"), QJsonObject { { QStringLiteral("name"), run.planName },
                                                           { QStringLiteral("version"), run.planVersion },
                                                           { QStringLiteral("metadata"), metadata },
                                                           { QStringLiteral("dutInfo"), dut } } } });
    QDateTime time = run.start;
    for (const HistoryStep &step : run.steps) {
        const QString id = QString::number(step.index);
        auto stepLine = [&](const QString &kind, const QJsonObject &body) {
            line(time, QStringLiteral("testStepArtifact"), { { QStringLiteral("testStepId"), id }, { kind, body } });
        };
        stepLine(QStringLiteral("testStepStart"), { { QStringLiteral("name"), step.name } });
        for (const HistoryMeasurement &m : step.measurements) {
            QJsonArray validators;
            if (m.low)
                validators.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("GREATER_THAN_OR_EQUAL") },
                                                { QStringLiteral("value"), *m.low } });
            if (m.high)
                validators.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("LESS_THAN_OR_EQUAL") },
                                                { QStringLiteral("value"), *m.high } });
            stepLine(QStringLiteral("measurement"), { { QStringLiteral("name"), m.name },
                                                      { QStringLiteral("value"), *m.value },
                                                      { QStringLiteral("unit"), m.unit },
                                                      { QStringLiteral("validators"), validators } });
        }
        stepLine(QStringLiteral("diagnosis"), { { QStringLiteral("verdict"), step.name + QStringLiteral("-x") },
                                                { QStringLiteral("type"), step.outcome },
                                                { QStringLiteral("message"), step.reason } });
        time = time.addMSecs(step.ms);
        stepLine(QStringLiteral("testStepEnd"), { { QStringLiteral("status"), QStringLiteral("COMPLETE") } });
    }
    line(run.end, QStringLiteral("testRunArtifact"),
         { { QStringLiteral("testRunEnd"), QJsonObject { { QStringLiteral("status"), QStringLiteral("COMPLETE") },
                                                         { QStringLiteral("result"), run.verdict } } } });
}

} // namespace

void tst_History::importTwice()
{
    QTemporaryDir records;
    QVector<HistoryRun> written;
    for (int i = 0; i < 6; ++i) {
        HistoryRun run = makeRun(QStringLiteral("IMP%1").arg(i), QStringLiteral("import"), QStringLiteral("st2"),
                                 i % 2 ? QStringLiteral("temperature") : QString(), Day0.addSecs(i * 100));
        run.attempt = 1 + i % 3;
        run.recordFile = records.filePath(QStringLiteral("IMP%1_PASS.jsonl").arg(i));
        writeRecord(run.recordFile, run);
        written << run;
    }
    // Damaged: a line cut in the middle, and a file that is no record at all.
    QFile cut(records.filePath(QStringLiteral("CUT_FAIL.jsonl")));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write("{\"schemaVersion\":{\"major\":2},\"sequenceNumber\":0}\n{\"testRunArtifact\":{\"testRunStart\":{\"na");
    cut.close();
    QFile other(records.filePath(QStringLiteral("notes.jsonl")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("{\"hello\":1}\n");
    other.close();

    for (const QString &which : databases()) {
        QSqlDatabase db = open(which);
        QVERIFY(db.isOpen());
        const HistoryImport::Summary first = HistoryImport::importFolder(db, records.path());
        QCOMPARE(first.imported, 6);
        QCOMPARE(first.alreadyThere, 0);
        QCOMPARE(first.damaged.size(), 2);
        QVERIFY2(first.damaged.at(0).startsWith(records.filePath(QStringLiteral("CUT_FAIL.jsonl")) + QStringLiteral(": line 2")),
                 qPrintable(first.damaged.at(0)));
        QVERIFY2(first.damaged.at(1).contains(QLatin1String("notes.jsonl: no run start")), qPrintable(first.damaged.at(1)));
        const HistoryImport::Summary second = HistoryImport::importFolder(db, records.path());
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.alreadyThere, 6);
        QCOMPARE(rows(db, QStringLiteral("runs")), 6);
        QCOMPARE(rows(db, QStringLiteral("steps")), 18);
        QCOMPARE(rows(db, QStringLiteral("measurements")), 18);
        // The same rows as the sink would have written.
        for (const HistoryRun &run : written) {
            HistoryRun read;
            QString why;
            QVERIFY2(HistoryTables::read(db, run.runId, &read, &why), qPrintable(why));
            QCOMPARE(dump(read), dump(run));
        }
    }
}

void tst_History::yieldOfHandMadeHistories_data()
{
    // Runs in time order: "SERIAL PLAN STATION pass" or "... fail:STEP".
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("firstPass");
    QTest::addColumn<int>("finalPass");
    QTest::addColumn<int>("retests");
    QTest::addColumn<QString>("pareto"); // failing steps, most first: "range=2,temperature=1"

    QTest::newRow("first pass") << QStringList { "A P1 s1 pass", "B P1 s1 pass" } << "" << "" << 2 << 2 << 2 << 0 << "";
    QTest::newRow("pass on retest") << QStringList { "A P1 s1 fail:range", "A P1 s1 pass", "B P1 s1 pass" } << ""
                                    << "" << 2 << 1 << 2 << 1 << "range=1";
    QTest::newRow("fail after three attempts")
        << QStringList { "A P1 s1 fail:range", "A P1 s1 fail:range", "A P1 s1 fail:temperature", "B P1 s1 pass" } << ""
        << "" << 2 << 1 << 1 << 2 << "range=2,temperature=1";
    QStringList stations { "A P1 s1 fail:range", "A P1 s2 pass", "B P1 s2 pass", "C P1 s1 fail:self-check" };
    QTest::newRow("two stations, all") << stations << "" << "" << 3 << 1 << 2 << 1 << "range=1,self-check=1";
    QTest::newRow("two stations, s2") << stations << "" << "s2" << 2 << 2 << 2 << 0 << "";
    QTest::newRow("two stations, s1") << stations << "" << "s1" << 2 << 0 << 0 << 0 << "range=1,self-check=1";
    QStringList plans { "A P1 s1 pass", "A P2 s1 fail:range", "A P2 s1 pass", "B P2 s1 fail:temperature",
                        "B P2 s1 fail:range", "C P1 s1 fail:range" };
    QTest::newRow("two plans, all") << plans << "" << "" << 4 << 1 << 2 << 2 << "range=3,temperature=1";
    QTest::newRow("two plans, P2") << plans << "P2" << "" << 2 << 0 << 1 << 2 << "range=2,temperature=1";
    QTest::newRow("two plans, P1") << plans << "P1" << "" << 2 << 1 << 1 << 0 << "range=1";
    QTest::newRow("nothing") << QStringList() << "" << "" << 0 << 0 << 0 << 0 << "";
}

void tst_History::yieldOfHandMadeHistories()
{
    QFETCH(QStringList, history);
    QFETCH(QString, plan);
    QFETCH(QString, station);
    QFETCH(int, units);
    QFETCH(int, firstPass);
    QFETCH(int, finalPass);
    QFETCH(int, retests);
    QFETCH(QString, pareto);

    for (const QString &which : databases()) {
        QSqlDatabase db = open(which);
        QVERIFY(db.isOpen());
        QString why;
        // A day earlier and a day later: outside the period.
        QCOMPARE(HistoryTables::write(db, makeRun("A", "P1", "s1", "range", Day0.addDays(-1)), &why),
                 HistoryTables::Written::Stored);
        QCOMPARE(HistoryTables::write(db, makeRun("A", "P1", "s1", "range", Day0.addDays(1)), &why),
                 HistoryTables::Written::Stored);
        for (int i = 0; i < history.size(); ++i) {
            const QStringList words = history.at(i).split(QLatin1Char(' '));
            const QString failing = words.at(3).startsWith(QLatin1String("fail:")) ? words.at(3).mid(5) : QString();
            QCOMPARE(HistoryTables::write(db, makeRun(words.at(0), words.at(1), words.at(2), failing,
                                                      Day0.addSecs(60 * i)), &why),
                     HistoryTables::Written::Stored);
        }
        HistoryFilter filter { Day0.addSecs(-3600), Day0.addSecs(12 * 3600), plan, station };
        YieldReport report;
        QVERIFY2(HistoryQueries::yield(db, filter, 10, &report, &why), qPrintable(why));
        QCOMPARE(report.units, units);
        QCOMPARE(report.firstPassUnits, firstPass);
        QCOMPARE(report.finalPassUnits, finalPass);
        QCOMPARE(report.retests, retests);
        QCOMPARE(report.runs, units + retests);
        QCOMPARE(report.firstPassYield, units ? double(firstPass) / units : 0.0);
        QCOMPARE(report.finalYield, units ? double(finalPass) / units : 0.0);

        const QStringList expected = pareto.isEmpty() ? QStringList() : pareto.split(QLatin1Char(','));
        QCOMPARE(report.failingSteps.size(), expected.size());
        QCOMPARE(report.failingMeasurements.size(), expected.size());
        int total = 0;
        for (const QString &item : expected)
            total += item.section(QLatin1Char('='), 1).toInt();
        int running = 0;
        for (int i = 0; i < expected.size(); ++i) {
            const QString name = expected.at(i).section(QLatin1Char('='), 0, 0);
            const int count = expected.at(i).section(QLatin1Char('='), 1).toInt();
            running += count;
            QCOMPARE(report.failingSteps.at(i).name, name);
            QCOMPARE(report.failingSteps.at(i).count, count);
            QCOMPARE(report.failingSteps.at(i).share, double(count) / total);
            QCOMPARE(report.failingSteps.at(i).cumulative, double(running) / total);
            QCOMPARE(report.failingMeasurements.at(i).name, name + QStringLiteral("_value"));
            QCOMPARE(report.failingMeasurements.at(i).count, count);
        }
    }
}

void tst_History::capabilityAgainstIndependentFigures()
{
    // Three days of a distance drifting up 0.01 m a day, with a spread.
    QVector<double> values;
    QVector<QDateTime> times;
    for (int day = 0; day < 3; ++day) {
        for (int i = 0; i < 20; ++i) {
            values << 300.0 + 0.01 * day + 0.003 * ((i * 7) % 11 - 5);
            times << Day0.addDays(day).addSecs(i * 300);
        }
    }
    // Independently: two-pass mean and sample deviation.
    double sum = 0;
    for (double v : values)
        sum += v;
    const double mean = sum / values.size();
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / (values.size() - 1));
    const double cp = (300.5 - 299.5) / (6 * sd);
    const double cpk = std::min(300.5 - mean, mean - 299.5) / (3 * sd);

    for (const QString &which : databases()) {
        QSqlDatabase db = open(which);
        QVERIFY(db.isOpen());
        QString why;
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(HistoryTables::write(db, makeRun(QStringLiteral("C%1").arg(i), "cap", "s1", QString(), times.at(i),
                                                      values.at(i)), &why),
                     HistoryTables::Written::Stored);
        // Another plan's values of the same name stay out when filtered.
        QCOMPARE(HistoryTables::write(db, makeRun("X", "other", "s1", QString(), Day0, 100.0), &why),
                 HistoryTables::Written::Stored);
        CapabilityReport report;
        QVERIFY2(HistoryQueries::capability(db, QStringLiteral("range_value"), HistoryFilter { {}, {}, "cap", {} },
                                            &report, &why),
                 qPrintable(why));
        QCOMPARE(report.count, values.size());
        QVERIFY(qAbs(report.mean - mean) < 1e-9);
        QVERIFY(report.sd && qAbs(*report.sd - sd) < 1e-9);
        QCOMPARE(report.min, *std::min_element(values.begin(), values.end()));
        QCOMPARE(report.max, *std::max_element(values.begin(), values.end()));
        QCOMPARE(report.low, std::optional<double>(299.5));
        QCOMPARE(report.high, std::optional<double>(300.5));
        QVERIFY(report.cp && qAbs(*report.cp - cp) < 1e-6);
        QVERIFY(report.cpk && qAbs(*report.cpk - cpk) < 1e-6);
        QCOMPARE(report.unit, QStringLiteral("m"));
        QCOMPARE(report.days.size(), 3);
        QCOMPARE(report.days.at(1).day, Day0.date().addDays(1));
        QCOMPARE(report.days.at(1).count, 20);
        QVERIFY(report.driftPerDay && qAbs(*report.driftPerDay - 0.01) < 1e-9);

        // One-sided limit: Cpk from that side, no Cp; a single value has no deviation.
        CapabilityReport one;
        one.mean = 10;
        one.sd = 2;
        one.high = 16;
        HistoryQueries::capabilityIndices(&one);
        QVERIFY(!one.cp);
        QCOMPARE(one.cpk, std::optional<double>(1.0));
        QVERIFY2(HistoryQueries::capability(db, QStringLiteral("range_value"), HistoryFilter { {}, {}, "other", {} },
                                            &report, &why),
                 qPrintable(why));
        QCOMPARE(report.count, 1);
        QVERIFY(!report.sd && !report.cp && !report.cpk);
    }
}

void tst_History::hostileTextStoredAndFound()
{
    const QStringList hostile { QStringLiteral("O'Brien"), QStringLiteral("x\"; DROP TABLE runs; --"),
                                QStringLiteral("'; DROP TABLE runs; --"), QStringLiteral("back\\slash\\'"),
                                QStringLiteral("semi;colon"), QStringLiteral("per%cent_under"),
                                QStringLiteral("ünï €") };
    for (const QString &which : databases()) {
        QSqlDatabase db = open(which);
        QVERIFY(db.isOpen());
        QString why;
        for (const QString &text : hostile) {
            HistoryRun run = makeRun(text, text, text, QStringLiteral("range"), Day0);
            run.steps[1].name = text;
            run.steps[1].reason = text;
            run.steps[1].measurements[0].name = text;
            run.operatorName = text;
            QCOMPARE(HistoryTables::write(db, run, &why), HistoryTables::Written::Stored);
            HistoryRun read;
            QVERIFY(HistoryTables::read(db, run.runId, &read, &why));
            QCOMPARE(dump(read), dump(run));
        }
        for (const QString &text : hostile) {
            QVector<UnitRun> runs;
            QVERIFY2(HistoryQueries::unitHistory(db, text, &runs, &why), qPrintable(why));
            QCOMPARE(runs.size(), 1);
            QCOMPARE(runs.first().planName, text);
            QCOMPARE(runs.first().failingStep, text);
            QCOMPARE(runs.first().failingMeasurement, text);
            YieldReport report;
            QVERIFY2(HistoryQueries::yield(db, HistoryFilter { {}, {}, text, text }, 10, &report, &why), qPrintable(why));
            QCOMPARE(report.units, 1);
            CapabilityReport capability;
            QVERIFY(HistoryQueries::capability(db, text, HistoryFilter { {}, {}, text, {} }, &capability, &why));
            QCOMPARE(capability.count, 1);
        }
        // A name like a LIKE pattern matches only itself.
        QVector<UnitRun> none;
        QVERIFY(HistoryQueries::unitHistory(db, QStringLiteral("per_cent%under"), &none, &why));
        QVERIFY(none.isEmpty());
        QCOMPARE(rows(db, QStringLiteral("runs")), hostile.size());
    }
}

void tst_History::unusableLocalFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said"); // what the one line names
    QTest::newRow("locked") << "locked" << "database is locked";
    QTest::newRow("not a database") << "garbage" << "file is not a database";
    QTest::newRow("read-only") << "read-only" << "read-only";
    QTest::newRow("full") << "full" << "the disk is full";
}

// The writer stores one run in a file that cannot take it: it says so in one
// line naming the file and counts the run as waiting.
void tst_History::unusableLocalFile()
{
    QFETCH(QString, damage);
    QFETCH(QString, said);
    UnusableHistory unusable;
    const QString file = unusable.file();
    QString program = QStringLiteral(HISTORY_WRITER_EXE);
    QStringList arguments { file, QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("bad") };
    QString why;
    bool skip = false;
    if (!unusable.prepare(damage, &program, &arguments, &why, &skip)) {
        if (skip)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    QProcess writer;
    writer.start(program, arguments);
    QVERIFY(writer.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(writer.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(writer.readAllStandardError());
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY2(out.endsWith(QLatin1String("waiting 1\n")), qPrintable(out + err));
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("history: ") + file), qPrintable(err));
    QVERIFY2(lines.first().contains(said), qPrintable(err));
    QVERIFY2(lines.first().endsWith(QLatin1String("(1 run waits to be stored; the records are kept)")), qPrintable(err));
    if (damage == QLatin1String("locked")) {
        // A run that waited is stored at the next try once the lock is gone.
        HistoryService history({ file, QString() });
        const HistoryRun run = makeRun("waited", "P", "s", QString(), Day0);
        history.store(run);
        history.waitUntilSettled();
        QCOMPARE(history.waiting(), 1);
        unusable.unlock();
        history.forward();
        history.waitUntilSettled();
        QCOMPARE(history.waiting(), 0);
        QVERIFY2(HistoryDatabase::openLocal(QStringLiteral("after"), file, &why), qPrintable(why));
        QCOMPARE(runIds(QSqlDatabase::database(QStringLiteral("after"))), QStringList { run.runId });
    }
}

void tst_History::passwordNeverInTheAddress()
{
    QVERIFY(HistoryDatabase::serverProblem(QStringLiteral("postgresql://u:secret@host/db")).contains(QLatin1String("pgpass")));
    QVERIFY(!HistoryDatabase::serverProblem(QStringLiteral("postgresql://u:secret@host/db")).contains(QLatin1String("secret")));
    QVERIFY(HistoryDatabase::serverProblem(QStringLiteral("postgresql://u@host/db")).isEmpty());
    QVERIFY(HistoryDatabase::serverProblem(QStringLiteral("postgresql://u@/db?host=/run/pg")).isEmpty());
    QVERIFY(!HistoryDatabase::serverProblem(QStringLiteral("postgresql://u@host/")).isEmpty());
    QVERIFY(!HistoryDatabase::serverProblem(QStringLiteral("postgresql://u@host/db?sslmode=disable&password=x")).isEmpty());
    QVERIFY(!HistoryDatabase::serverProblem(QStringLiteral("mysql://u@host/db")).isEmpty());
    if (!serverUp)
        return;
    // Without the pgpass file the server refuses, and the message holds no secret.
    const QByteArray passFile = qgetenv("PGPASSFILE");
    qunsetenv("PGPASSFILE");
    QString why;
    QVERIFY(!HistoryDatabase::openServer(QStringLiteral("nopass"), server.url(), &why));
    QVERIFY2(why.startsWith(QLatin1String("the history server postgresql:///postgres")), qPrintable(why));
    qputenv("PGPASSWORD", "line-secret");
    QVERIFY2(HistoryDatabase::openServer(QStringLiteral("withpass"), server.url(), &why), qPrintable(why));
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", passFile);
}

void tst_History::retestPolicyRead_data()
{
    QTest::addColumn<QByteArray>("retest");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("none") << QByteArray() << -1 << "";
    QTest::newRow("two") << QByteArray("retest: {max: 2}\n") << 2 << "";
    QTest::newRow("zero") << QByteArray("retest:\n  max: 0\n") << 0 << "";
    QTest::newRow("negative") << QByteArray("retest: {max: -1}\n") << -1 << "p.yaml:2:15: retest max must be a whole number from 0 to 100";
    QTest::newRow("fraction") << QByteArray("retest: {max: 1.5}\n") << -1 << "p.yaml:2:15: retest max must be a whole number";
    QTest::newRow("a number alone") << QByteArray("retest: 3\n") << -1 << "p.yaml:2:9: retest must be a mapping: retest: {max: N}";
    QTest::newRow("no max") << QByteArray("retest: {}\n") << -1 << "p.yaml:2:9: retest needs max: N";
    QTest::newRow("unknown key") << QByteArray("retest: {max: 1, min: 0}\n") << -1 << "p.yaml:2:";
}

void tst_History::retestPolicyRead()
{
    QFETCH(QByteArray, retest);
    QFETCH(int, max);
    QFETCH(QString, refusal);
    TestPlan plan;
    QString error;
    const bool read = PlanReader::readText("plan: p\n" + retest + "steps:\n  - name: a\n    command: range\n"
                                           "    expect: {distance1_m: [1, 2]}\n",
                                           QStringLiteral("p.yaml"), plan, error);
    QCOMPARE(read, refusal.isEmpty());
    if (read)
        QCOMPARE(plan.retestMax, max);
    else
        QVERIFY2(error.startsWith(refusal), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_History)
#include "tst_history.moc"
