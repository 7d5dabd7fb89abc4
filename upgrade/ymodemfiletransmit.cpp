#include "ymodemfiletransmit.h"

#include "net/portname.h"
#include "serial/portlink.h"
#include "serial/portopener.h"
#include "serial/portwrite.h"

#include <QCoreApplication>

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <cstring>
#include <unistd.h>

using namespace YmodemBytes;

namespace {
constexpr int PollInterval = 10;
constexpr int FinishDelay = 100;

// The file name in the local 8-bit encoding, cut to fit within room bytes:
// at the last character (grapheme) boundary that fits, or, when not even the
// first character fits (a letter carrying a long run of combining marks), at
// the last code point boundary that fits, so the name is never empty. A code
// point takes at most 4 bytes and room is always far more.
QByteArray encodedName(const QString &name, int room)
{
    QByteArray encoded = name.toLocal8Bit();
    if (encoded.size() <= room)
        return encoded;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, name);
    boundaries.toEnd();
    for (int end = boundaries.toPreviousBoundary(); end > 0; end = boundaries.toPreviousBoundary()) {
        encoded = name.left(end).toLocal8Bit();
        if (encoded.size() <= room)
            return encoded;
    }
    boundaries.toStart();
    for (int cut = boundaries.toNextBoundary() - 1; cut > 0; --cut) {
        if (name.at(cut).isLowSurrogate() && name.at(cut - 1).isHighSurrogate())
            continue;
        encoded = name.left(cut).toLocal8Bit();
        if (encoded.size() <= room)
            return encoded;
    }
    return QByteArray();
}
} // namespace

YmodemFileTransmit::YmodemFileTransmit(QObject *parent) : YmodemFileTransmit(new PortLink, parent)
{
}

YmodemFileTransmit::YmodemFileTransmit(PortLink *port, QObject *parent)
    : QObject(parent), Ymodem(499, 5, 999),
      file(new QFile), pollTimer(new QTimer), finishTimer(new QTimer),
      transferPort(port), activePort(port)
{

    connect(pollTimer, &QTimer::timeout, this, &YmodemFileTransmit::readTimeOut);
    connect(finishTimer, &QTimer::timeout, this, &YmodemFileTransmit::writeTimeOut);
    // The receiver's answers are taken as they come, so the next block goes
    // out as soon as the line allows, not at the next poll.
    connect(transferPort, &QIODevice::readyRead, this, &YmodemFileTransmit::answerArrived);
    connect(transferPort, &PortLink::wentAway, this, &YmodemFileTransmit::portWentAway);
}

YmodemFileTransmit::~YmodemFileTransmit()
{
    delete file;
    delete pollTimer;
    delete finishTimer;
    delete transferPort;
}

void YmodemFileTransmit::setFileName(const QString &name)
{
    file->setFileName(name);
    filePath = name;
}

void YmodemFileTransmit::setPortName(const QString &name)
{
    transferPortName = name;
}

void YmodemFileTransmit::setBaudRate(qint32 baud)
{
    transferBaud = baud;
}

void YmodemFileTransmit::resetOutcome()
{
    currentPercent = 0;
    currentStatus = StatusStart;
    refusal = FirmwareFile::Refusal();
    portProblem.clear();
    lossReason.clear();
    writeProblem.clear();
}

void YmodemFileTransmit::startTransferOn(PortLink *openPort, bool receiverAsked)
{
    earlyAnswer = receiverAsked ? QByteArray(1, char(YmodemBytes::C)) : QByteArray();
    activePort = openPort;
    transferPortName = openPort->portName();
    transferBaud = openPort->baudRate();
    lentReadyRead = connect(openPort, &QIODevice::readyRead, this, &YmodemFileTransmit::answerArrived);
    lentWentAway = connect(openPort, &PortLink::wentAway, this, &YmodemFileTransmit::portWentAway);
    resetOutcome();
    // Lost before it was lent, its wentAway gone by unheard: nothing can
    // come, so the transfer ends now, not at the silence limit with "no
    // answer".
    if (!openPort->isOpen()) {
        portWentAway(openPort->lossReason());
        return;
    }
    pollTimer->start(PollInterval);
    // The receiver may have asked already, before the port was lent.
    if (openPort->bytesAvailable() > 0 || !earlyAnswer.isEmpty())
        QTimer::singleShot(0, this, &YmodemFileTransmit::answerArrived);
}

