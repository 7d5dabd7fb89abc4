#pragma once

#include "sessionline.h"

#include "protocol/answerdecoder.h"
#include "protocol/answerwatch.h"
#include "protocol/awaitedqueries.h"
#include "readings/csvrecorder.h"
#include "readings/csvreplay.h"
#include "readings/reading.h"
#include "readings/readingsource.h"
#include "readings/runstatistics.h"
#include "upgrade/firmwarefile.h"
#include "upgrade/upgradesequence.h"
#include "upgrade/ymodemfiletransmit.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class PortReturnWatch;
class DeviceSharerWatch;
class QTimer;

// One conversation with the module, whoever shows it (the window, corvane-cli):
// the port and its worker thread, the decoding of what comes back into
// readings, the statistics of the current run and their CSV record, the routing of awaited answers, the watch on a silent line, the
// wait for a lost device, and the firmware upgrade, which runs on the very
// link the session holds, so the device is never let go in between.
//
// Lives in the thread that creates it (the GUI thread in the window) and
// never blocks it: opening a port, writing and the transfer run in the
// worker thread and report back with signals. state() and device() are the
// truth about the port; views show them and never keep their own copy.
class ModuleSession : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Closed,
        Connecting,       // an open is under way; cancelOpen() ends it
        Open,
        WaitingForDevice, // lost; opened again when the same device is back
        Transferring,     // the firmware transfer has the link
    };
    Q_ENUM(State)

    // The line is quiet this long: a frame still unfinished is given up.
    static constexpr int IdleMs = 250;

    explicit ModuleSession(QObject *parent = nullptr);
    ~ModuleSession() override;

    State state() const { return current; }
    // The name the port was opened by, as the operator gave it.
    QString portName() const { return name; }
    // The device really open (after a return by identity, the node it came
    // back as); empty while closed.
    QString device() const { return openDevice; }
    // Whether another program had the open device open since the last
    // resetShared() or open (while answers were awaited, the caller's
    // window): its answers may be missing.
    bool wasShared() const { return shared; }
    // A new window begins: shared again only if a sharer is there now or
    // comes.
    void resetShared() { shared = sharersPresent; }
    qint32 baudRate() const { return baud; }

    // Opens name at baudRate off this thread: Connecting now, then opened()
    // or openFailed(). Anything open is closed first.
    void open(const QString &name, qint32 baudRate);
    // Ends an open under way, a wait for a lost device, or closes the port.
    void close();

    // Hands block to the line: false (nothing sent) when the port is not
    // open. blockSent follows for a block that went to the worker.
    bool send(const QByteArray &block);
    // Whether a command sent here set the module ranging or designating and
    // no stop (or standby) has been sent since.
    bool moduleActive() const { return active; }
    // Bytes of a frame not yet complete are held.
    bool frameInProgress() const { return decoder.heldBytes() > 0; }
    // The link was lost while the module was active: it may still be
    // ranging, with emission, and nothing here can tell until the operator
    // sends stop (or standby). Kept over the wait and a reopen of the same
    // port; views offer the stop on the reopen and never send it themselves.
    bool moduleMayBeActive() const { return mayBeActive; }
    // Ends the session for the program's end (a signal): stop first when the
    // module is active, given at most ExitStopMs to reach the line, then the
    // port closed; closedForExit() follows.
    static constexpr int ExitStopMs = 1000;
    void closeForExit();
    // A code-read or shot-count query has just been sent.
    void await(AwaitedQueries::Query query);

    // A lost local device is waited for and opened again when it is back
    // (the window); without, the session is Closed after a loss (a script).
    void setWaitsForReturn(bool waits) { waitsForReturn = waits; }
    // A network port that cannot be opened yet (its server not up) is tried
    // again every NetworkRetryMs for up to ms after open() (corvane-cli
    // --wait); openRetrying() says why each time. A lost network port is
    // tried again the same way, for as long as the session waits for it.
    static constexpr int NetworkRetryMs = 1000;
    void setOpenWaitMs(qint64 ms) { openWaitMs = ms; }

    ReadingSource *readings() const { return readingSource; }
    // The run's statistics: every reading and dropped frame is counted here
    // before views hear of it. A run starts afresh when the port is opened,
    // when continuous ranging is sent, and at startRun() or clearStatistics().
    const RunStatistics &statistics() const { return runStatistics; }
    void startRun();
    void clearStatistics();
    // Records every later reading as a CSV line into path; false (and
    // *error naming the file and the reason) when it cannot be made.
    // With a rotation, the recording goes on in a new file every period or
    // size (CsvRecorder::sequenceName). The recording goes on while the
    // port is closed and opened again (by hand or after a loss), as one run:
    // a gap row where the line was gone, elapsed_s counting on from its start.
    bool startRecording(const QString &path, QString *error, const CsvRecorder::Rotation &rotation = {});
    void stopRecording();
    bool isRecording() const { return recorder.isRecording(); }
    QString recordingPath() const { return recorder.path(); }
    // Loads one of our CSV recordings as a run of its own, without a port:
    // once the file is checked whole, recordingOpened, then its readings
    // (replayed, counted in the statistics), then replayFinished; a file
    // that is not ours, or damaged, only gives replayRefused. false (and
    // *error) while the port is in use, or at once for a path that is no
    // regular file or cannot be opened.
    bool openRecording(const QString &path, QString *error);
    quint64 droppedFrames() const;
    AnswerWatch *answerWatch() const { return watch; }

    // The upgrade: the request now and the follow-up a second later
    // (UpgradeSequence), on this session's port.
    void prepareUpgrade();
    // The follow-up not yet sent is not sent (the upgrade was given up).
    void cancelPreparation();
    // Starts the transfer of fileName on the open link; when the port is
    // closed, fallbackName is opened for the transfer and closed after it.
    // false (and nothing started) when the port is connecting or waiting.
    bool startTransfer(const QString &fileName, const QString &fallbackName, qint32 fallbackBaud);
    void cancelTransfer();
    void setTransferLimits(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit);
    // About the last transfer, once it ended.
    QString transferFileName() const { return lastTransfer.fileName; }
    FirmwareFile::Refusal transferFileRefusal() const { return lastTransfer.refusal; }
    QString transferPortError() const { return lastTransfer.portError; }
    QString transferLossReason() const { return lastTransfer.lossReason; }
    // Whether the last transfer got as far as running (its port opened).
    bool transferRan() const { return lastTransfer.ran; }

