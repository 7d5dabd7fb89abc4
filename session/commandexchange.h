#pragma once

#include "protocol/modulecommand.h"
#include "readings/readingsource.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

class ModuleSession;

// One command and the answers that belong to it, on an open session: the
// command goes out, the answers it awaits are taken, and it ends when they
// are complete or the line has been quiet long enough; a run (continuous
// ranging, designation) takes its answers for a while and ends with stop.
// corvane-cli, the plan steps and the window's queries all exchange here.
//
// An answer belongs to the exchange only if it came after the command was
// written and fits what the command awaits; an AA answer belongs to the shot
// whose 0x55 answer (with the several-echoes bit) came before it in this
// attempt, and such a shot waits for it up to the answer time-out: on a
// jittery link no quiet spell proves it is not coming. Whatever comes before the command is written, or after the
// exchange ended, is drained and counted as late, never taken. A frame
// dropped for a bad check (or cut short) inside the exchange damages the
// attempt; up to retry further attempts send the command again.
class CommandExchange : public QObject
{
    Q_OBJECT
public:
    enum class End {
        Complete,       // every awaited answer came (a run: its stop was answered)
        Incomplete,     // the awaited answer came, its shot's AA answer not
        NoAnswer,       // nothing awaited came in time
        StopUnanswered, // a run's stop (or the stop that puts the module at rest) had no answer
        PortLost,
        Cancelled,
    };
    Q_ENUM(End)
    // What one thing the line brought was to the exchange.
    enum class Role {
        Answer,     // taken
        StopAnswer, // the answer to the run's stop (or the resting stop)
        Other,      // a valid answer that does not belong
        Late,       // a valid answer or a piece from before the command, drained
        Damaged,    // an answer frame dropped inside the attempt
    };
    Q_ENUM(Role)

    struct Result
    {
        End end = End::NoAnswer;
        QVector<Reading> readings; // the answers taken, in the order of the line
        int damaged = 0;           // answer frames dropped inside the last attempt
        int others = 0;            // valid answers that did not belong (last attempt)
        int late = 0;              // things drained as late, over all attempts
        bool bytesSeen = false;    // the last attempt saw bytes after its command
        QByteArray damagedFrame;   // the last one dropped, and whether it was cut short
        bool damagedCutShort = false;
        QByteArray otherFrame;     // the last answer that did not belong
        QString lossReason;        // End::PortLost
        int attempts = 0;          // how many times the command went out
        qint64 ms = 0;             // from the first send to the end
    };

    // Without a measured link, the line counts as quiet after this long.
    static constexpr int LocalSettleMs = 50;
    static constexpr int NetworkSettleMs = 150;

    explicit CommandExchange(ModuleSession &session, QObject *parent = nullptr);

    // How long a command (and a stop) waits for its answer (default 2 s).
    void setAnswerTimeoutMs(int ms) { answerMs = ms; }
    // Further attempts after a damaged one (default 0).
    void setRetry(int n) { retries = qMax(0, n); }
    // Sends command; a run takes answers for forMs, then sends stop.
    void start(const ModuleCommand &command, int forMs = 0);
    // Puts the module at rest: stop, its answer, then (when anything came
    // before that answer) a quiet line; ranging answers before it are
    // drained.
    void rest();
    // A run under way ends now with its stop, its answer awaited.
    void stopRun();
    // Gives up at once. A run under way has its stop sent (not awaited)
    // when stopRun; true when one was.
    bool cancel(bool stopRun = true);
    bool isRunning() const { return phase != Phase::Idle; }
    bool isRun() const { return command.kind != ModuleCommand::Kind::Single; }
    // The quiet that ends an attempt: grows with the delays measured on this
    // link (the answer's round trip, the gaps between its pieces).
    int settleMs() const;

signals:
    void sent(const QByteArray &frame, const QString &meaning);
    void seen(const ReadingSource::Event &event, CommandExchange::Role role);
    void finished(const CommandExchange::Result &result);

private:
    enum class Phase { Idle, Awaiting, Running, Stopping, Resting, Draining };

    void send(const QByteArray &frame, const QString &meaning);
    void attempt();
    void written();
    void take(const QVector<ReadingSource::Event> &events);
    void takeAnswer(const ReadingSource::Event &event);
    void note(const ReadingSource::Event &event, Role role);
    void received();
    void onDeadline();
    void onQuiet();
    void sendStop(Phase next);
    void portGone(const QString &reason);
    // Ends this attempt: again when damaged and a retry is left.
    void attemptOver(End end);
    void finish(End end);

    ModuleSession &session;
    ModuleCommand command;
    int forMs = 0;
    int answerMs = 2000;
    int retries = 0;
    Phase phase = Phase::Idle;
    bool isWritten = false; // the command (or stop) of this phase has gone to the line
    bool straddler = false; // a frame begun before the write: the next answer is late
    bool haveAnswer = false;
    bool pendingAA = false;
    Result result;
    int lateBetween = 0; // drained while no exchange ran
    QTimer deadline;
    QTimer quiet;
    QElapsedTimer clock;      // the whole exchange
    QElapsedTimer sinceWrite; // the current command's
    qint64 lastBlockMs = -1;
    qint64 linkDelayMs = 0; // the longest answer delay or piece gap seen
};

Q_DECLARE_METATYPE(CommandExchange::Result)