bool YmodemFileTransmit::startTransfer()
{
    earlyAnswer.clear();
    activePort = transferPort;
    resetOutcome();
    // Held exclusively like the window's port: nothing else reads the
    // receiver's answers during the transfer.
    if (!transferPort->open(transferPortName, transferBaud, &portProblem))
        return false;
    pollTimer->start(PollInterval);
    return true;
}

void YmodemFileTransmit::cancelTransfer()
{
    // The outcome is decided and only waits to be reported: a success the
    // receiver has acknowledged stays a success, and nothing more goes out.
    if (finishTimer->isActive())
        return;
    file->close();
    cancel();
    currentStatus = StatusCancelled;
    finishTimer->start(FinishDelay);
}

void YmodemFileTransmit::readTimeOut()
{
    pollTimer->stop();
    if (!running())
        return;
    poll();
    if (endOnFailedWrite() || !running())
        return;
    pollTimer->start(PollInterval);
}

void YmodemFileTransmit::portWentAway(const QString &reason)
{
    // Unplugged, the far end of a pty closed, the server stopped or the
    // network lost: nothing more can come, so end now instead of after the
    // silence limit. The cancel goes out if the device still takes it; the
    // link closes itself right after.
    if (!running())
        return;
    lossReason = reason;
    // Where the link names the loss, a network connection says why.
    QString problem = QCoreApplication::translate("MainWindow", "串口 %1 已断开").arg(shownPortName());
    if (NetworkPortName::isNetworkName(transferPortName))
        problem += QLatin1String(": ") + reason;
    abandon(problem);
}

// A packet that did not reach the line can never be answered: the transfer
// ends now, with the reason, instead of at the silence limit, and it is
// never taken for a success.
bool YmodemFileTransmit::endOnFailedWrite()
{
    if (writeProblem.isEmpty())
        return false;
    const QString problem = writeProblem;
    writeProblem.clear();
    if (currentStatus != StatusCancelled)
        abandon(problem);
    return true;
}

void YmodemFileTransmit::abandon(const QString &problem)
{
    pollTimer->stop();
    activePort->setAnswersExpected(false);
    portProblem = problem;
    file->close();
    // The outcome first: the cancel's own write may fail too, and is no
    // new failure.
    finish(StatusFailed);
    cancel();
}

QString YmodemFileTransmit::shownPortName() const
{
    return NetworkPortName::isNetworkName(transferPortName) ? transferPortName : modulePortPath(transferPortName);
}

void YmodemFileTransmit::answerArrived()
{
    if (!running())
        return;
    respond();
    if (endOnFailedWrite() || !running())
        pollTimer->stop();
}


bool YmodemFileTransmit::running() const
{
    return currentStatus == StatusStart || currentStatus == StatusData;
}

void YmodemFileTransmit::writeTimeOut()
{
    finishTimer->stop();
    activePort->setAnswersExpected(false);
    if (activePort == transferPort) {
        transferPort->close();
    } else {
        disconnect(lentReadyRead);
        disconnect(lentWentAway);
        activePort = transferPort;
    }
    emit transmitStatus(currentStatus);
}

uint8_t YmodemFileTransmit::callback(TransferStatus status, uint8_t *data, uint32_t *len)
{
    switch (Status(status)) {
    case StatusStart:
        return buildHeader(data, len);
    case StatusData:
        return readBlock(data, len);
    case StatusNoAnswer:
        // Only possible before the header was asked for: the file is not open.
        finish(StatusNoAnswer);
        return CAN;
    case StatusDone:
        file->close();
        finish(StatusDone);
        return ACK;
    case StatusCancelled:
    case StatusFailed:
        file->close();
        finish(Status(status));
        return CAN;
    }
    return CAN;
}

