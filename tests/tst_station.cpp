// A station of eight sockets, each a vantor-sim on a pseudo-terminal of its
// own with its own targets: eight module sessions in one process keep to
// their own port and answers; corvane-cli --station runs a plan on all of
// them at once and every record equals the one the same module gives when
// tested alone, with station and socket in it; faults on sockets 3 and 6
// (silence, bad check bytes, a killed simulator, a port that is not there,
// a module left ranging) change only those two; eight upgrades at once put
// the image byte for byte into each simulator's folder, and a simulator
// killed halfway fails only its socket. Bad station requests send nothing.
// Every socket's port is a link named like the others' (sN/tty): one
// socket's lock under the shared name never keeps another from its port.
#include "cliprocess.h"
#include "ocpreader.h"
#include "simprocess.h"

#include "plan/runrecord.h"
#include "protocol/commandframes.h"
#include "session/modulesession.h"
#include "station/stationbatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The build passes both programs' paths in as macros, CORVANE_CLI_EXE and VANTOR_SIM_EXE, and the
// tests run them as child processes.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
// Raising or lowering this takes more than this line: the expected summaries below spell out 8, 7
// and 6 units in words, and Faulty and the kill triggers name fixed sockets.
constexpr int Sockets = 8;
// Sockets 3 and 6, counted from 1.
const QList<int> Faulty { 2, 5 };

// Every answer of this plan is the same on every run of the same module:
// no temperature, no shot count, distances from a scene without jitter.
const QByteArray Plan =
    "plan: station check\n"
    "steps:\n"
    "  - name: self check\n"
    "    command: selfcheck\n"
    "    expect: {alarm: 0, value: 0}\n"
    "  - name: gate\n"
    "    command: gate 100\n"
    "    expect: {value: 100}\n"
    "  - name: single ranging\n"
    "    command: range\n"
    "    expect: {distance1_m: [200, 400]}\n"
    "  - name: ranging\n"
    "    command: range-continuous 5\n"
    "    for: 1.2\n"
    "    expect:\n"
    "      distance1_m: {mean: [200, 400], min: [200, 400]}\n"
    "  - name: stop\n"
    "    command: stop\n"
    "    expect: {emission: 0}\n"
    "  - name: code 9 period\n"
    "    command: code-read 9\n"
    "    expect: {value: 5200}\n";

// The station file counts sockets from 1, the vectors here from 0: index 2 is socket "3". Expected
// output such as "3 ERROR" uses the name, while rack.sims and alone use the index.
QString socketName(int index)
{
    return QString::number(index + 1);
}

// Index 0 gives VT-1001 and index 7 gives VT-1008. The lone runs and the station runs use the same
// serials, so recordOf finds either record by serial, each in its own folder.
QString serialOf(int index)
{
    return QStringLiteral("VT-%1").arg(1001 + index);
}

// Each socket's module has its own distance, so answers that crossed over
// would show.
int distanceOf(int index)
{
    // From 300 for index 0 to 314 for index 7: no two sockets share a distance, and every one lies
    // within the plan's limits of 200 to 400, so a good module passes on any socket. With more
    // sockets the distance must still stay below 400.
    return 300 + 2 * index;
}

// The lone run and the station run of an index both start from these arguments, with the same seed
// and no drift, which is what lets their records be compared for equality. Anything in extra comes
// after them.
QStringList simArguments(int index, const QStringList &extra = {})
{
    return QStringList { "--drift", "0", "--seed", "7", "--scene", QString::number(distanceOf(index)) } + extra;
}

// A short write counts as failure. The file is closed when the function returns, so the bytes are
// on their way to disk before a child process is started to read them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The one record of serial in folder, or an empty path.
QString recordOf(const QString &folder, const QString &serial)
{
    // The underscore ends the serial in the pattern, so VT-1 does not also find the record of
    // VT-1001. Two records of one serial give an empty path just as none does, and so a unit that
    // was run twice fails the test.
    const QStringList files = QDir(folder).entryList({ serial + QStringLiteral("_*.jsonl") }, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.first()) : QString();
}

