/*
 * Keeps the units in the order they were added; that position is the index the other methods take.
 * Delays come from the sockets' ports alone, so they can be asked for without start(). start()
 * resets results and clock, and setEnded() then supplies what tally() counts.
 */
#include "stationbatch.h"

#include "net/portname.h"

void StationBatch::add(const StationSocket &socket, const QString &serial)
{
    Unit unit;
    unit.socket = socket;
    unit.serial = serial;
    all << unit;
}

int StationBatch::openDelayMs(int index) const
{
    if (!NetworkPortName::isNetworkName(all.at(index).socket.port))
        return 0;
    int before = 0;
    // Local ports take up no slot: network, local, network, network gives delays of 0, 0, 150 and
    // 300 ms.
    for (int i = 0; i < index; ++i) {
        if (NetworkPortName::isNetworkName(all.at(i).socket.port))
            ++before;
    }
    return before * NetworkStaggerMs;
}

void StationBatch::start()
{
    clock.start();
    lastEndMs = 0;
    for (Unit &unit : all) {
        unit.result = Result::Waiting;
        unit.reason.clear();
    }
}

void StationBatch::setRunning(int index)
{
    all[index].result = Result::Running;
}

void StationBatch::setEnded(int index, Result result, const QString &reason)
{
    all[index].result = result;
    all[index].reason = reason;
    if (clock.isValid())
        lastEndMs = clock.elapsed();
}

bool StationBatch::allEnded() const
{
    for (const Unit &unit : all) {
        if (unit.result == Result::Waiting || unit.result == Result::Running)
            return false;
    }
    return true;
}

StationBatch::Tally StationBatch::tally() const
{
    Tally tally;
    for (const Unit &unit : all) {
        switch (unit.result) {
        case Result::Passed:
            ++tally.passed;
            break;
        case Result::Failed:
            ++tally.failed;
            break;
        case Result::Error:
            ++tally.errors;
            break;
        case Result::Waiting:
        case Result::Running:
            // This continues the for loop, not the switch, so an unfinished unit also skips the
            // units count below.
            continue;
        }
        ++tally.units;
    }
    tally.wallMs = lastEndMs;
    return tally;
}
