/*
 * Runs one test or one upgrade per station socket and turns the separate endings into one tally
 * and one exit code. The constructor builds the runs from the request, so a test's serials have to
 * be in it by then, through readSerials() where needed. start() launches the runs at once or by
 * timer, and each run's finished signal comes back to socketEnded(), which closes that socket's
 * entry once and, after the last one, prints the summary and emits finished. The batch and the
 * sockets vector are filled together and share one index.
 */
#include "stationrun.h"

#include "cliexit.h"
#include "testrun.h"
#include "upgradehistory.h"
#include "upgraderun.h"

#include "history/historyservice.h"
#include "plan/runrecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

namespace {

// Codes other than Success and TestFailed, such as a lost port or an operator's cancel, count as
// errors in the tally.
StationBatch::Result resultOf(int exitCode)
{
    if (exitCode == CliExit::Success)
        return StationBatch::Result::Passed;
    if (exitCode == CliExit::TestFailed)
        return StationBatch::Result::Failed;
    return StationBatch::Result::Error;
}

QString resultName(StationBatch::Result result)
{
    switch (result) {
    case StationBatch::Result::Passed:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Pass);
    case StationBatch::Result::Failed:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Fail);
    case StationBatch::Result::Error:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Error);
    // With no default label, a compiler with switch warnings on points here when Result gains a
    // value.
    case StationBatch::Result::Waiting:
    case StationBatch::Result::Running:
        break;
    }
    return QStringLiteral("NOT RUN");
}

} // namespace

// One socket: its own request (port, baud, unit), its own tagged output and
// its own run, which holds its own session.
struct StationRun::Socket
{
    CliRequest req;
    // Declared before the runs because members are destroyed in reverse order: test and upgrade
    // hold a reference to this output and have to go first.
    std::unique_ptr<CliOutput> out;
    std::unique_ptr<TestRun> test;
    std::unique_ptr<UpgradeRun> upgrade;
    // Invalid until startSocket() sets it, which is how interrupt() and socketEnded() recognise a
    // run that never began.
    QDateTime start;
    // Stays -1 until the socket ends; a value from 0 up marks it as ended.
    int exitCode = -1;
};

StationRun::StationRun(const CliRequest &request, CliOutput &output, HistoryService &history, QObject *parent)
    : QObject(parent), req(request), out(output), history(history)
{
    for (int i = 0; i < req.sockets.size(); ++i) {
        const StationSocket &place = req.sockets.at(i);
        // value() gives an empty string past the end of the list. Only a test needs a serial: an
        // upgrade also runs on a socket without one.
        const QString serial = req.socketSerials.value(i);
        if (req.kind == CliRequest::Kind::Test && serial.isEmpty())
            continue; // no unit in this socket
        batch.add(place, serial);
        auto socket = std::make_unique<Socket>();
        socket->req = req;
        // The run's own request describes a single socket, so the station's lists are emptied and
        // this socket's values replace the common ones.
        socket->req.sockets.clear();
        socket->req.socketSerials.clear();
        socket->req.socketName = place.name;
        socket->req.portName = place.port;
        socket->req.baudRate = place.baudGiven ? place.baud : req.baudRate;
        socket->req.serial = serial;
        socket->out = std::make_unique<CliOutput>(output.json(), output.stream(), output.errorStream());
        socket->out->setSocket(place.name);
        // Taken before push_back(), so it is the place this socket will get. Skipped sockets use
        // up no number: if A has no unit, B gets 0 and C gets 1.
        const int index = int(sockets.size());
        if (req.kind == CliRequest::Kind::Test) {
            socket->test = std::make_unique<TestRun>(socket->req, *socket->out, &history);
            connect(socket->test.get(), &TestRun::finished, this,
                    [this, index](int exitCode) { socketEnded(index, exitCode, QString()); });
        } else {
            socket->upgrade = std::make_unique<UpgradeRun>(socket->req, *socket->out);
            UpgradeRun *upgrade = socket->upgrade.get();
            // reason() can be read in this slot because UpgradeRun sets it before it emits
            // finished.
            connect(upgrade, &UpgradeRun::finished, this,
                    [this, index, upgrade](int exitCode) { socketEnded(index, exitCode, upgrade->reason()); });
        }
        sockets.push_back(std::move(socket));
    }
}

StationRun::~StationRun() = default;

