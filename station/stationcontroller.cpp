/*
 * Runs one plan on several sockets side by side, each through its own session and run. start()
 * prepares the run and opens the port; the session's opened signal sets the run going, and the
 * run's finished signal leads to ended(), which turns the ending into a shown state. Handlers find
 * their slot by index and announce what they changed through socketChanged. The batch starts go
 * through startLater(), which spreads them out in time.
 */
#include "stationcontroller.h"

#include "stationbatch.h"

#include "plan/planreader.h"
#include "plan/runrecord.h"

#include <QTimer>

// One socket: what it shows, its own session and its run.
struct StationController::Slot
{
    Socket shown;
    ModuleSession session;
    // Declared after the session, so it is destroyed before it when a slot goes, as in
    // setStation(); the run holds a reference to that session.
    std::unique_ptr<PlanRun> run;
    // Not owned: the run's sink list owns the record, so this pointer is good only as long as the
    // run is.
    RunRecord *record = nullptr;
};

StationController::StationController(QObject *parent) : QObject(parent) {}

StationController::~StationController()
{
    // Runs end before their sessions (each run holds its session).
    for (auto &slot : sockets)
        slot->run.reset();
}

bool StationController::setStation(const StationFile &station)
{
    if (anyRunning())
        return false;
    stationFile = station;
    sockets.clear();
    for (const StationSocket &place : station.sockets) {
        auto slot = std::make_unique<Slot>();
        slot->shown.place = place;
        slot->session.setWaitsForReturn(false);
        sockets.push_back(std::move(slot));
    }
    return true;
}

bool StationController::setPlan(const QString &path, QString *why)
{
    // Read into a local first, so a plan that is refused leaves the earlier one in use.
    TestPlan read;
    QString error;
    if (!PlanReader::readFile(path, read, error)) {
        *why = error;
        return false;
    }
    // Every socket runs at once: a prompt could not say which module it means.
    if (read.hasPrompts()) {
        *why = QStringLiteral("%1: the plan has prompts; a station's sockets run at once, so it runs on the "
                              "plan tab, one module at a time").arg(path);
        return false;
    }
    plan = read;
    planFile = path;
    planRead = true;
    return true;
}

const StationController::Socket &StationController::socket(int index) const
{
    return sockets.at(size_t(index))->shown;
}

ModuleSession &StationController::session(int index)
{
    return sockets.at(size_t(index))->session;
}

bool StationController::running(int index) const
{
    // Opening counts as running, so the serial cannot change and a second start is refused while
    // the port is still being opened.
    const State state = socket(index).state;
    return state == State::Opening || state == State::Running;
}

bool StationController::anyRunning() const
{
    for (int i = 0; i < count(); ++i) {
        if (running(i))
            return true;
    }
    return false;
}

void StationController::change(int index)
{
    emit socketChanged(index);
}

bool StationController::setSerial(int index, const QString &serial, QString *why)
{
    if (running(index)) {
        *why = QStringLiteral("socket %1 is running").arg(socket(index).place.name);
        return false;
    }
    const QString unit = serial.trimmed();
    if (!unit.isEmpty() && !RunRecord::serialUsable(unit, why))
        return false;
    for (int i = 0; i < count(); ++i) {
        // Empty serials are not compared, since several sockets may be empty at once. The
        // comparison uses the trimmed text, so " 4711 " clashes with "4711" in another socket.
        if (i != index && !unit.isEmpty() && socket(i).serial == unit) {
            *why = QStringLiteral("%1 is in socket %2 already").arg(unit, socket(i).place.name);
            return false;
        }
    }
    Socket &shown = sockets.at(size_t(index))->shown;
    // Only the place survives: the previous unit's verdict, step counts, reason and record path
    // are wiped even when the same serial is set again.
    shown = Socket { shown.place, unit, unit.isEmpty() ? State::Empty : State::Ready, {}, 0, 0, {}, {} };
    change(index);
    return true;
}

int StationController::scan(const QString &serial, QString *why)
{
    for (int i = 0; i < count(); ++i) {
        // Only the first empty socket is tried; a serial refused there is not offered to the next
        // one.
        if (socket(i).serial.isEmpty() && !running(i))
            return setSerial(i, serial, why) ? i : -1;
    }
    *why = QStringLiteral("no socket is empty");
    return -1;
}