signals:
    void stateChanged(ModuleSession::State state);
    // The port is open on device; reopened after a loss when returned.
    void opened(const QString &device, bool returned);
    void openFailed(const QString &reason);
    // The device went away; the session waits for it (WaitingForDevice) or
    // is Closed (a network port).
    void lost(const QString &reason);
    void moduleMayBeActiveChanged(bool mayBe);
    // The lost device is back but could not be opened yet; the wait goes on.
    void returnRefused(const QString &reason);
    // Programs other than the far end that have the open device open too,
    // named ("… is also open by screen (pid 4242): …"); an empty text once
    // there are none (or the port is closed). Nothing is refused for them.
    void sharersChanged(const QString &warning);
    // Another program has had the device open since resetShared() (a
    // sharer may have taken answers); told once each time it becomes so.
    void sharedWhileAwaiting();
    void openRetrying(const QString &reason);
    void received(const QByteArray &block);
    void readingMade(const Reading &reading);
    // The statistics started a new run (cleared).
    void runStarted();
    // The recording stopped by itself; message names the file and the reason.
    void recordingFailed(const QString &message);
    void recordingOpened(const QString &path);
    void replayed(const QVector<Reading> &readings);
    void replayFinished(qint64 rows);
    void replayRefused(const QString &message);
    // What a block (or the quiet line after it) settled, valid answers and
    // dropped frames, in the order of the line, after readingMade of each.
    void settled(const QVector<ReadingSource::Event> &events);
    // A valid answer to an awaited query.
    void queryAnswered(AwaitedQueries::Query query, const Reading &reading);
    // block went to the line.
    void blockSent(const QByteArray &block);
    void sendFailed(const QString &reason);
    void allWritten();
    void closedForExit();
    void followUpSent();
    void transferProgress(int percent);
    // The transfer ended; emitted once the port is as the operator had it
    // (open again or closed), never before.
    void transferStatus(YmodemFileTransmit::Status status);

