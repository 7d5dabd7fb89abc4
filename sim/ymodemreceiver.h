#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class QTemporaryFile;
class QTimer;
class SimOutput;
struct SimConfig;

// The boot loader's YMODEM receiver: CRC-16, 128- and 1024-byte blocks,
// batch headers, EOT answered NAK then ACK. Files are stored by their header
// name, reduced to a plain file name, inside the firmware directory.
class YmodemReceiver : public QObject
{
    Q_OBJECT
public:
    YmodemReceiver(SimOutput *output, const SimConfig &config, QObject *parent = nullptr);
    ~YmodemReceiver() override;

    bool isActive() const { return stage != Stage::Off; }
    void start();
    void feed(const QByteArray &bytes);

    // The plain file name to store a header name under, or an empty string
    // with the reason in why when the name cannot be used.
    static QString storableName(const QByteArray &headerName, QString &why);

    // Largest file the boot loader takes, announced or not.
    static constexpr qint64 MaxFileSize = 64LL * 1024 * 1024;
    enum class SizeField { Absent, Valid, Malformed, TooLarge };
    // Reads the header's size field (the bytes after the name's NUL); size
    // is -1 unless the result is Valid.
    static SizeField parseSizeField(const QByteArray &field, qint64 &size);

    // For the boot timeout after a batch ended, back in normal mode: a sender
    // that missed the end-of-batch ACK sends the empty header again, and it
    // is acknowledged again. answerBatchEndRepeat() takes a whole packet
    // (133 or 1029 bytes) and answers it if it is that header.
    bool answersBatchEndRepeat() const;
    bool answerBatchEndRepeat(const QByteArray &packet);

signals:
    void finished();

private:
    // The fuzz target of the boot loader drives the timers' work directly.
    friend class BootLoaderFuzzProbe;

    enum class Stage { Off, WaitHeader, WaitData };

    void process();
    void handlePacket(const QByteArray &packet);
    void handleHeader(const QByteArray &data);
    void handleData(int blockNumber, const QByteArray &data);
    void handleEot();
    void packetError(const QString &why);
    void sendAck(const QString &meaning);
    void sendNak(const QString &meaning);
    void sendC(const QString &meaning);
    void cancelTransfer(const QString &why);
    void discardFile();
    void finish(const QString &why);
    void tick();
    void packetStalled(); // a packet stopped arriving halfway
    void lineSettled();   // the line was quiet after a bad packet
    void giveUp();        // the give-up time passed without progress

    SimOutput *output;
    const SimConfig &config;
    Stage stage = Stage::Off;
    QByteArray buffer;
    QTimer *tickTimer;   // C in the header stage, NAK on silence, give-up
    QTimer *packetTimer; // a packet that stops arriving halfway
    QTimer *purgeTimer;  // line must be quiet before a NAK after an error
    bool purging = false;
    QElapsedTimer sinceInput;    // last byte of any kind: paces C and NAK
    // Last step forward (session start, header taken, block stored, file
    // stored). Refused packets, repeats, lone EOTs and noise do not count.
    QElapsedTimer sinceProgress;
    QElapsedTimer sinceOutput; // last C or NAK we sent on our own

    // Current file
    std::unique_ptr<QTemporaryFile> file;
    QString fileName;
    qint64 expectedSize = -1; // -1: the header gave no size
    qint64 written = 0;
    int nextBlock = 1;        // sequence count, not wrapped
    bool eotSeen = false;
    bool fileStored = false;  // a file of this batch was stored: an EOT repeat is answered

    int acksSent = 0;
    QElapsedTimer batchEnded; // valid after an end-of-batch header was acknowledged
};
