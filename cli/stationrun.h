#pragma once

#include "cliarguments.h"
#include "clioutput.h"

#include "station/stationbatch.h"

#include <QDateTime>
#include <QObject>

#include <cstdio>
#include <memory>
#include <vector>

class HistoryService;
class TestRun;
class UpgradeRun;

// corvane-cli --station FILE test PLAN / upgrade IMAGE: the plan (or the
// upgrade) on every socket at once, each socket a run of its own with its
// own session, port and record, printed with the socket's name on every
// line; the batch's tally last. A socket that cannot open its port or
// loses it ends alone with its reason while the others run on.
class StationRun : public QObject
{
    Q_OBJECT
public:
    StationRun(const CliRequest &request, CliOutput &output, HistoryService &history, QObject *parent = nullptr);
    ~StationRun() override;

    void start();
    void interrupt();
    bool isFinished() const { return done; }
    // 0 only when every unit passed; otherwise the highest of the sockets'
    // codes (an error above a failed limit, a cancel above all).
    int exitCode() const { return code; }

    // Serials one per socket, in the station's order, as a scanner types
    // them (a line each; an empty line leaves that socket out), for the
    // sockets --serial did not name. false with why for a serial that
    // cannot be used, one given twice, or no serial at all.
    static bool readSerials(CliRequest &request, FILE *in, QString *why);

signals:
    void finished(int exitCode);

private:
    struct Socket;

    void startSocket(int index);
    void socketEnded(int index, int exitCode, const QString &reason);

    CliRequest req;
    CliOutput &out;
    HistoryService &history;
    StationBatch batch;
    std::vector<std::unique_ptr<Socket>> sockets;
    bool done = false;
    int code = 0;
};