private:
    struct TransferOutcome
    {
        QString fileName;
        FirmwareFile::Refusal refusal;
        QString portError;
        QString lossReason;
        bool ran = false;
    };

    void setState(State state);
    void postOpen(const QString &name, qint32 baudRate);
    // An open reported back: false when a later one has been asked for.
    bool isCurrentOpen(quint64 attempt);
    void lineOpened(quint64 attempt, const QString &device);
    void lineOpenFailed(quint64 attempt, const QString &reason);
    void lineLost(const QString &reason);
    void deviceBack(const QString &path);
    void takeBlock(const QByteArray &block);
    void lineIdle();
    void beginTransfer();
    void transferEnded(int status, const QString &portError, const QString &lossReason,
                       const QString &fileName, int fileProblem, const QString &fileProblemDetail);
    void resetAnswers();
    void noteModuleActivity(const QByteArray &block);
    void retryNetworkOpen();
    void setMayBeActive(bool mayBe);
    // The line that was open is gone (lost, closed, or replaced by another
    // port): a recording under way gets a gap row there.
    void markRecordingGap();
    void expectSteadyAnswers(bool expected);

    QThread workerThread;
    std::atomic<bool> cancelOpen { false };
    SessionLine *line;
    State current = State::Closed;
    QString name;
    qint32 baud = 115200;
    QString openDevice;
    QString identity;
    bool waitsForReturn = true;
    bool active = false;
    bool mayBeActive = false;
    // Continuous ranging was the last command: its answers come steadily,
    // so once the first has come, a link that carries nothing back is gone
    // (a raw TCP link has no other way to tell). Any other command ends that.
    enum class Steady { No, Awaiting, Armed } steady = Steady::No;
    qint64 openWaitMs = 0;
    QElapsedTimer openClock;
    bool exiting = false;
    // Opens: the latest asked for, and whether one is still running in the
    // worker (a new one waits for it, so cancelling cannot be undone).
    quint64 attempt = 0;
    bool openRunning = false;
    bool openDeferred = false;
    QString deferredName;
    qint32 deferredBaud = 0;
    // Why the open was asked for.
    enum class Purpose { Operator, Return, Transfer } purpose = Purpose::Operator;

    AnswerDecoder decoder;
    ReadingSource *readingSource;
    RunStatistics runStatistics;
    CsvRecorder recorder;
    CsvReplay replay;
    AwaitedQueries awaited;
    QElapsedTimer clock;
    AnswerWatch *watch;
    PortReturnWatch *returnWatch;
    QTimer *idleTimer;
    UpgradeSequence *preparation;
    QTimer *retryTimer;
    DeviceSharerWatch *sharerWatch;
    QString sharersWatched;
    QList<PortHolder> sharersAtOpen;
    bool sharersPresent = false;
    bool shared = false;
    // Blocks taken from the line, against those it read: the difference
    // still waits in this thread's queue.
    quint64 blocksTaken = 0;
    int idleDeferrals = 0;

    // The transfer: its file, limits, and whether the port was open before.
    QString transferFile;
    SessionLine::TransferLimits limits;
    bool openBeforeTransfer = false;
    bool lostDuringTransfer = false;
    TransferOutcome lastTransfer;
};