// What a record says of the unit: its steps, their measurements and the
// verdict, without times, ids or where it ran.
QStringList recordSummary(const OcpRun &run)
{
    QStringList lines;
    for (const OcpStep &step : run.steps) {
        lines << QStringLiteral("step %1 %2").arg(step.name, step.status);
        // A QJsonDocument holds an array or an object, not a bare value, so the value is wrapped
        // in an array before it is printed: a number 300 becomes "[300]". Numbers, strings and
        // null all get a distinct text this way.
        for (const QJsonObject &m : step.measurements)
            lines << QStringLiteral("  %1 = %2").arg(m.value("name").toString(),
                                                    QString::fromUtf8(QJsonDocument(QJsonArray { m.value("value") })
                                                                          .toJson(QJsonDocument::Compact)));
        for (const QJsonObject &d : step.diagnoses)
            lines << QStringLiteral("  diagnosis %1 %2").arg(d.value("type").toString(), d.value("verdict").toString());
        for (const QJsonObject &e : step.errors)
            lines << QStringLiteral("  error %1").arg(e.value("symptom").toString());
    }
    // The verdict goes last, so two summaries with the same steps still differ when the runs ended
    // differently.
    lines << QStringLiteral("verdict %1 %2").arg(run.end.value("status").toString(), run.end.value("result").toString());
    return lines;
}

// Eight simulators and a station file naming them.
struct Rack
{
    // One entry for each socket, in the order of ports. A socket without a simulator holds a
    // SimProcess that was not started, so that sims.at(i) still belongs to socket i + 1.
    std::vector<std::unique_ptr<SimProcess>> sims;
    // The path written into the station file for each socket: the link to its simulator, or the
    // missing path of an absent one.
    QStringList ports;
    QString folder;
    QString stationFile;

    // extra(i): the simulator's further arguments; a port in absent is
    // named in the station file but has no simulator.
    bool start(const QString &into, const std::function<QStringList(int)> &extra, const QList<int> &absent = {})
    {
        // The folder must exist already and outlast the rack's use: the links, the station file
        // and the history lie in it. The callers pass a temporary folder.
        folder = into;
        // The history file is named without a folder; eightSocketsGiveTheirLoneRecords looks for
        // it beside the station file.
        QByteArray text = "station: final-3\nline: L1\nfixture: rack-8\nhistory_file: history.sqlite\nsockets:\n";
        for (int i = 0; i < Sockets; ++i) {
            auto sim = std::make_unique<SimProcess>();
            // Nothing is created at this path, so a socket in absent keeps a port that does not
            // exist.
            QString port = QDir(folder).filePath(QStringLiteral("absent%1").arg(i));
            if (!absent.contains(i)) {
                // Each port a link of the same name in a folder of its own,
                // as adapters are named on some racks.
                const QString link = QDir(folder).filePath(QStringLiteral("s%1/tty").arg(i));
                // The link's parent folder is made first; the link itself is left to the
                // simulator, which is told its name by --link. Folders count from 0, so s2/tty
                // belongs to socket 3.
                if (!QDir().mkpath(QFileInfo(link).path())
                    || !sim->start(Sim, simArguments(i, extra(i) + QStringList { "--link", link })))
                    return false;
                // From here on the station file and the tests know the simulator by its link, not
                // by the pseudo-terminal behind it.
                port = link;
            }
            ports << port;
            // Added for absent sockets too, which keeps sims and ports the same length.
            sims.push_back(std::move(sim));
            // The name stands in quotes so that YAML reads "1" as a string and not as a number.
            text += QStringLiteral("  - {name: \"%1\", port: %2}\n").arg(socketName(i), port).toUtf8();
        }
        stationFile = QDir(folder).filePath(QStringLiteral("station.yaml"));
        return writeFile(stationFile, text);
    }
};

// Gives one pair of arguments for each socket, such as --serial 1=VT-1001, so that the program has
// no need to ask for serials on standard input.
QStringList serialArguments(int count = Sockets)
{
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << "--serial" << QStringLiteral("%1=%2").arg(socketName(i), serialOf(i));
    return arguments;
}

// corvane-cli run while its standard output is read as it comes; when a
// line holds trigger, then() is called once (a simulator killed mid-run).
CliResult runWatching(const QStringList &arguments, const QString &trigger, const std::function<void()> &then)
{
    CliResult result;
    QProcess cli;
    cli.setProgram(Cli);
    cli.setArguments(arguments);
    cli.start();
    if (!cli.waitForStarted(10000))
        return result;
    // An empty trigger counts as fired already, so then() is not called at all. Callers can
    // therefore pass their kill action in every row and switch it off by the trigger alone.
    bool fired = trigger.isEmpty();
    QByteArray out;
    // The wait returns false once the program has ended or has printed nothing for 60 seconds, so
    // the limit is on silence and not on the length of the whole run.
    while (cli.state() == QProcess::Running && cli.waitForReadyRead(60000)) {
        out += cli.readAllStandardOutput();
        // The search goes over all output so far, not just the newest piece, because a line may
        // arrive split over two reads.
        if (!fired && out.contains(trigger.toUtf8())) {
            fired = true;
            then();
        }
    }
    // The state is checked first because waitForFinished returns false for a process that has
    // ended already, which is how the loop above usually stops.
    result.finished = cli.state() == QProcess::NotRunning || cli.waitForFinished(60000);
    // A program that crashed does not count as finished, so the callers' first check catches it
    // before they look at the exit code.
    result.finished = result.finished && cli.exitStatus() == QProcess::NormalExit;
    // Takes what came in after the last read in the loop, often the summary line.
    out += cli.readAllStandardOutput();
    result.exitCode = cli.exitCode();
    result.out = QString::fromUtf8(out);
    result.err = QString::fromUtf8(cli.readAllStandardError());
    return result;
}

} // namespace

