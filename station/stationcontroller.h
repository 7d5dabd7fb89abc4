#pragma once

#include "plan/planrun.h"
#include "plan/stationfile.h"
#include "plan/testplan.h"
#include "session/modulesession.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class RunRecord;

// The station's sockets for a view (the window's station page): each
// socket its own module session and plan run, started, aborted and
// retested on its own or all together, a scanned serial going to the next
// empty socket. What each socket shows is kept here as values; a view
// reads it on socketChanged. Widget-free.
class StationController : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Empty,    // no unit's serial yet
        Ready,    // a serial, not run yet
        Opening,  // the port is being opened
        Running,
        Passed,
        Failed,
        Error,    // the run could not judge every step (its reason says why)
        Unusable, // the port could not be opened; nothing was sent
    };
    Q_ENUM(State)

    struct Socket
    {
        StationSocket place;
        QString serial;
        State state = State::Empty;
        QString step;      // the step under way (or the last one)
        int stepsDone = 0;
        int steps = 0;
        QString reason;    // why it is in error, unusable or refused
        QString record;    // the record's path, once the run has one
    };

    explicit StationController(QObject *parent = nullptr);
    ~StationController() override;

    // The station's sockets, each idle and empty; false while one runs.
    bool setStation(const StationFile &station);
    const StationFile &station() const { return stationFile; }
    // Reads the plan every later start runs; false with why.
    bool setPlan(const QString &path, QString *why);
    QString planPath() const { return planFile; }
    void setRecordsFolder(const QString &folder) { recordsFolder = folder; }
    void setOperator(const QString &name) { operatorName = name; }
    // Adds the sinks a program keeps beyond the record (the unit history),
    // before the record is added.
    using SinkMaker = std::function<void(PlanRun &run, const RunRecord &record)>;
    void setSinkMaker(SinkMaker maker) { sinkMaker = std::move(maker); }

    int count() const { return int(sockets.size()); }
    const Socket &socket(int index) const;
    ModuleSession &session(int index);

    // The unit in socket index; false (with why) while it runs or for a
    // serial that cannot name a record. An empty serial empties it.
    bool setSerial(int index, const QString &serial, QString *why);
    // A scanned serial goes to the first socket without one: its index, or
    // -1 with why (no empty socket, a bad serial, one already in a socket).
    int scan(const QString &serial, QString *why);
    // Runs the plan on socket index; false (with why, also kept as the
    // socket's reason) when it cannot start. Nothing is sent then.
    bool start(int index, QString *why);
    // Every socket with a unit that is not running; network ports apart.
    void startAll();
    // Every socket whose unit failed or ended in error, again.
    void retestFailed();
    void abort(int index);
    bool anyRunning() const;

signals:
    void socketChanged(int index);

private:
    struct Slot;

    void startLater(const std::vector<int> &indexes);
    void ended(int index, const RunEnding &ending);
    void change(int index);
    bool running(int index) const;

    StationFile stationFile;
    QString planFile;
    TestPlan plan;
    bool planRead = false;
    QString recordsFolder = QStringLiteral(".");
    QString operatorName;
    SinkMaker sinkMaker;
    std::vector<std::unique_ptr<Slot>> sockets;
};
