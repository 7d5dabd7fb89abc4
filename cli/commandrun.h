#pragma once

#include "readingsreport.h"
#include "answerwords.h"
#include "cliarguments.h"
#include "session/commandexchange.h"
#include "session/modulesession.h"
#include "readings/csvrecorder.h"

#include <QObject>
#include <QTimer>

class CliOutput;

// Runs one module command, a continuous ranging or a send of typed bytes:
// opens the port, sends, prints what comes back and ends with an exit code.
// A module command is one exchange (CommandExchange): it ends as soon as the
// answers it awaits are complete.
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
    // for it to come back to send stop (Resting).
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
    // CSV records and the run's summary (continuous ranging only).
    ReadingsReport report { out, session.statistics(), req.kind == CliRequest::Kind::Continuous };
};