// Reads a line only for a socket that has no serial yet: with sockets A, B and C and a serial
// given for B, the first line goes to A and the second to C. Both lists must be equally long and
// why must not be null. On false, serials already taken from the input stay in the request.
bool StationRun::readSerials(CliRequest &request, FILE *in, QString *why)
{
    for (int i = 0; i < request.sockets.size(); ++i) {
        if (!request.socketSerials.at(i).isEmpty())
            continue;
        char line[512];
        // End of input is no error in itself; the loop at the end decides whether at least one
        // socket has a serial.
        if (!std::fgets(line, sizeof line, in))
            break;
        const QString serial = QString::fromUtf8(line).trimmed();
        if (serial.isEmpty())
            continue;
        QString problem;
        if (!RunRecord::serialUsable(serial, &problem)) {
            *why = QStringLiteral("socket %1: serial from standard input: %2").arg(request.sockets.at(i).name, problem);
            return false;
        }
        // Searched before the new serial is stored, or it would find itself. Serials already given
        // for later sockets are found too.
        const int before = request.socketSerials.indexOf(serial);
        if (before >= 0) {
            *why = QStringLiteral("the serial %1 is given for sockets %2 and %3")
                       .arg(serial, request.sockets.at(before).name, request.sockets.at(i).name);
            return false;
        }
        request.socketSerials[i] = serial;
    }
    for (const QString &serial : request.socketSerials) {
        if (!serial.isEmpty())
            return true;
    }
    *why = QStringLiteral("no serial for any socket: give --serial SOCKET=SN or one serial per line on standard input");
    return false;
}

void StationRun::start()
{
    batch.start();
    // finished is emitted from inside start() here, so a receiver has to be connected before the
    // call.
    if (sockets.empty()) {
        done = true;
        code = CliExit::Usage;
        out.error(QStringLiteral("no socket has a unit to run"));
        emit finished(code);
        return;
    }
    for (int i = 0; i < int(sockets.size()); ++i) {
        const int delay = batch.openDelayMs(i);
        if (delay == 0)
            startSocket(i);
        else
            QTimer::singleShot(delay, this, [this, i] { startSocket(i); });
    }
}

void StationRun::startSocket(int index)
{
    Socket &socket = *sockets.at(size_t(index));
    // interrupt() leaves pending timers alone and only marks the socket as ended; this check makes
    // the late timer do nothing.
    if (socket.exitCode >= 0 || done)
        return; // cancelled before its turn
    // Set before the run starts, because a run can end inside its own start() and socketEnded()
    // looks at this time.
    socket.start = QDateTime::currentDateTimeUtc();
    batch.setRunning(index);
    if (socket.test)
        socket.test->start();
    else
        socket.upgrade->start();
}

// A test run brings its own history sink, so only an upgrade's row is stored here, and only with a
// valid start: a socket cancelled before its turn leaves no row.
void StationRun::socketEnded(int index, int exitCode, const QString &reason)
{
    Socket &socket = *sockets.at(size_t(index));
    if (socket.exitCode >= 0)
        return;
    socket.exitCode = exitCode;
    batch.setEnded(index, resultOf(exitCode), reason);
    // A port that never opened sent nothing: no upgrade to keep.
    if (socket.upgrade && exitCode != CliExit::PortNotOpened && socket.start.isValid())
        history.store(upgradeRow(socket.req, socket.start, exitCode, reason));
    // The highest number wins, so the order of the CliExit values decides what the whole batch
    // reports.
    code = qMax(code, exitCode);
    if (!batch.allEnded() || done)
        return;
    // Set before the signal, so that isFinished() is already true for whoever receives it.
    done = true;
    const StationBatch::Tally tally = batch.tally();
    QJsonArray units;
    QStringList words;
    for (int i = 0; i < batch.size(); ++i) {
        const StationBatch::Unit &unit = batch.unit(i);
        const QString result = resultName(unit.result);
        units.append(QJsonObject { { QStringLiteral("socket"), unit.socket.name },
                                   { QStringLiteral("serial"), unit.serial },
                                   { QStringLiteral("result"), result },
                                   { QStringLiteral("exit"), sockets.at(size_t(i))->exitCode } });
        words << QStringLiteral("%1 %2").arg(unit.socket.name, result);
    }
    const QString station = req.station.station;
    // Dividing by 1000.0 keeps the fraction in wall_s: 2500 ms give 2.5.
    out.line(QStringLiteral("summary"),
             QStringLiteral("station %1: %2 units, %3 passed, %4 failed, %5 errors in %6 (%7)")
                 .arg(station).arg(tally.units).arg(tally.passed).arg(tally.failed).arg(tally.errors)
                 .arg(CliOutput::seconds(int(tally.wallMs)), words.join(QStringLiteral(", "))),
             QJsonObject { { QStringLiteral("station"), station },
                           { QStringLiteral("units"), tally.units },
                           { QStringLiteral("passed"), tally.passed },
                           { QStringLiteral("failed"), tally.failed },
                           { QStringLiteral("errors"), tally.errors },
                           { QStringLiteral("wall_s"), tally.wallMs / 1000.0 },
                           { QStringLiteral("sockets"), units },
                           { QStringLiteral("exit"), code } });
    emit finished(code);
}

// Ended sockets keep their result. Running ones are only told to stop and report back through
// finished, so the batch may end after this returns.
void StationRun::interrupt()
{
    for (int i = 0; i < int(sockets.size()); ++i) {
        Socket &socket = *sockets.at(size_t(i));
        if (socket.exitCode >= 0)
            continue;
        if (!socket.start.isValid()) {
            // Its turn had not come: nothing was sent on its port.
            socketEnded(i, CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator before it started"));
            continue;
        }
        if (socket.test)
            socket.test->interrupt();
        else
            socket.upgrade->interrupt();
    }
}