bool StationController::start(int index, QString *why)
{
    Slot &slot = *sockets.at(size_t(index));
    Socket &shown = slot.shown;
    // A refusal changes the shown reason but not the state, so a socket that had passed still
    // shows Passed. The checks up to the plan's description come before the old run is dropped, so
    // a refusal there leaves that run and its record in place.
    auto refuse = [&](const QString &reason) {
        *why = reason;
        shown.reason = reason;
        change(index);
        return false;
    };
    if (running(index))
        return refuse(QStringLiteral("socket %1 is running").arg(shown.place.name));
    if (!planRead)
        return refuse(QStringLiteral("no plan chosen"));
    if (shown.serial.isEmpty())
        return refuse(QStringLiteral("socket %1 has no serial").arg(shown.place.name));
    QString problem;
    if (!RunRecord::folderUsable(recordsFolder, &problem))
        return refuse(problem);

    RunInfo info;
    info.serial = shown.serial;
    info.station = stationFile.station;
    info.line = stationFile.line;
    info.fixture = stationFile.fixture;
    info.socket = shown.place.name;
    info.operatorName = operatorName;
    info.port = shown.place.port;
    info.baud = shown.place.baud;
    info.attempt = RunRecord::attemptOf(recordsFolder, shown.serial, plan.name, info.station);
    if (!RunFacts::describePlan(info, plan, &problem))
        return refuse(problem);

    // The last run (and its connections to the session) goes first.
    slot.run.reset();
    slot.run = std::make_unique<PlanRun>(slot.session, plan, info);
    PlanRun *run = slot.run.get();
    auto record = std::make_unique<RunRecord>(recordsFolder);
    // The plain pointer is taken before addSink() moves the ownership into the run; afterwards the
    // local unique_ptr is null.
    slot.record = record.get();
    // Added before the record, so committed after it: the history keeps the
    // record's final name and verdict.
    if (sinkMaker)
        sinkMaker(*run, *slot.record);
    run->addSink(std::move(record));
    // The signals are connected only after both calls succeed, so nothing emitted during them
    // reaches the handlers below.
    if (!run->check(&problem) || !run->begin(&problem))
        return refuse(problem);

    // The run is the context object here and the receiver below, so destroying it drops both
    // connections. Otherwise a retest on the same session would also call into the earlier run.
    connect(&slot.session, &ModuleSession::opened, run, [this, index, run] {
        sockets.at(size_t(index))->shown.state = State::Running;
        change(index);
        run->start();
    });
    connect(&slot.session, &ModuleSession::openFailed, run, &PlanRun::notStarted);
    connect(run, &PlanRun::stepStarted, this, [this, index, run](int step) {
        sockets.at(size_t(index))->shown.step = run->plan().steps.at(step).name;
        change(index);
    });
    connect(run, &PlanRun::stepEnded, this, [this, index] {
        ++sockets.at(size_t(index))->shown.stepsDone;
        change(index);
    });
    connect(run, &PlanRun::finished, this, [this, index](const RunEnding &ending) { ended(index, ending); });

    // Set before open(), so that an opened or openFailed signal emitted inside that call is not
    // overwritten by Opening. A plan of five steps now shows 0 of 5 done.
    shown = Socket { shown.place, shown.serial, State::Opening, {}, 0, int(plan.steps.size()), {}, slot.record->path() };
    change(index);
    slot.session.open(shown.place.port, shown.place.baud);
    // True means the opening was requested, not that it succeeded; a port that fails later is
    // reported through openFailed.
    return true;
}

// Closes the session and translates the ending into what the socket shows. The run is kept,
// because it is still emitting finished at this point and its results are read below; the next
// start() replaces it.
void StationController::ended(int index, const RunEnding &ending)
{
    Slot &slot = *sockets.at(size_t(index));
    slot.session.close();
    Socket &shown = slot.shown;
    // Read again, as the path shown since the start need not be the record's final one.
    shown.record = slot.record->path();
    shown.reason = ending.reason;
    // Unusable is kept for a run that never started with no sink to blame. With a sink problem the
    // same ending falls through to Error, and that problem becomes the reason if the ending gave
    // none.
    if (ending.kind == RunEnding::Kind::NotStarted && slot.run->sinkProblem().isEmpty()) {
        shown.state = State::Unusable;
    } else if (ending.kind == RunEnding::Kind::Judged && ending.verdict == PlanRunner::Outcome::Pass) {
        shown.state = State::Passed;
    } else if (ending.kind == RunEnding::Kind::Judged && ending.verdict == PlanRunner::Outcome::Fail) {
        shown.state = State::Failed;
    } else {
        shown.state = State::Error;
        if (shown.reason.isEmpty())
            shown.reason = slot.run->sinkProblem();
    }
    // A step's own reason tells why the run is not a pass.
    if (shown.reason.isEmpty()) {
        // The first step with a reason wins: reasons of "", "too far" and "no answer" show "too
        // far".
        for (const PlanRunner::StepResult &result : slot.run->runner().results()) {
            if (!result.reason.isEmpty()) {
                shown.reason = result.reason;
                break;
            }
        }
    }
    change(index);
}

// The batch serves only to work out the delays and is gone on return. Its positions follow the
// list, not the socket numbers: sockets 0, 2 and 5, all on network ports, start after 0, 150 and
// 300 ms.
void StationController::startLater(const std::vector<int> &indexes)
{
    StationBatch batch;
    for (int index : indexes)
        batch.add(socket(index).place, socket(index).serial);
    for (int i = 0; i < int(indexes.size()); ++i) {
        const int index = indexes.at(size_t(i));
        QString why;
        const int delay = batch.openDelayMs(i);
        if (delay == 0)
            start(index, &why);
        else
            QTimer::singleShot(delay, this, [this, index] {
                // The text is dropped here because start() has already stored it as the socket's
                // reason.
                QString why;
                start(index, &why);
            });
    }
}

void StationController::startAll()
{
    std::vector<int> indexes;
    for (int i = 0; i < count(); ++i) {
        // Units that already have a verdict are included, so a passed one runs again.
        if (!socket(i).serial.isEmpty() && !running(i))
            indexes.push_back(i);
    }
    startLater(indexes);
}

void StationController::retestFailed()
{
    std::vector<int> indexes;
    for (int i = 0; i < count(); ++i) {
        const State state = socket(i).state;
        // No serial check is needed: these states follow only from a start that had a serial, and
        // setSerial() resets the state.
        if (state == State::Failed || state == State::Error || state == State::Unusable)
            indexes.push_back(i);
    }
    startLater(indexes);
}

void StationController::abort(int index)
{
    Slot &slot = *sockets.at(size_t(index));
    if (!running(index) || !slot.run)
        return;
    // Between begin() and the opened signal the socket is running but its run is not, so the
    // session is closed before the cancel. The shown state is not touched here; it changes when
    // finished reaches ended().
    if (!slot.run->isRunning())
        slot.session.close(); // still opening: nothing was sent
    slot.run->cancel(QStringLiteral("aborted by the operator"));
}
