#include "modulesession.h"

#include "protocol/frames.h"
#include "readings/readingsource.h"
#include "serial/portopener.h"
#include "serial/devicesharerwatch.h"
#include "serial/portreturnwatch.h"
#include "net/portname.h"
#include "upgrade/unfinishedupgrades.h"
#include "protocol/commandframes.h"
#include "protocol/commandtable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// The routing of awaited answers looks at the frame's layout and status only.
DecodedAnswer routedShape(const Reading &reading)
{
    DecodedAnswer shape;
    shape.kind = reading.kind == Reading::Kind::Ranging3 ? DecodedAnswer::AnswerAA : DecodedAnswer::Answer55;
    shape.status = reading.status;
    shape.value = reading.value.value_or(0);
    return shape;
}

bool isContinuousRanging(const QByteArray &block)
{
    const CommandTable::Row *row = CommandTable::forFrame(block);
    return row && row->kind == CommandTable::Kind::Continuous;
}
} // namespace

ModuleSession::ModuleSession(QObject *parent)
    : QObject(parent),
      line(new SessionLine(&cancelOpen)),
      readingSource(new ReadingSource(this)),
      watch(new AnswerWatch(this)),
      returnWatch(new PortReturnWatch(this)),
      idleTimer(new QTimer(this)),
      preparation(new UpgradeSequence(this)),
      retryTimer(new QTimer(this)),
      sharerWatch(new DeviceSharerWatch(this))
{
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(NetworkRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &ModuleSession::retryNetworkOpen);
    clock.start();
    idleTimer->setSingleShot(true);
    idleTimer->setInterval(IdleMs);
    line->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, line, &QObject::deleteLater);

    connect(line, &SessionLine::opened, this, &ModuleSession::lineOpened);
    connect(line, &SessionLine::openFailed, this, &ModuleSession::lineOpenFailed);
    connect(line, &SessionLine::received, this, &ModuleSession::takeBlock);
    connect(line, &SessionLine::lost, this, &ModuleSession::lineLost);
    connect(line, &SessionLine::allWritten, this, &ModuleSession::allWritten);
    connect(line, &SessionLine::writeFailed, this, &ModuleSession::sendFailed);
    connect(line, &SessionLine::transferProgress, this, &ModuleSession::transferProgress);
    connect(line, &SessionLine::transferEnded, this, &ModuleSession::transferEnded);
    connect(readingSource, &ReadingSource::readingMade, this, [this](const Reading &reading) {
        runStatistics.add(reading);
        if (recorder.isRecording())
            recorder.write(reading);
        emit readingMade(reading);
        AwaitedQueries::Query query;
        if (awaited.take(routedShape(reading), clock.elapsed(), &query))
            emit queryAnswered(query, reading);
    });
    connect(readingSource, &ReadingSource::frameDropped, this, [this] { runStatistics.addDropped(); });
    connect(&recorder, &CsvRecorder::failed, this, &ModuleSession::recordingFailed);
    connect(&replay, &CsvReplay::accepted, this, [this](const QString &path) {
        clearStatistics();
        emit recordingOpened(path);
    });
    connect(&replay, &CsvReplay::batch, this, [this](const QVector<Reading> &readings) {
        for (const Reading &reading : readings)
            runStatistics.add(reading);
        emit replayed(readings);
    });
    connect(&replay, &CsvReplay::finished, this, &ModuleSession::replayFinished);
    connect(&replay, &CsvReplay::refused, this, &ModuleSession::replayRefused);
    connect(returnWatch, &PortReturnWatch::deviceBack, this, &ModuleSession::deviceBack);
    connect(sharerWatch, &DeviceSharerWatch::sharersChanged, this, [this](const QString &warning) {
        sharersPresent = !warning.isEmpty();
        if (sharersPresent && !shared) {
            shared = true;
            emit sharedWhileAwaiting();
        }
        emit sharersChanged(warning);
    });
    connect(line, &SessionLine::sharersFound, this, [this](quint64 id, const QList<PortHolder> &sharers) {
        if (id == attempt)
            sharersAtOpen = sharers;
    });
    connect(idleTimer, &QTimer::timeout, this, &ModuleSession::lineIdle);
    connect(preparation, &UpgradeSequence::sendBlock, this, &ModuleSession::send);
    connect(preparation, &UpgradeSequence::followUpSent, this, &ModuleSession::followUpSent);

    workerThread.start();
}