uint8_t YmodemFileTransmit::buildHeader(uint8_t *data, uint32_t *len)
{
    // Only a regular file, opened without blocking: a pipe in its place would
    // otherwise hold this (the window's) thread until someone writes to it.
    // Unbuffered: each block is read from the file when it is asked for, so
    // a file that shrinks meanwhile is noticed instead of sent from a stale
    // read-ahead buffer.
    const int fd = FirmwareFile::openRegular(filePath, &refusal);
    if (fd < 0 || !file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
            refusal.problem = FirmwareFile::CannotOpen;
            refusal.detail = file->errorString();
        }
        finish(StatusFailed);
        return CAN;
    }
    // Size of the opened file itself, not of whatever the path names now.
    fileSize = file->size();
    bytesRead = 0;

    // name, NUL, decimal size, NUL: all within the 128-byte data area.
    const QByteArray size = QByteArray::number(fileSize);
    const QByteArray name = encodedName(QFileInfo(filePath).fileName(),
                                        int(DataSize) - 2 - size.size());
    std::memcpy(data, name.constData(), size_t(name.size()));
    data[name.size()] = 0;
    std::memcpy(data + name.size() + 1, size.constData(), size_t(size.size()));
    data[name.size() + 1 + size.size()] = 0;

    *len = DataSize;
    // The receiver has asked for the file: from here on it answers every
    // packet, so a link that carries nothing back has gone silent.
    activePort->setAnswersExpected(true);
    publish(StatusStart);
    return ACK;
}

uint8_t YmodemFileTransmit::readBlock(uint8_t *data, uint32_t *len)
{
    if (bytesRead == fileSize) {
        publish(StatusData);
        return EOT;
    }
    // Never more than the header announced, even if the file grew since.
    const qint64 want = qMin<qint64>(DataSize, fileSize - bytesRead);
    const qint64 got = file->read(reinterpret_cast<char *>(data), want);
    if (got <= 0) {
        // The file ended early (shrunk, removed content) or failed: the
        // transfer cannot complete, so end it instead of sending on.
        file->close();
        finish(StatusFailed);
        return CAN;
    }
    bytesRead += got;
    *len = DataSize;
    currentStatus = StatusData;
    currentPercent = int(quint64(bytesRead) * 100 / quint64(fileSize));
    emit transmitProgress(currentPercent);
    emit transmitStatus(StatusData);
    return ACK;
}

void YmodemFileTransmit::finish(Status status)
{
    currentStatus = status;
    finishTimer->start(FinishDelay);
}

void YmodemFileTransmit::publish(Status status)
{
    currentStatus = status;
    emit transmitStatus(status);
}

uint32_t YmodemFileTransmit::read(uint8_t *buffer, uint32_t count)
{
    if (!activePort->isOpen())
        return 0;
    if (!earlyAnswer.isEmpty() && count > 0) {
        const uint32_t taken = qMin<uint32_t>(count, uint32_t(earlyAnswer.size()));
        std::memcpy(buffer, earlyAnswer.constData(), taken);
        earlyAnswer.remove(0, int(taken));
        return taken;
    }
    const qint64 got = activePort->read(reinterpret_cast<char *>(buffer), count);
    // A failed read (-1) counts as nothing received; the engine's time
    // limit then ends the transfer.
    return got > 0 ? uint32_t(got) : 0;
}

uint32_t YmodemFileTransmit::write(uint8_t *buffer, uint32_t count)
{
    const qint64 written = activePort->isOpen()
        ? activePort->write(reinterpret_cast<const char *>(buffer), count) : -1;
    const QString shortfall = writeShortfall(*activePort, written, count);
    if (!shortfall.isEmpty() && running() && writeProblem.isEmpty())
        writeProblem = QCoreApplication::translate("MainWindow", "写入 %1 失败：%2").arg(shownPortName(), shortfall);
    return written > 0 ? uint32_t(written) : 0;
}
