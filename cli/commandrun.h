#pragma once

#include "readingsreport.h"
#include "answerwords.h"
#include "cliarguments.h"
#include "session/commandexchange.h"
#include "session/modulesession.h"
#include "readings/csvrecorder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class CliOutput;

// Runs one module command, a continuous ranging or a send of typed bytes:
// opens the port, sends, prints what comes back and ends with an exit code.
// A module command is one exchange (CommandExchange): it ends as soon as the
// answers it awaits are complete. A recorded continuous ranging (--csv-file,
// --wait) whose port went away goes on once it is back, into the same
// recording.
class CommandRun : public QObject
{
    Q_OBJECT
public:
    CommandRun(const CliRequest &request, CliOutput &output, QObject *parent = nullptr);

    void start();
    // The operator cancels (Ctrl+C).
    void interrupt();
    bool isFinished() const { return phase == Phase::Done; }
    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

private:
    // Reconnecting: continuous ranging lost its port and, given --wait, waits
    // for it to come back to send stop (Resting); with a recording, the
    // ranging then starts again for the rest of --for (Exchanging).
    enum class Phase { Idle, Exchanging, Writing, Listening, Reconnecting, Resting, Done };

    // The port is open: the command goes out.
    void opened();
    void portLost(const QString &reason);
    void printSent(const QByteArray &frame, const QString &meaning);
    void onReceived(const QByteArray &block);
    void listened(const QVector<ReadingSource::Event> &events);
    void print(const ReadingSource::Event &event, CommandExchange::Role role);
    void reportDropped(const AnswerEvent &dropped);
    void printAnswer(const ReadingSource::Event &event, bool isAnswer, AnswerWords::ValueMeaning meaning);
    void exchanged(const CommandExchange::Result &result);
    void ranged(const CommandExchange::Result &result);
    void rested(const CommandExchange::Result &result);
    // The module is at rest after a reconnect: the recorded ranging goes on
    // for what is left of its time.
    void rangeAgain();
    // What the run's end says of the reconnects it went on after.
    QString reconnectsNote() const;
    void onDeadline();
    void onWritten();
    // Ends without the awaited answer: says what came instead, if anything.
    void finishUnanswered(const QString &what, int ms, const CommandExchange::Result &result);
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    // The port, the decoding into readings and the quiet-line rule, as the
    // window has them.
    ModuleSession session;
    CsvRecorder recording; // --csv-file
    CommandExchange exchange { session };
    QTimer deadline;
    Phase phase = Phase::Idle;
    int code = 0;
    bool interrupted = false;
    QString lossReason; // set once the port was lost during continuous ranging
    // The whole ranging: its time (--for counts the gaps in), the port's
    // absences it went on after, and the time without readings they made.
    QElapsedTimer runClock;
    QElapsedTimer awayClock;
    int reconnects = 0;
    int rangingMs = 0; // of the ranging's last start
    qint64 awayMs = 0;
    // The run's statistics over every start of the ranging (the session's
    // start afresh with each).
    RunStatistics wholeRun;
    // CSV records and the run's summary (continuous ranging only).
    ReadingsReport report { out, wholeRun, req.kind == CliRequest::Kind::Continuous };
};
