#pragma once

#include "plan/stationfile.h"

#include <QElapsedTimer>
#include <QString>
#include <QVector>

// A batch on a station's sockets, whoever runs it (corvane-cli, the
// window): when each socket's port is opened, how each unit ended and the
// batch's tally. Every socket has a session of its own; this only keeps
// count, so one socket's end never touches another's run.
class StationBatch
{
public:
    // Network ports are opened this far apart, in the file's order, so a
    // stock ser2net never sees a burst of connects; local ports at once.
    static constexpr int NetworkStaggerMs = 150;

    enum class Result { Waiting, Running, Passed, Failed, Error };

    struct Unit
    {
        StationSocket socket;
        QString serial; // empty: none (an upgrade that names no unit)
        Result result = Result::Waiting;
        QString reason; // why it ended in error (or failed), empty otherwise
    };

    struct Tally
    {
        int units = 0;
        int passed = 0;
        int failed = 0;
        int errors = 0;
        qint64 wallMs = 0;
    };

    StationBatch() = default;
    void add(const StationSocket &socket, const QString &serial);

    int size() const { return all.size(); }
    const Unit &unit(int index) const { return all.at(index); }
    // How long after the batch's start unit index opens its port.
    int openDelayMs(int index) const;

    void start();
    void setRunning(int index);
    void setEnded(int index, Result result, const QString &reason = QString());
    bool allEnded() const;
    // Counts the units that ended; wall time from start() to the last end.
    Tally tally() const;

private:
    QVector<Unit> all;
    QElapsedTimer clock;
    qint64 lastEndMs = 0;
};
