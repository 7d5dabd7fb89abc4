#pragma once

#include "readingsreport.h"
#include "answerwords.h"
#include "cliarguments.h"
#include "protocol/awaitedqueries.h"
#include "session/modulesession.h"

#include <QElapsedTimer>

#include <QObject>
#include <QTimer>

class CliOutput;

// Runs one module command, a continuous ranging or a send of typed bytes:
// opens the port, sends, prints what comes back and ends with an exit code.
class CommandRun : public QObject
{
    Q_OBJECT
public:
    // After the awaited answer, the line must be quiet this long before the
    // command ends, so that an answer in several frames (a distance answer
    // followed by an AA answer) is printed whole.
    static constexpr int SettleMs = 100;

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
    // for it to come back to send stop.
    enum class Phase { Idle, Waiting, Settling, Ranging, Stopping, Writing, Listening, Reconnecting, Done };

    // The port is open: the command goes out.
    void opened();
    void portLost(const QString &reason);
    void sendFrame(const QByteArray &frame, const QString &meaning);
    void onReceived(const QByteArray &block);
    void handle(const QVector<ReadingSource::Event> &events);
    void reportDropped(const AnswerEvent &dropped);
    // Prints a valid answer and acts on it; false when it ended the command.
    bool takeAnswer(const ReadingSource::Event &event);
    // Whether answer is the one this command waits for; a query's answer is
    // taken once.
    bool isAwaitedAnswer(const DecodedAnswer &answer);
    void onDeadline();
    void onWritten();
    void stopRanging();
    // Ends without the awaited answer: says what came instead, if anything.
    void finishUnanswered(const QString &what, int ms);
    void finish(int exitCode, const QString &message = QString());

    CliRequest req;
    CliOutput &out;
    // The port, the decoding into readings and the quiet-line rule, as the
    // window has them.
    ModuleSession session;
    // The code-read or shot-count query, awaited as the window awaits it but
    // for as long as the operator's time-out.
    AwaitedQueries queries;
    QElapsedTimer clock;
    QTimer deadline;
    QTimer quiet;
    Phase phase = Phase::Idle;
    int code = 0;
    bool interrupted = false;
    bool awaitedSeen = false;
    bool bytesSeen = false;
    QString lossReason; // set once the port was lost during continuous ranging
    QByteArray badFrame;   // the last answer dropped, and why
    QString badFrameWhy;
    QByteArray otherFrame; // the last valid answer that was not the one awaited
    // CSV records and the run's summary (continuous ranging only).
    ReadingsReport report { out, session.statistics(), req.kind == CliRequest::Kind::Continuous };
};