// Qt Test runs initTestCase first, and it fills planFile and alone; the tests that compare records
// need both. The tests that start simulators use fresh ones and do not depend on each other's
// results.
class StationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void networkPortsOpenApart();
    void sessionsKeepToTheirOwnPorts();
    void eightSocketsGiveTheirLoneRecords();
    void faultsChangeOnlyTheirSockets_data();
    void faultsChangeOnlyTheirSockets();
    void eightUpgradesAtOnce_data();
    void eightUpgradesAtOnce();
    void scannedSerialsGoSocketBySocket();
    void badStationRequestsSendNothing_data();
    void badStationRequestsSendNothing();

private:
    // Holds the folders of all tests and is removed with the test object. Each test that writes
    // records makes a folder of its own in it, since recordOf accepts one record of a serial in a
    // folder.
    QTemporaryDir dir;
    // Written once and then read by each run of the test command.
    QString planFile;
    // What each socket's module gives when tested alone.
    QList<QStringList> alone;
};

// Tests the eight modules one after another, each on a simulator of its own, and keeps the summary
// of each record in alone. Those runs must pass, because they are the measure for the station
// runs; if one fails, Qt Test does not go on to the other tests.
void StationTest::initTestCase()
{
    QVERIFY(dir.isValid());
    planFile = dir.filePath(QStringLiteral("plan.yaml"));
    QVERIFY(writeFile(planFile, Plan));
    const QString folder = dir.filePath(QStringLiteral("alone"));
    QVERIFY(QDir().mkpath(folder));
    const QString stationFile = QDir(folder).filePath(QStringLiteral("station.yaml"));
    // This station file has no sockets: the port comes from --port below, while the station's name
    // and history are set up as in the rack's file.
    QVERIFY(writeFile(stationFile, "station: final-3\nline: L1\nfixture: rack-8\nhistory_file: history.sqlite\n"));
    for (int i = 0; i < Sockets; ++i) {
        // A new simulator for each index, so that no state of the module before it reaches the
        // next record.
        SimProcess sim;
        QVERIFY(sim.start(Sim, simArguments(i)));
        const CliResult run = runCliProcess(Cli, { "--station", stationFile, "--port", sim.devicePath(), "test", planFile,
                                                   "--serial", serialOf(i), "--records", folder });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
        const OcpRun record = OcpRun::read(recordOf(folder, serialOf(i)));
        QVERIFY2(record.problems.isEmpty(), qPrintable(record.problems.join('\n')));
        alone << recordSummary(record);
    }
    // The modules differ, so a crossed answer would show.
    QVERIFY(alone.at(0) != alone.at(1));
}

