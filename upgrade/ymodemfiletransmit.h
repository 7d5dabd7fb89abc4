#pragma once

#include "firmwarefile.h"
#include "ymodem.h"

#include <QObject>
#include <QString>

class QFile;
class QTimer;
class PortLink;

// Sends one file over a port of its own (a PortLink: local or network) with
// the YMODEM engine, polled
// every 10 ms and also stepped whenever the receiver's bytes arrive. The
// outcome is signalled only after the port has been closed.
class YmodemFileTransmit : public QObject, public Ymodem
{
    Q_OBJECT

public:
    // Same values as Ymodem::TransferStatus. Deliberately not registered as a
    // meta-type: transmitStatus is for direct connections only.
    enum Status {
        StatusStart = Ymodem::StatusStart,
        StatusData = Ymodem::StatusData,
        StatusDone = Ymodem::StatusDone,
        StatusCancelled = Ymodem::StatusCancelled,
        StatusNoAnswer = Ymodem::StatusNoAnswer,
        StatusFailed = Ymodem::StatusFailed,
    };

    explicit YmodemFileTransmit(QObject *parent = nullptr);
    // Sends over port, which it takes over: a link whose writes can be made
    // to fail, for tests.
    explicit YmodemFileTransmit(PortLink *port, QObject *parent = nullptr);
    ~YmodemFileTransmit() override;

    void setFileName(const QString &name);
    QString fileName() const { return filePath; }
    void setPortName(const QString &name);
    void setBaudRate(qint32 baud);

    bool startTransfer();
    // Runs the transfer on a port that is already open (the session's own,
    // so the device is never let go): the port is neither opened nor closed
    // here, and stays open when the outcome is signalled. The port must
    // live in this object's thread and nobody else may read it meanwhile.
    // receiverAsked: the receiver's C came before the port was lent (and
    // was read by its owner): it is answered as if read now.
    // A port no longer open (it went away before it was lent) ends the
    // transfer at once, as a loss with the port's reason.
    void startTransferOn(PortLink *openPort, bool receiverAsked = false);
    void cancelTransfer();

    int percent() const { return currentPercent; }
    Status status() const { return currentStatus; }
    // Why the file of the last transfer was refused when the header was asked
    // for (that transfer then ended with StatusFailed); NoProblem otherwise.
    FirmwareFile::Refusal fileRefusal() const { return refusal; }
    // Why the port of the last transfer could not be opened (startTransfer
    // returned false), or that it went away or refused a write during the
    // transfer (which then ended with StatusFailed); empty otherwise.
    QString portError() const { return portProblem; }
    // Why the device went away during the last transfer (that transfer then
    // ended with StatusFailed); empty when it did not.
    QString portLossReason() const { return lossReason; }

signals:
    void transmitProgress(int progress);
    void transmitStatus(YmodemFileTransmit::Status status);

private slots:
    void readTimeOut();
    void writeTimeOut();

private:
    uint8_t callback(TransferStatus status, uint8_t *data, uint32_t *len) override;
    uint32_t read(uint8_t *buffer, uint32_t count) override;
    uint32_t write(uint8_t *buffer, uint32_t count) override;

    void resetOutcome();
    void answerArrived();
    // The receiver's request that came before the port was lent, read first.
    QByteArray earlyAnswer;
    void portWentAway(const QString &reason);
    bool endOnFailedWrite();
    void abandon(const QString &problem);
    QString shownPortName() const;
    bool running() const;
    uint8_t buildHeader(uint8_t *data, uint32_t *len);
    uint8_t readBlock(uint8_t *data, uint32_t *len);
    void finish(Status status);
    void publish(Status status);

    QFile *file = nullptr;
    QTimer *pollTimer = nullptr;
    QTimer *finishTimer = nullptr;
    PortLink *transferPort = nullptr;
    // The port the running transfer uses: transferPort, or one lent to it.
    PortLink *activePort = nullptr;
    QMetaObject::Connection lentReadyRead;
    QMetaObject::Connection lentWentAway;
    QString transferPortName = QStringLiteral("COM1");
    qint32 transferBaud = 115200;
    int currentPercent = 0;
    Status currentStatus = StatusStart;
    qint64 fileSize = 0;
    qint64 bytesRead = 0;
    // The path as set; the file object itself is opened from a descriptor.
    QString filePath;
    FirmwareFile::Refusal refusal;
    QString portProblem;
    QString lossReason;
    // A write of the running transfer that the port refused or cut short,
    // noted inside the engine's step and acted on after it.
    QString writeProblem;
};