ModuleSession::~ModuleSession()
{
    recorder.stop();
    // An open under way gives up at once; the line closes in its own thread,
    // which then ends.
    cancelOpen = true;
    disconnect(line, nullptr, this, nullptr);
    SessionLine *closing = line;
    QMetaObject::invokeMethod(line, [closing] {
        closing->close();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    workerThread.wait();
}

void ModuleSession::setState(State state)
{
    if (state == current)
        return;
    current = state;
    // Others with the device open are looked for while it is ours.
    if (state == State::Open || state == State::Transferring) {
        if (sharersWatched != openDevice) {
            sharersWatched = openDevice;
            sharersPresent = shared = false;
            sharerWatch->watch(openDevice, sharersAtOpen);
            sharersAtOpen.clear();
        }
    } else {
        sharersWatched.clear();
        sharerWatch->stop();
    }
    emit stateChanged(state);
}

void ModuleSession::resetAnswers()
{
    expectSteadyAnswers(false);
    awaited.lapseAll();
    watch->reset();
    idleTimer->stop();
    decoder.reset();
}

void ModuleSession::open(const QString &portName, qint32 baudRate)
{
    if (current == State::Transferring)
        return;
    returnWatch->stop();
    replay.cancel();
    if (current == State::Open)
        markRecordingGap();
    resetAnswers();
    // Another port is another module, as far as anything here knows.
    if (portName != name)
        setMayBeActive(false);
    name = portName;
    baud = baudRate;
    identity.clear();
    openDevice.clear();
    purpose = Purpose::Operator;
    retryTimer->stop();
    openClock.start();
    setState(State::Connecting);
    postOpen(portName, baudRate);
}

void ModuleSession::retryNetworkOpen()
{
    if (openRunning || (current != State::Connecting && current != State::WaitingForDevice))
        return;
    purpose = current == State::Connecting ? Purpose::Operator : Purpose::Return;
    postOpen(name, baud);
}

void ModuleSession::postOpen(const QString &portName, qint32 baudRate)
{
    ++attempt;
    if (openRunning) {
        // The running open has been told to give up; this one follows it.
        cancelOpen = true;
        openDeferred = true;
        deferredName = portName;
        deferredBaud = baudRate;
        return;
    }
    cancelOpen = false;
    openRunning = true;
    const quint64 id = attempt;
    SessionLine *target = line;
    QMetaObject::invokeMethod(line, [target, id, portName, baudRate] { target->open(id, portName, baudRate); },
                              Qt::QueuedConnection);
}

void ModuleSession::close()
{
    switch (current) {
    case State::Transferring:
    case State::Closed:
        return;
    case State::Connecting:
    case State::WaitingForDevice:
        // A stale open that still succeeds is closed when it reports.
        ++attempt;
        cancelOpen = true;
        break;
    case State::Open:
        markRecordingGap();
        break;
    }
    returnWatch->stop();
    retryTimer->stop();
    resetAnswers();
    openDevice.clear();
    QMetaObject::invokeMethod(line, &SessionLine::close, Qt::QueuedConnection);
    setState(State::Closed);
}

bool ModuleSession::isCurrentOpen(quint64 id)
{
    openRunning = false;
    if (openDeferred) {
        // The open asked for while this one ran goes now.
        openDeferred = false;
        --attempt;
        postOpen(deferredName, deferredBaud);
        return false;
    }
    return id == attempt;
}

void ModuleSession::lineOpened(quint64 id, const QString &path)
{
    if (!isCurrentOpen(id)) {
        if (!openRunning)
            QMetaObject::invokeMethod(line, &SessionLine::close, Qt::QueuedConnection);
        return;
    }
    openDevice = path;
    resetAnswers();
    switch (purpose) {
    case Purpose::Operator:
        identity = modulePortIdentity(path);
        // A recording that went on while the port was closed keeps its own
        // clock: a file whose elapsed_s went back would not open again.
        recorder.readingsClockRestarted(readingSource->elapsedSeconds());
        readingSource->restart();
        clearStatistics();
        setState(State::Open);
        emit opened(path, false);
        return;
    case Purpose::Return:
        returnWatch->stop();
        setState(State::Open);
        emit opened(path, true);
        return;
    case Purpose::Transfer:
        beginTransfer();
        return;
    }
}

void ModuleSession::lineOpenFailed(quint64 id, const QString &reason)
{
    if (!isCurrentOpen(id))
        return;
    const bool network = NetworkPortName::isNetworkName(name);
    switch (purpose) {
    case Purpose::Operator:
        if (network && openClock.elapsed() + NetworkRetryMs <= openWaitMs) {
            emit openRetrying(reason);
            retryTimer->start();
            return;
        }
        setState(State::Closed);
        emit openFailed(reason);
        return;
    case Purpose::Return:
        emit returnRefused(reason);
        if (network)
            retryTimer->start();
        return;
    case Purpose::Transfer:
        lastTransfer = TransferOutcome { transferFile, {}, reason, {}, false };
        setState(State::Closed);
        emit transferStatus(YmodemFileTransmit::StatusFailed);
        return;
    }
}

void ModuleSession::lineLost(const QString &reason)
{
    if (current == State::Transferring) {
        // The transfer ends with its own failure; the device is not waited
        // for: its name may linger a moment after the device is gone.
        lostDuringTransfer = true;
        return;
    }
    if (current != State::Open)
        return;
    resetAnswers();
    openDevice.clear();
    markRecordingGap();
    if (!waitsForReturn) {
        setState(State::Closed);
    } else {
        purpose = Purpose::Return;
        setState(State::WaitingForDevice);
        // A server is asked again; a local device is watched for.
        if (NetworkPortName::isNetworkName(name))
            retryTimer->start();
        else
            returnWatch->start(name, identity);
    }
    // The module does not hear the link go: what it was doing, it goes on
    // doing.
    if (active)
        setMayBeActive(true);
    emit lost(reason);
}

void ModuleSession::deviceBack(const QString &path)
{
    if (current != State::WaitingForDevice || openRunning)
        return;
    purpose = Purpose::Return;
    postOpen(path, baud);
}

bool ModuleSession::send(const QByteArray &block)
{
    if (current != State::Open) {
        emit sendFailed(text("串口未打开，没有发送"));
        return false;
    }
    noteModuleActivity(block);
    expectSteadyAnswers(false);
    if (isContinuousRanging(block))
        steady = Steady::Awaiting;
    readingSource->commandSent(block);
    if (isContinuousRanging(block))
        startRun();
    watch->sent(block);
    QMetaObject::invokeMethod(line, [target = line, block] { target->write(block); }, Qt::QueuedConnection);
    emit blockSent(block);
    return true;
}

void ModuleSession::startRun()
{
    clearStatistics();
}

void ModuleSession::clearStatistics()
{
    runStatistics.clear();
    emit runStarted();
}

bool ModuleSession::startRecording(const QString &path, QString *error, const CsvRecorder::Rotation &rotation)
{
    recorder.setRotation(rotation);
    return recorder.start(path, error);
}

void ModuleSession::markRecordingGap()
{
    // The recording goes on; its readers see where the line was gone.
    recorder.writeGap(QDateTime::currentDateTime());
}

void ModuleSession::stopRecording()
{
    recorder.stop();
}

bool ModuleSession::openRecording(const QString &path, QString *error)
{
    if (current != State::Closed) {
        *error = text("请先关闭串口");
        return false;
    }
    return replay.start(path, error);
}

void ModuleSession::noteModuleActivity(const QByteArray &block)
{
    const CommandTable::Row *row = CommandTable::forFrame(block);
    if (!row)
        return;
    if (row->startsEmission) {
        active = true;
    } else if (row->stops) {
        active = false;
        setMayBeActive(false);
    }
}

void ModuleSession::setMayBeActive(bool mayBe)
{
    if (mayBe == mayBeActive)
        return;
    mayBeActive = mayBe;
    emit moduleMayBeActiveChanged(mayBe);
}

void ModuleSession::closeForExit()
{
    if (exiting)
        return;
    exiting = true;
    auto written = std::make_shared<QMetaObject::Connection>();
    auto finish = [this, written] {
        disconnect(*written);
        if (!exiting)
            return;
        exiting = false;
        if (current == State::Transferring)
            cancelTransfer();
        close();
        emit closedForExit();
    };
    if (current != State::Open || !active) {
        QTimer::singleShot(0, this, finish);
        return;
    }
    // The stop must leave before the port closes: a close drops what the
    // port has not yet written.
    *written = connect(this, &ModuleSession::allWritten, this, finish);
    QTimer::singleShot(ExitStopMs, this, finish);
    if (!send(CommandFrames::stop()))
        QTimer::singleShot(0, this, finish);
}

void ModuleSession::await(AwaitedQueries::Query query)
{
    awaited.await(query, clock.elapsed());
}

quint64 ModuleSession::droppedFrames() const
{
    return quint64(readingSource->dropped());
}

void ModuleSession::takeBlock(const QByteArray &block)
{
    if (block.isEmpty())
        return;
    ++blocksTaken;
    idleDeferrals = 0;
    emit received(block);
    // A receiver that asks for the file before the follow-up's time (one
    // already waiting for a header) needs no menu choice: the transfer
    // starts now and answers this C.
    if (preparation->requestSent() && UpgradeSequence::isReceiverAsking(block))
        preparation->receiverAsked();
    if (current != State::Open)
        return;
    const QVector<ReadingSource::Event> events = readingSource->feedEvents(decoder, block, QDateTime::currentDateTime());
    const bool answered = std::any_of(events.cbegin(), events.cend(), [](const ReadingSource::Event &event) {
        return event.decoded.type == AnswerEvent::Answer;
    });
    watch->received(answered);
    if (answered && steady == Steady::Awaiting)
        expectSteadyAnswers(true);
    if (!events.isEmpty())
        emit settled(events);
    // Only a frame left unfinished needs the quiet line to be given up.
    if (decoder.heldBytes() > 0)
        idleTimer->start();
}

void ModuleSession::expectSteadyAnswers(bool expected)
{
    if (!expected && steady == Steady::No)
        return;
    const bool wasArmed = steady == Steady::Armed;
    steady = expected ? Steady::Armed : Steady::No;
    if (expected == wasArmed)
        return;
    QMetaObject::invokeMethod(line, [target = line, expected] { target->setAnswersExpected(expected); },
                              Qt::QueuedConnection);
}

void ModuleSession::lineIdle()
{
    // The line was not quiet if a block it gave is still queued for this
    // thread (a busy event loop got to the timer first): that block may
    // finish the frame. A few times at most, so that a block that never
    // arrives cannot keep a broken frame for ever.
    if (line->blocksRead() != blocksTaken && ++idleDeferrals <= 4) {
        idleTimer->start();
        return;
    }
    const QVector<ReadingSource::Event> events = readingSource->lineIdleEvents(decoder, QDateTime::currentDateTime());
    if (!events.isEmpty())
        emit settled(events);
}

void ModuleSession::prepareUpgrade()
{
    preparation->prepareModule(UnfinishedUpgrades::marked(name));
}

void ModuleSession::cancelPreparation()
{
    preparation->stop();
}

bool ModuleSession::startTransfer(const QString &fileName, const QString &fallbackName, qint32 fallbackBaud)
{
    transferFile = fileName;
    lostDuringTransfer = false;
    lastTransfer = TransferOutcome();
    preparation->stop();
    switch (current) {
    case State::Open:
        openBeforeTransfer = true;
        resetAnswers();
        setState(State::Transferring);
        beginTransfer();
        return true;
    case State::Closed:
        openBeforeTransfer = false;
        name = fallbackName;
        baud = fallbackBaud;
        identity.clear();
        purpose = Purpose::Transfer;
        setState(State::Transferring);
        postOpen(fallbackName, fallbackBaud);
        return true;
    case State::Connecting:
    case State::WaitingForDevice:
    case State::Transferring:
        return false;
    }
    return false;
}

void ModuleSession::beginTransfer()
{
    lastTransfer.ran = true;
    UnfinishedUpgrades::mark(name);
    const QString file = transferFile;
    const SessionLine::TransferLimits lineLimits = limits;
    QMetaObject::invokeMethod(line, [target = line, file, lineLimits] { target->startTransfer(file, lineLimits); },
                              Qt::QueuedConnection);
}

void ModuleSession::cancelTransfer()
{
    if (current != State::Transferring)
        return;
    if (purpose == Purpose::Transfer && !lastTransfer.ran) {
        // Still opening the device for the transfer: nothing has gone out,
        // and the open is given up.
        ++attempt;
        cancelOpen = true;
        openDevice.clear();
        QMetaObject::invokeMethod(line, &SessionLine::close, Qt::QueuedConnection);
        lastTransfer = TransferOutcome { transferFile, {}, {}, {}, false };
        setState(State::Closed);
        emit transferStatus(YmodemFileTransmit::StatusCancelled);
        return;
    }
    QMetaObject::invokeMethod(line, &SessionLine::cancelTransfer, Qt::QueuedConnection);
}

void ModuleSession::setTransferLimits(uint32_t periodTicks, uint32_t periodLimit, uint32_t retryLimit)
{
    limits = SessionLine::TransferLimits { periodTicks, periodLimit, retryLimit };
}

void ModuleSession::transferEnded(int status, const QString &portError, const QString &lossReason,
                                  const QString &fileName, int fileProblem, const QString &fileProblemDetail)
{
    lastTransfer.fileName = fileName;
    lastTransfer.refusal.problem = FirmwareFile::Problem(fileProblem);
    lastTransfer.refusal.detail = fileProblemDetail;
    lastTransfer.portError = portError;
    lastTransfer.lossReason = lossReason;
    // Done, or ended with the cancel on the line (every other ending sends
    // it): the boot loader waits for no rest of a file. A port that went
    // away or refused the bytes may not have passed the cancel on.
    if (lossReason.isEmpty() && portError.isEmpty())
        UnfinishedUpgrades::clear(name);
    resetAnswers();
    if (lostDuringTransfer || !lossReason.isEmpty()) {
        openDevice.clear();
        setState(State::Closed);
    } else if (openBeforeTransfer) {
        setState(State::Open);
    } else {
        // Opened for the transfer only: the outcome is told once the device
        // is really let go, so that nothing claims a port closed that is
        // still held.
        openDevice.clear();
        QMetaObject::invokeMethod(line, [this, target = line, status] {
            target->close();
            QMetaObject::invokeMethod(this, [this, status] {
                setState(State::Closed);
                emit transferStatus(YmodemFileTransmit::Status(status));
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        return;
    }
    emit transferStatus(YmodemFileTransmit::Status(status));
}