// Checks the batch's own bookkeeping, with no simulator and no real port: how long each socket
// waits before opening, when the batch has ended and what its tally counts.
void StationTest::networkPortsOpenApart()
{
    StationBatch batch;
    const QStringList ports { "/dev/ttyUSB0", "rfc2217://h:3001", "tcp://h:3002", "/dev/ttyUSB1", "rfc2217://h:3003" };
    for (int i = 0; i < ports.size(); ++i)
        batch.add(StationSocket { socketName(i), ports.at(i), 115200, false }, serialOf(i));
    // Network ports are counted among themselves and local ones do not wait: the ports at indices
    // 1, 2 and 4 are the first, second and third network ports and wait 0, 1 and 2 steps.
    const QList<int> delays { 0, 0, 1, 0, 2 };
    for (int i = 0; i < ports.size(); ++i)
        QCOMPARE(batch.openDelayMs(i), delays.at(i) * StationBatch::NetworkStaggerMs);

    batch.start();
    QVERIFY(!batch.allEnded());
    // Four results for five units: the last one is left running on purpose.
    const QList<StationBatch::Result> results { StationBatch::Result::Passed, StationBatch::Result::Failed,
                                                StationBatch::Result::Error, StationBatch::Result::Passed };
    for (int i = 0; i < results.size(); ++i)
        batch.setEnded(i, results.at(i));
    // One unit without a result keeps the whole batch from having ended.
    QVERIFY(!batch.allEnded());
    StationBatch::Tally tally = batch.tally();
    // The tally counts units that have ended, so it says 4 here although five were added.
    QCOMPARE(tally.units, 4);
    // With the fifth result the sums close: 2 passed, 1 failed and 2 errors make 5 units.
    batch.setEnded(4, StationBatch::Result::Error, QStringLiteral("the port went away"));
    QVERIFY(batch.allEnded());
    tally = batch.tally();
    QCOMPARE(tally.units, 5);
    QCOMPARE(tally.passed, 2);
    QCOMPARE(tally.failed, 1);
    QCOMPARE(tally.errors, 2);
    QCOMPARE(batch.unit(4).reason, QStringLiteral("the port went away"));
}

// Eight sessions in one process, each ranging at 5 Hz on its own module
// with its own range gate: every reading a session makes is its module's
// distance, and every module heard only its own session's frames.
void StationTest::sessionsKeepToTheirOwnPorts()
{
    Rack rack;
    QVERIFY(rack.start(dir.filePath(QString()), [](int) { return QStringList(); }));
    std::vector<std::unique_ptr<ModuleSession>> sessions;
    std::vector<QList<double>> distances(Sockets);
    for (int i = 0; i < Sockets; ++i) {
        sessions.push_back(std::make_unique<ModuleSession>());
        ModuleSession &session = *sessions.back();
        session.setWaitsForReturn(false);
        // The list is captured by reference and the index by value, since i changes with the loop.
        // A reading without a first distance adds nothing, so it neither counts towards the five
        // awaited below nor breaks the comparison.
        QObject::connect(&session, &ModuleSession::readingMade, [&distances, i](const Reading &reading) {
            if (reading.distanceM[0])
                distances[size_t(i)] << *reading.distanceM[0];
        });
        session.open(rack.ports.at(i), 115200);
    }
    // Opening goes on in the event loop, which this macro keeps running. All eight must be open
    // before the first command, so that the sessions really range side by side.
    for (int i = 0; i < Sockets; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(sessions.at(size_t(i))->state(), ModuleSession::State::Open, 10000);
    for (int i = 0; i < Sockets; ++i) {
        // The gate differs by socket, from 100 to 107, so a command that reached the wrong module
        // would show in that module's trace.
        QVERIFY(sessions.at(size_t(i))->send(CommandFrames::rangeGate(100 + i)));
        QVERIFY(sessions.at(size_t(i))->send(CommandFrames::continuous5Hz(CommandFrames::FirstTarget)));
    }
    // Five readings at 5 Hz take about a second; the limit of 10 seconds leaves room for a slow
    // machine.
    for (int i = 0; i < Sockets; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(distances.at(size_t(i)).size() >= 5, 10000);
    for (int i = 0; i < Sockets; ++i)
        QVERIFY(sessions.at(size_t(i))->send(CommandFrames::stop()));
    // The simulator is another process and may write its trace a little after the session has
    // sent, so the three frames are waited for before they are compared.
    for (int i = 0; i < Sockets; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(rack.sims.at(size_t(i))->trace()).size() >= 3, 10000);
    for (int i = 0; i < Sockets; ++i) {
        // The comparison can ask for the distance itself and not a range, as the simulators run
        // with --drift 0 and one fixed scene each.
        for (double d : distances.at(size_t(i)))
            QCOMPARE(d, double(distanceOf(i)));
        const QStringList heard = moduleReceived(rack.sims.at(size_t(i))->trace());
        const QStringList sent { traceFrameText(CommandFrames::rangeGate(100 + i)),
                                 traceFrameText(CommandFrames::continuous5Hz(CommandFrames::FirstTarget)),
                                 traceFrameText(CommandFrames::stop()) };
        // The whole list is compared, in order: an extra frame from another session fails here
        // just as a missing one does.
        QCOMPARE(heard, sent);
    }
}

// Runs the plan on the full rack with --json and then checks four things it leaves behind: the
// records against alone, where each record says it was made, the rows of the history, and the
// lines on standard output.
void StationTest::eightSocketsGiveTheirLoneRecords()
{
    // Qt replaces the six X with random characters, so the folder is new each time and no record
    // of an earlier run can be found in it.
    QTemporaryDir here(dir.filePath(QStringLiteral("batchXXXXXX")));
    Rack rack;
    QVERIFY(rack.start(here.path(), [](int) { return QStringList(); }));
    const CliResult run = runCliProcess(Cli, QStringList { "--station", rack.stationFile, "--json", "test", planFile,
                                                           "--records", here.path() } + serialArguments(),
                                        120000);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
    for (int i = 0; i < Sockets; ++i) {
        const QString path = recordOf(here.path(), serialOf(i));
        // The verdict is part of the record's file name, and an empty path from recordOf fails
        // here too.
        QVERIFY2(path.endsWith(QStringLiteral("_PASS.jsonl")), qPrintable(path));
        const OcpRun record = OcpRun::read(path);
        QVERIFY2(record.problems.isEmpty(), qPrintable(record.problems.join('\n')));
        QCOMPARE(recordSummary(record), alone.at(i));
        const QJsonObject metadata = record.start.value("metadata").toObject();
        QCOMPARE(metadata.value("socket").toString(), socketName(i));
        QCOMPARE(metadata.value("station").toString(), QStringLiteral("final-3"));
        QCOMPARE(metadata.value("port").toString(), rack.ports.at(i));
    }
    // Each unit's run is in the station's history with its socket and record.
    {
        // The inner block ends the life of db and query before removeDatabase is called; Qt warns
        // that the connection is still in use if either is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("station-history"));
        db.setDatabaseName(QDir(here.path()).filePath(QStringLiteral("history.sqlite")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT serial, socket, station, verdict, record_file FROM runs")));
        // Stored by serial, because eight units that run at once may end, and so be stored, in any
        // order.
        QMap<QString, QStringList> stored;
        while (query.next())
            stored.insert(query.value(0).toString(), { query.value(1).toString(), query.value(2).toString(),
                                                       query.value(3).toString(), query.value(4).toString() });
        QCOMPARE(stored.size(), Sockets);
        for (int i = 0; i < Sockets; ++i)
            QCOMPARE(stored.value(serialOf(i)), (QStringList { socketName(i), QStringLiteral("final-3"),
                                                               QStringLiteral("PASS"), recordOf(here.path(), serialOf(i)) }));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("station-history"));
    // Every line names its socket; the summary is last and counts all.
    const QStringList lines = run.outLines();
    QVERIFY(!lines.isEmpty());
    // The last line is left out here: it is the summary, which speaks for the whole station and is
    // checked below.
    for (const QString &line : lines.mid(0, lines.size() - 1)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(object.contains("socket"), qPrintable(line));
    }
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(summary.value("type").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("units").toInt(), Sockets);
    QCOMPARE(summary.value("passed").toInt(), Sockets);
    QCOMPARE(summary.value("failed").toInt(), 0);
    QCOMPARE(summary.value("errors").toInt(), 0);
    QVERIFY(summary.value("wall_s").toDouble() > 0);
}

// The first four columns say what is wrong with sockets 3 and 6; the others say what must come of
// it. An empty reason means that no wording is checked, and changes is false where the faulty
// sockets should pass all the same.
void StationTest::faultsChangeOnlyTheirSockets_data()
{
    QTest::addColumn<QStringList>("simFault");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<bool>("leftRanging");
    // One code for the whole run. Both faulty sockets have the same fault in a row, so a single
    // number describes it.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("changes");

    QTest::newRow("silent after two answers") << QStringList { "--silent-after", "2" } << false << false << false << 4
                                              << "no answer" << true;
    QTest::newRow("every check byte wrong") << QStringList { "--corrupt-check", "1" } << false << false << false << 5
                                            << "" << true;
    QTest::newRow("simulator killed while ranging") << QStringList() << true << false << false << 6 << "" << true;
    QTest::newRow("port not there") << QStringList() << false << true << false << 3 << "does not exist" << true;
    // The runner takes the answers it awaits among the ranging ones: the
    // socket passes as it would alone, and no other socket hears of it.
    QTest::newRow("module left ranging") << QStringList() << false << false << true << 0 << ""
                                         << false;
}

// Runs the plan with two sockets at fault and requires the other six to give the very summaries
// they gave alone. The faulty ones must still leave a readable record, ending in ERROR, with their
// socket named in it.
void StationTest::faultsChangeOnlyTheirSockets()
{
    QFETCH(QStringList, simFault);
    QFETCH(bool, killed);
    QFETCH(bool, absent);
    QFETCH(bool, leftRanging);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, changes);

    QTemporaryDir here(dir.filePath(QStringLiteral("faultXXXXXX")));
    Rack rack;
    QVERIFY(rack.start(here.path(), [&](int i) { return Faulty.contains(i) ? simFault : QStringList(); },
                       absent ? Faulty : QList<int>()));
    if (leftRanging) {
        // Someone ranged at 5 Hz on these modules and left them so.
        for (int i : Faulty) {
            // Plays the earlier user of the port, talking to the simulator directly before the
            // program is started.
            SimLink link;
            QVERIFY(link.open(rack.ports.at(i)));
            QVERIFY(link.send(CommandFrames::continuous5Hz(CommandFrames::FirstTarget)));
            // Waiting for an answer makes sure that the module is ranging by the time the port is
            // let go.
            QVERIFY(!link.readAtLeast(6, 5000).isEmpty());
            // The port is given up here so that the program can open it next.
            link.close();
        }
    }
    const QStringList arguments = QStringList { "--station", rack.stationFile, "test", planFile, "--records", here.path() }
                                  + serialArguments();
    // Sockets 3 and 6 lose their simulators once their ranging began.
    const CliResult run = runWatching(arguments, killed ? QStringLiteral("6: sent 55 04") : QString(), [&rack] {
        // The trigger watches socket 6 alone, but both simulators are killed at that moment. In
        // the rows without a kill the trigger is empty and this is not reached.
        for (int i : Faulty)
            rack.sims.at(size_t(i))->kill();
    });
    QVERIFY2(run.finished, qPrintable(run.out + run.err));
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + '\n' + run.out + run.err));
    for (int i = 0; i < Sockets; ++i) {
        const QString path = recordOf(here.path(), serialOf(i));
        QVERIFY2(!path.isEmpty(), qPrintable(serialOf(i)));
        // Every socket must have a record that reads without problems, even one whose port was
        // never there.
        const OcpRun record = OcpRun::read(path);
        QVERIFY2(record.problems.isEmpty(), qPrintable(path + '\n' + record.problems.join('\n')));
        QCOMPARE(record.start.value("metadata").toObject().value("socket").toString(), socketName(i));
        // In the row that changes nothing the faulty sockets take the other branch and are held to
        // their lone summaries like the rest.
        if (changes && Faulty.contains(i)) {
            QVERIFY2(path.endsWith(QStringLiteral("_ERROR.jsonl")), qPrintable(path));
            QVERIFY(recordSummary(record) != alone.at(i));
        } else {
            QVERIFY2(path.endsWith(QStringLiteral("_PASS.jsonl")), qPrintable(path));
            QCOMPARE(recordSummary(record), alone.at(i));
        }
    }
    const QString summary = run.outLines().isEmpty() ? QString() : run.outLines().last();
    // What follows is about sockets that failed, so the row where all eight pass ends here.
    if (!changes) {
        QVERIFY2(summary.contains(QStringLiteral("8 units, 8 passed, 0 failed, 0 errors")), qPrintable(summary));
        return;
    }
    // The summary counts six passed and two errors, and names them.
    QVERIFY2(summary.contains(QStringLiteral("8 units, 6 passed, 0 failed, 2 errors")), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("3 ERROR")) && summary.contains(QStringLiteral("6 ERROR"))
                 && summary.contains(QStringLiteral("1 PASS")),
             qPrintable(summary));
    // The reasons name the faulty sockets only.
    for (const QString &line : run.errLines() + run.outLines()) {
        // The station's own line is passed over, since it names good and bad sockets together; any
        // other line with ERROR in it must belong to socket 3 or 6.
        if (line.contains(QStringLiteral("ERROR")) && !line.startsWith(QStringLiteral("station")))
            QVERIFY2(line.contains(QStringLiteral("3: ")) || line.contains(QStringLiteral("6: ")), qPrintable(line));
    }
    if (!reason.isEmpty())
        QVERIFY2((run.out + run.err).contains(QStringLiteral("3: ")) && (run.out + run.err).contains(reason),
                 qPrintable(run.out + run.err));
}

void StationTest::eightUpgradesAtOnce_data()
{
    QTest::addColumn<bool>("killOne");
    QTest::newRow("all eight") << false;
    QTest::newRow("socket 3 killed halfway") << true;
}

// Sends one image to eight modules and compares the files the simulators stored with it. When
// socket 3 is killed on the way, the other seven must still store it whole.
void StationTest::eightUpgradesAtOnce()
{
    QFETCH(bool, killOne);
    QTemporaryDir here(dir.filePath(QStringLiteral("upgradeXXXXXX")));
    // 64 KiB from a fixed seed: the image is the same on each run, and a block lost or put in the
    // wrong place would change the comparison.
    const QByteArray image = seededRandomBytes(64 * 1024, 29);
    const QString imageFile = QDir(here.path()).filePath(QStringLiteral("vantor-2.1.bin"));
    QVERIFY(writeFile(imageFile, image));
    Rack rack;
    // A folder for each simulator, fw0 to fw7; in a shared one the eight files, all of the same
    // name, would overwrite each other.
    QVERIFY(rack.start(here.path(), [&here](int i) {
        return QStringList { "--firmware-dir", QDir(here.path()).filePath(QStringLiteral("fw%1").arg(i)) };
    }));
    // Index 2 is socket 3, the one whose progress the trigger reads. Without killOne the trigger
    // is empty and the simulator is left alone.
    const CliResult run = runWatching({ "--station", rack.stationFile, "upgrade", imageFile },
                                      killOne ? QStringLiteral("3: 50%") : QString(),
                                      [&rack] { rack.sims.at(2)->kill(); });
    QVERIFY2(run.finished, qPrintable(run.out + run.err));
    QVERIFY2(run.exitCode == (killOne ? 6 : 0), qPrintable(QString::number(run.exitCode) + '\n' + run.out + run.err));
    for (int i = 0; i < Sockets; ++i) {
        QFile stored(QDir(here.path()).filePath(QStringLiteral("fw%1/vantor-2.1.bin").arg(i)));
        // The simulator was killed partway, so either no file or a shorter one is accepted; a file
        // of full length would mean that the kill came too late to test anything.
        if (killOne && i == 2) {
            QVERIFY(!stored.exists() || stored.size() < image.size());
            continue;
        }
        QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.fileName()));
        QVERIFY2(stored.readAll() == image, qPrintable(stored.fileName()));
        // The list is searched for a whole line, so the text must match exactly and not merely
        // occur within a longer line.
        QVERIFY2(run.outLines().contains(QStringLiteral("%1: upgrade done: vantor-2.1.bin sent").arg(socketName(i))),
                 qPrintable(run.out));
        QVERIFY(run.outLines().contains(QStringLiteral("%1: 100%").arg(socketName(i))));
    }
    if (killOne) {
        QVERIFY2(run.err.contains(QStringLiteral("3: the port %1 went away").arg(rack.ports.at(2))), qPrintable(run.err));
        // The socket that lost its module must not report success as well as its error.
        QVERIFY(!run.outLines().contains(QStringLiteral("3: upgrade done: vantor-2.1.bin sent")));
    }
    const QString summary = run.outLines().isEmpty() ? QString() : run.outLines().last();
    QVERIFY2(summary.contains(killOne ? QStringLiteral("8 units, 7 passed, 0 failed, 1 errors")
                                      : QStringLiteral("8 units, 8 passed, 0 failed, 0 errors")),
             qPrintable(summary));
}

// Serials from standard input, a line each as a scanner types them: an
// empty line leaves its socket out, and only the sockets with a unit run.
void StationTest::scannedSerialsGoSocketBySocket()
{
    QTemporaryDir here(dir.filePath(QStringLiteral("scanXXXXXX")));
    Rack rack;
    QVERIFY(rack.start(here.path(), [](int) { return QStringList(); }));
    QProcess cli;
    cli.start(Cli, { "--station", rack.stationFile, "--json", "test", planFile, "--records", here.path() });
    QVERIFY(cli.waitForStarted());
    // The first line goes to socket 1, the empty one passes over socket 2, and the third goes to
    // socket 3.
    cli.write("VT-1\n\nVT-3\n");
    // The end of input also answers for sockets 4 to 8, which get no unit; with the channel left
    // open the program could go on waiting for their lines.
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(60000));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    QVERIFY2(cli.exitCode() == 0, qPrintable(out + cli.readAllStandardError()));
    const QStringList records = QDir(here.path()).entryList({ "*.jsonl" }, QDir::Files);
    // Counts the records of any serial, so a record made for a socket left out would be noticed.
    QCOMPARE(records.size(), 2);
    const QString first = recordOf(here.path(), QStringLiteral("VT-1"));
    const QString third = recordOf(here.path(), QStringLiteral("VT-3"));
    QVERIFY(!first.isEmpty() && !third.isEmpty());
    QCOMPARE(OcpRun::read(first).start.value("metadata").toObject().value("socket").toString(), socketName(0));
    QCOMPARE(OcpRun::read(third).start.value("metadata").toObject().value("socket").toString(), socketName(2));
    // The sockets left out heard nothing.
    for (int i = 0; i < Sockets; ++i) {
        if (i != 0 && i != 2)
            QVERIFY(moduleReceived(rack.sims.at(size_t(i))->trace()).isEmpty());
    }
    // The output is trimmed first, or the line break at its end would make the last piece empty.
    const QJsonObject summary = QJsonDocument::fromJson(out.trimmed().split('\n').last().toUtf8()).object();
    QCOMPARE(summary.value("units").toInt(), 2);
    QCOMPARE(summary.value("passed").toInt(), 2);
}

// Rows with arguments give their serials by --serial; rows without leave them to standard input.
// The message is the part of the error text that must appear.
void StationTest::badStationRequestsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    // The file for this test names sockets 1 and 2 only, so 9 is unknown.
    QTest::newRow("a socket not in the file") << QStringList { "--serial", "9=VT-9" } << QByteArray()
                                               << "no socket '9'";
    QTest::newRow("a socket twice") << QStringList { "--serial", "1=VT-1", "--serial", "1=VT-2" } << QByteArray()
                                    << "socket 1 is given twice";
    QTest::newRow("a serial on two sockets") << QStringList { "--serial", "1=VT-1", "--serial", "2=VT-1" }
                                             << QByteArray() << "VT-1 is given for sockets 1 and 2";
    QTest::newRow("a serial without its socket") << QStringList { "--serial", "VT-1" } << QByteArray()
                                                 << "give SOCKET=SN";
    // The second serial holds the control byte 0x01. The literal is split after it because a hex
    // escape takes every hex digit that follows: written in one piece, \x012 would be the single
    // byte 0x12.
    QTest::newRow("a serial with a line break") << QStringList() << QByteArray("VT-1\nVT\x01" "2\n")
                                                << "socket 2: serial from standard input";
    QTest::newRow("a scanned serial twice") << QStringList() << QByteArray("VT-1\nVT-1\n")
                                            << "VT-1 is given for sockets 1 and 2";
    // Two empty lines leave out both sockets, so there is nothing to run.
    QTest::newRow("no serial at all") << QStringList() << QByteArray("\n\n") << "no serial for any socket";
    QTest::newRow("a JUnit file") << QStringList { "--serial", "1=VT-1", "--junit", "r.xml" } << QByteArray()
                                  << "--junit applies to a run on one --port";
    QTest::newRow("wait") << QStringList { "--serial", "1=VT-1", "--wait", "2" } << QByteArray()
                          << "--wait applies to a run on one --port";
}

// Each row must end with exit code 2 and its message, before a record is written or a byte reaches
// either module. Two live simulators stand behind the sockets, so their traces can show that
// nothing came.
void StationTest::badStationRequestsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    QTemporaryDir here(dir.filePath(QStringLiteral("badXXXXXX")));
    SimProcess first;
    QVERIFY(first.start(Sim, simArguments(0)));
    SimProcess second;
    QVERIFY(second.start(Sim, simArguments(1)));
    const QString stationFile = QDir(here.path()).filePath(QStringLiteral("station.yaml"));
    QVERIFY(writeFile(stationFile, QStringLiteral("station: final-3\nline: L1\nfixture: rack-8\nhistory_file: h.sqlite\n"
                                                  "sockets:\n  - {name: \"1\", port: %1}\n  - {name: \"2\", port: %2}\n")
                                       .arg(first.devicePath(), second.devicePath()).toUtf8()));
    QProcess cli;
    // The relative r.xml of the JUnit row is then meant for the temporary folder and not for
    // wherever the test was started.
    cli.setWorkingDirectory(here.path());
    cli.start(Cli, QStringList { "--station", stationFile, "test", planFile, "--records", here.path() } + arguments);
    QVERIFY(cli.waitForStarted());
    cli.write(input);
    // Closed even when input is empty, so that a program reading serials meets the end of input
    // and does not wait for more.
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 2);
    QVERIFY2(err.contains(message), qPrintable(err));
    // No record of any name may exist, whichever serial the request gave.
    QVERIFY(QDir(here.path()).entryList({ "*.jsonl" }, QDir::Files).isEmpty());
    QVERIFY(moduleReceived(first.trace()).isEmpty());
    QVERIFY(moduleReceived(second.trace()).isEmpty());
}

// Runs on a QCoreApplication, so no display is needed; the sessions and the QTRY waits get their
// event loop from it.
QTEST_GUILESS_MAIN(StationTest)
#include "tst_station.moc"
