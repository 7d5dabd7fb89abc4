/*
 * Cuts an incoming YMODEM byte stream into packets and stores the files it carries in the firmware
 * directory. Input enters through feed() into buffer; process() takes whole packets, EOT and CAN
 * out of it and hands them to the handlers, which move stage between WaitHeader and WaitData and
 * answer the sender. start() has to come first, since feed() drops input while the stage is Off.
 * Silence is covered by three timers: for retries and giving up, for a packet that stops halfway,
 * and for the quiet after a bad packet. A session ends in finish(), which emits finished().
 */
#include "ymodemreceiver.h"
#include "simconfig.h"
#include "simoutput.h"
#include "simtrace.h"
#include "upgrade/ymodembytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace YmodemBytes;

namespace {
constexpr int PacketTimeoutMs = 1000; // a packet that stalls this long is short
constexpr int PurgeQuietMs = 100;     // quiet line before the NAK after a bad packet
constexpr int HeaderRetryMs = 1000;   // C again while nothing comes
constexpr int DataRetryMs = 3000;     // NAK again while nothing comes
} // namespace

YmodemReceiver::YmodemReceiver(SimOutput *out, const SimConfig &c, QObject *parent)
    : QObject(parent), output(out), config(c), tickTimer(new QTimer(this)), packetTimer(new QTimer(this)),
      purgeTimer(new QTimer(this))
{
    // The tick repeats and compares elapsed times itself, so a retry or the give-up can come up to
    // about one interval late. The other two timers fire once and get their time where they are
    // started.
    tickTimer->setInterval(100);
    connect(tickTimer, &QTimer::timeout, this, &YmodemReceiver::tick);
    packetTimer->setSingleShot(true);
    connect(packetTimer, &QTimer::timeout, this, &YmodemReceiver::packetStalled);
    purgeTimer->setSingleShot(true);
    connect(purgeTimer, &QTimer::timeout, this, &YmodemReceiver::lineSettled);
}

void YmodemReceiver::packetStalled()
{
    if (buffer.isEmpty() || stage == Stage::Off)
        return;
    const QByteArray partial = buffer;
    buffer.clear();
    // process() leaves a lone CAN in the buffer because a second may follow. When none comes it is
    // dropped without a NAK, as no packet was begun that could be repeated.
    if (partial.size() == 1 && partial.at(0) == CAN) {
        SimTrace::rx(partial, QStringLiteral("single CAN: ignored"));
        return;
    }
    SimTrace::rx(partial, QStringLiteral("short packet (%1 bytes, then silence)").arg(partial.size()));
    sendNak(QStringLiteral("short packet, send it again"));
}

void YmodemReceiver::lineSettled()
{
    // Cleared ahead of the NAK, so that feed() takes the repeated packet instead of discarding it.
    purging = false;
    if (stage != Stage::Off)
        sendNak(QStringLiteral("bad packet, send it again"));
}

YmodemReceiver::~YmodemReceiver() = default;

QString YmodemReceiver::storableName(const QByteArray &headerName, QString &why)
{
    // Only the last path element is used: a sender may give a path, but
    // nothing it sends may place a file outside the firmware directory.
    const int cut = qMax(headerName.lastIndexOf('/'), headerName.lastIndexOf('\\'));
    // Without a separator cut is -1 and the whole name is kept. "fw/../app.bin" gives "app.bin";
    // "fw/" leaves nothing and is refused below.
    const QByteArray base = headerName.mid(cut + 1);
    if (base.isEmpty()) {
        why = QStringLiteral("no file name after the directory part");
        return QString();
    }
    if (base == "." || base == "..") {
        why = QStringLiteral("'%1' names a directory").arg(QString::fromLatin1(base));
        return QString();
    }
    if (base.size() > 255) {
        why = QStringLiteral("file name longer than 255 bytes");
        return QString();
    }
    for (char ch : base) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // refused as control characters.
        if (quint8(ch) < 0x20 || quint8(ch) == 0x7F) {
            why = QStringLiteral("control character in the file name");
            return QString();
        }
    }
    const QString name = QFile::decodeName(base);
    // Decoding may replace bytes it cannot represent. Comparing the way back with the original
    // makes sure the file gets exactly the name that was sent.
    if (QFile::encodeName(name) != base) {
        why = QStringLiteral("file name is not valid in the local encoding");
        return QString();
    }
    return name;
}

YmodemReceiver::SizeField YmodemReceiver::parseSizeField(const QByteArray &field, qint64 &size)
{
    // The field runs to the next NUL (or the end of the block). It is either
    // empty, or decimal digits alone or followed by a blank and the further
    // fields a sender may add (modification time, mode, ...), which are not
    // used here. Leading zeros are allowed; a sign, a blank in front, or any
    // other character right after the digits is not.
    size = -1;
    const int end = field.indexOf('\0');
    const QByteArray text = end < 0 ? field : field.left(end);
    if (text.isEmpty())
        return SizeField::Absent;
    int pos = 0;
    qint64 value = 0;
    bool tooLarge = false;
    while (pos < text.size() && text.at(pos) >= '0' && text.at(pos) <= '9') {
        // Stops growing past the limit, so no run of digits can overflow.
        if (!tooLarge) {
            // value is at most 67108864 before this step, so it reaches 671088649 at the most,
            // well within qint64.
            value = value * 10 + (text.at(pos) - '0');
            tooLarge = value > MaxFileSize;
        }
        ++pos;
    }
    // Tested before tooLarge, so an endless number with a letter behind it counts as malformed.
    // "1500 644" passes with 1500, while " 1500", "-5" and "1500x" do not.
    if (pos == 0 || (pos < text.size() && text.at(pos) != ' '))
        return SizeField::Malformed;
    if (tooLarge)
        return SizeField::TooLarge;
    size = value;
    return SizeField::Valid;
}

// Resets what an earlier session left behind. acksSent starts at 0 so that dropAck counts within
// this session, and the invalid batchEnded stops answers to repeats of the previous batch's end.
void YmodemReceiver::start()
{
    stage = Stage::WaitHeader;
    buffer.clear();
    purging = false;
    fileStored = false;
    acksSent = 0;
    batchEnded.invalidate();
    sinceInput.start();
    sinceProgress.start();
    SimTrace::note(QStringLiteral("boot loader: YMODEM receiver started, storing into %1, gives up after %2 s without progress")
                       .arg(QDir(config.firmwareDir).absolutePath())
                       .arg(config.bootTimeout));
    sendC(QStringLiteral("ready for the header"));
    tickTimer->start();
}

void YmodemReceiver::feed(const QByteArray &bytes)
{
    if (stage == Stage::Off)
        return;
    // Restarted for discarded bytes and noise too, so tick() sends no retry into a line that is
    // still busy.
    sinceInput.restart();
    if (purging) {
        SimTrace::rx(bytes, QStringLiteral("discarded while the line settles after a bad packet"));
        // Each discarded piece starts the wait again, so the NAK goes out only after a full 100 ms
        // of silence.
        purgeTimer->start(PurgeQuietMs);
        return;
    }
    buffer.append(bytes);
    process();
}

// Consumes the buffer from the front until it is empty or holds only the start of something.
// Handlers may end the session or begin a purge, so stage and purging are tested again before each
// round.
void YmodemReceiver::process()
{
    QByteArray noise;
    // Gathers meaningless bytes into one trace entry. It runs before a packet, EOT or cancel is
    // handled, which keeps the trace in the order of arrival.
    auto flushNoise = [&noise] {
        if (!noise.isEmpty())
            SimTrace::rx(noise, QStringLiteral("no meaning here: ignored"));
        noise.clear();
    };
    while (stage != Stage::Off && !purging && !buffer.isEmpty()) {
        const char lead = buffer.at(0);
        if (lead == SOH || lead == STX) {
            const int need = lead == SOH ? int(PacketSize) : int(BigPacketSize);
            // An incomplete packet stays at the front of the buffer until feed() brings the rest
            // or packetStalled() drops it.
            if (buffer.size() < need)
                break;
            flushNoise();
            const QByteArray packet = buffer.left(need);
            buffer.remove(0, need);
            handlePacket(packet);
        } else if (lead == EOT) {
            flushNoise();
            buffer.remove(0, 1);
            handleEot();
        } else if (lead == CAN) {
            // The pair may be split over two feed() calls, so a single CAN at the end has to wait
            // for the next byte.
            if (buffer.size() < 2)
                break;
            if (buffer.at(1) == CAN) {
                flushNoise();
                SimTrace::rx(buffer, QStringLiteral("CAN CAN: the sender cancels"));
                buffer.clear();
                discardFile();
                finish(QStringLiteral("transfer cancelled by the sender"));
                return;
            }
            noise.append(lead);
            buffer.remove(0, 1);
        } else {
            noise.append(lead);
            buffer.remove(0, 1);
        }
    }
    flushNoise();
    // Restarted with each arrival that leaves a remainder, so the limit applies to the pause
    // between pieces and not to the whole packet.
    if (!buffer.isEmpty() && stage != Stage::Off && !purging)
        packetTimer->start(PacketTimeoutMs);
    else
        packetTimer->stop();
}

void YmodemReceiver::packetError(const QString &why)
{
    // Let the rest of a garbled transmission pass, then ask again.
    SimTrace::note(QStringLiteral("boot loader: %1").arg(why));
    // What follows a bad packet has no reliable packet boundary, so it is dropped as well. Setting
    // purging also ends the loop in process().
    buffer.clear();
    purging = true;
    purgeTimer->start(PurgeQuietMs);
}

void YmodemReceiver::handlePacket(const QByteArray &packet)
{
    // Three bytes stand before the data (lead, block, complement) and two CRC bytes after it: 133
    // - 5 = 128, 1029 - 5 = 1024.
    const int size = packet.size() - 5;
    const quint8 block = quint8(packet.at(1));
    const quint8 complement = quint8(packet.at(2));
    const QByteArray data = packet.mid(3, size);
    // The CRC arrives high byte first. The casts keep a byte from 0x80 up from being sign-extended
    // into the other half.
    const quint16 crc = quint16(quint8(packet.at(3 + size)) << 8 | quint8(packet.at(4 + size)));
    const QString kind = packet.at(0) == SOH ? QStringLiteral("SOH") : QStringLiteral("STX");
    // A number and its complement differ in all eight bits, for example 0x05 and 0xFA, so their
    // XOR is 0xFF.
    if (quint8(block ^ complement) != 0xFF) {
        SimTrace::rx(packet, QStringLiteral("%1 block %2: complement %3 does not match").arg(kind).arg(block).arg(complement));
        packetError(QStringLiteral("bad block number"));
        return;
    }
    if (YmodemBytes::crc16(data.constData(), size_t(data.size())) != crc) {
        SimTrace::rx(packet, QStringLiteral("%1 block %2: CRC error").arg(kind).arg(block));
        packetError(QStringLiteral("CRC error"));
        return;
    }
    SimTrace::rx(packet, QStringLiteral("%1 block %2, %3 data bytes, CRC ok").arg(kind).arg(block).arg(size));
    if (stage == Stage::WaitHeader) {
        if (block == 0)
            handleHeader(data);
        else
            sendNak(QStringLiteral("expected a header, got block %1").arg(block));
        return;
    }
    handleData(block, data);
}

void YmodemReceiver::handleHeader(const QByteArray &data)
{
    // Comes before the name is looked at, so a cancelAt of 0 also cancels at the empty header that
    // ends a batch.
    if (config.cancelAt == 0) {
        cancelTransfer(QStringLiteral("cancelled at the header [fault]"));
        return;
    }
    const int nameEnd = data.indexOf('\0');
    // An empty name ends the batch. batchEnded opens the time in which answerBatchEndRepeat()
    // acknowledges this header again, should the ACK get lost.
    if (nameEnd == 0) {
        batchEnded.start();
        sendAck(QStringLiteral("end of batch"));
        finish(fileStored ? QStringLiteral("batch complete") : QStringLiteral("empty batch, nothing stored"));
        return;
    }
    if (nameEnd < 0) {
        cancelTransfer(QStringLiteral("header without end of name"));
        return;
    }
    QString why;
    const QString name = storableName(data.left(nameEnd), why);
    if (name.isEmpty()) {
        cancelTransfer(QStringLiteral("file name refused: %1").arg(why));
        return;
    }
    qint64 size = -1;
    // An absent size is accepted and leaves size at -1, which handleData() and handleEot() take as
    // "no size to check against".
    switch (parseSizeField(data.mid(nameEnd + 1), size)) {
    case SizeField::Absent:
    case SizeField::Valid:
        break;
    case SizeField::Malformed:
        cancelTransfer(QStringLiteral("size field is not a plain decimal number"));
        return;
    case SizeField::TooLarge:
        cancelTransfer(QStringLiteral("announced size exceeds %1 bytes").arg(MaxFileSize));
        return;
    }
    expectedSize = size;

    QDir dir(config.firmwareDir);
    // Created in the firmware directory itself because rename() cannot move a file to another file
    // system. Until the end is confirmed, the data exists only under this temporary name.
    file = std::make_unique<QTemporaryFile>(dir.filePath(QStringLiteral(".vantor-sim-XXXXXX.part")));
    if (!file->open()) {
        const QString error = file->errorString();
        file.reset();
        cancelTransfer(QStringLiteral("cannot create a file in %1: %2").arg(dir.absolutePath(), error));
        return;
    }
    fileName = name;
    written = 0;
    // The header was block 0, so data starts at 1. While this is still 1, handleData() recognises
    // a repeated header by its block number 0.
    nextBlock = 1;
    eotSeen = false;
    fileStored = false;
    SimTrace::note(QStringLiteral("boot loader: receiving '%1', %2")
                       .arg(name, expectedSize < 0 ? QStringLiteral("size not given")
                                                   : QStringLiteral("%1 bytes").arg(expectedSize)));
    stage = Stage::WaitData;
    sinceProgress.restart();
    sendAck(QStringLiteral("header accepted"));
    sendC(QStringLiteral("ready for block 1"));
}

void YmodemReceiver::handleData(int block, const QByteArray &data)
{
    // The packet carries only the low eight bits of the count: when nextBlock is 256, block byte 0
    // is the expected one.
    if (block == quint8(nextBlock)) {
        // Compared with the unwrapped count, so a cancelAt of 300 means the 300th block and not
        // every block whose byte is 44.
        if (config.cancelAt == nextBlock) {
            cancelTransfer(QStringLiteral("cancelled at block %1 [fault]").arg(nextBlock));
            return;
        }
        qint64 take = data.size();
        if (expectedSize >= 0) {
            // With an announced size of 0, the very first data block already ends up here.
            if (written >= expectedSize) {
                cancelTransfer(QStringLiteral("block %1 lies beyond the announced size of %2 bytes").arg(nextBlock).arg(expectedSize));
                return;
            }
            // Cuts the padding off the last block. For 1500 bytes in 1024-byte blocks, the second
            // block adds only 476.
            take = qMin(take, expectedSize - written);
        } else if (written + take > MaxFileSize) {
            cancelTransfer(QStringLiteral("file exceeds %1 bytes").arg(MaxFileSize));
            return;
        }
        if (file->write(data.constData(), take) != take) {
            cancelTransfer(QStringLiteral("cannot write the file: %1").arg(file->errorString()));
            return;
        }
        written += take;
        ++nextBlock;
        // Data after a first EOT shows that the file had not ended, so the next EOT has to be
        // confirmed afresh.
        eotSeen = false;
        sinceProgress.restart();
        sendAck(QStringLiteral("block %1 stored, %2 bytes so far").arg(nextBlock - 1).arg(written));
    } else if (block == quint8(nextBlock - 1)) {
        // The sender repeats a block when its ACK got lost. It is acknowledged again but not
        // written twice; a repeated header needs the C as well, since the sender waits for it
        // before block 1.
        if (nextBlock == 1) {
            sendAck(QStringLiteral("header repeated"));
            sendC(QStringLiteral("ready for block 1"));
        } else {
            sendAck(QStringLiteral("block %1 repeated, already stored").arg(nextBlock - 1));
        }
    } else {
        // A gap cannot be closed by a NAK, which asks only for the latest block again.
        cancelTransfer(QStringLiteral("block %1 out of sequence, expected %2").arg(block).arg(quint8(nextBlock)));
    }
}

void YmodemReceiver::handleEot()
{
    // The file is stored, but the sender missed the ACK for its last EOT. The same ACK and C are
    // sent once more, without touching the file.
    if (stage == Stage::WaitHeader && fileStored) {
        SimTrace::rx(QByteArray(1, EOT), QStringLiteral("EOT repeated"));
        sendAck(QStringLiteral("file already stored"));
        sendC(QStringLiteral("ready for the next header"));
        return;
    }
    if (stage != Stage::WaitData) {
        SimTrace::rx(QByteArray(1, EOT), QStringLiteral("EOT without a file: ignored"));
        return;
    }
    // EOT is a single byte without a checksum, so one alone does not end the file. The NAK makes
    // the sender repeat it.
    if (!eotSeen) {
        eotSeen = true;
        SimTrace::rx(QByteArray(1, EOT), QStringLiteral("EOT"));
        sendNak(QStringLiteral("confirm the end of file"));
        return;
    }
    SimTrace::rx(QByteArray(1, EOT), QStringLiteral("EOT confirmed"));
    // Without an announced size there is nothing to compare, and the padding of the last block
    // stays in the file.
    if (expectedSize >= 0 && written != expectedSize) {
        cancelTransfer(QStringLiteral("file short: %1 of %2 bytes").arg(written).arg(expectedSize));
        return;
    }
    const QString target = QDir(config.firmwareDir).absoluteFilePath(fileName);
    // Temporary files are created for their owner alone; this makes the stored one readable for
    // everybody (0644).
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                         | QFileDevice::ReadOther);
    file->close();
    // rename() replaces whatever has that name, a symbolic link included,
    // without following it out of the directory.
    if (std::rename(QFile::encodeName(file->fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        cancelTransfer(QStringLiteral("cannot store %1: %2").arg(target, error));
        return;
    }
    // Only after the rename succeeded: on failure auto-remove is still on, and cancelTransfer()
    // deletes the temporary file.
    file->setAutoRemove(false);
    file.reset();
    fileStored = true;
    sinceProgress.restart();
    SimTrace::note(QStringLiteral("boot loader: stored %1 (%2 bytes)").arg(target).arg(written));
    stage = Stage::WaitHeader;
    sendAck(QStringLiteral("end of file"));
    sendC(QStringLiteral("ready for the next header"));
}

bool YmodemReceiver::answersBatchEndRepeat() const
{
    return batchEnded.isValid() && batchEnded.elapsed() < qint64(config.bootTimeout) * 1000;
}

bool YmodemReceiver::answerBatchEndRepeat(const QByteArray &packet)
{
    // The length test comes first because the checks below read the leading bytes by index.
    if (!answersBatchEndRepeat() || packet.size() < 6)
        return false;
    // Any other lead byte gives -1, which no packet size equals.
    const int need = packet.at(0) == SOH ? int(PacketSize) : packet.at(0) == STX ? int(BigPacketSize) : -1;
    if (packet.size() != need || packet.at(1) != 0 || quint8(packet.at(2)) != 0xFF || packet.at(3) != 0)
        return false;
    const int size = need - 5;
    const quint16 crc = quint16(quint8(packet.at(3 + size)) << 8 | quint8(packet.at(4 + size)));
    if (YmodemBytes::crc16(packet.constData() + 3, size_t(size)) != crc)
        return false;
    SimTrace::rx(packet, QStringLiteral("end-of-batch header repeated"));
    sendAck(QStringLiteral("end of batch (again: the sender missed the first ACK)"));
    return true;
}

// Counts the ACK even when the dropAck fault swallows it. The receiver has moved on by then, so
// the sender's repeat takes the paths for repeated blocks, headers and EOTs.
void YmodemReceiver::sendAck(const QString &meaning)
{
    ++acksSent;
    sinceOutput.start();
    if (acksSent == config.dropAck) {
        SimTrace::note(QStringLiteral("ACK #%1 (%2) dropped [fault]").arg(acksSent).arg(meaning));
        return;
    }
    output->sendControl(QByteArray(1, ACK), QStringLiteral("ACK: ") + meaning);
}

void YmodemReceiver::sendNak(const QString &meaning)
{
    sinceOutput.start();
    output->sendControl(QByteArray(1, NAK), QStringLiteral("NAK: ") + meaning);
}

void YmodemReceiver::sendC(const QString &meaning)
{
    sinceOutput.start();
    output->sendControl(QByteArray(1, C), QStringLiteral("C: ") + meaning);
}

// Tells the sender first, then removes the partial file and ends the session. Callers must return
// right after it, as file is null and the stage Off.
void YmodemReceiver::cancelTransfer(const QString &why)
{
    output->sendControl(QByteArray(CancelSize, CAN), QStringLiteral("CAN x5: ") + why);
    discardFile();
    finish(why);
}

void YmodemReceiver::discardFile()
{
    // file is set only between an accepted header and its confirmed EOT, so files stored earlier
    // in the batch survive a cancel. Resetting it deletes the temporary file.
    if (file) {
        SimTrace::note(QStringLiteral("boot loader: partial file '%1' discarded (%2 bytes)").arg(fileName).arg(written));
        file.reset();
    }
}

void YmodemReceiver::finish(const QString &why)
{
    stage = Stage::Off;
    buffer.clear();
    purging = false;
    tickTimer->stop();
    packetTimer->stop();
    purgeTimer->stop();
    SimTrace::note(QStringLiteral("boot loader: %1; back to normal mode").arg(why));
    // Emitted last, so that a slot finds the receiver inactive and may call start() again.
    emit finished();
}

void YmodemReceiver::giveUp()
{
    const QString why = QStringLiteral("no progress for %1 s, giving up").arg(config.bootTimeout);
    // CANs go out only while a file is being received; in the header stage the session ends
    // silently.
    if (file)
        cancelTransfer(why);
    else
        finish(why);
}

void YmodemReceiver::tick()
{
    if (stage == Stage::Off)
        return;
    // Tested before the purge and buffer checks, so constant noise or bad packets cannot put off
    // giving up.
    if (sinceProgress.elapsed() >= qint64(config.bootTimeout) * 1000) {
        giveUp();
        return;
    }
    // A started packet or a purge has its own timer, which sends the NAK; one from here would be a
    // second.
    if (purging || !buffer.isEmpty())
        return;
    const qint64 quiet = sinceInput.elapsed();
    const qint64 sinceSent = sinceOutput.isValid() ? sinceOutput.elapsed() : quiet;
    // Both times must have passed: quiet alone would send a C on every tick once the first second
    // of silence was over.
    if (stage == Stage::WaitHeader && quiet >= HeaderRetryMs && sinceSent >= HeaderRetryMs)
        sendC(fileStored ? QStringLiteral("waiting for the next header") : QStringLiteral("waiting for the header"));
    else if (stage == Stage::WaitData && quiet >= DataRetryMs && sinceSent >= DataRetryMs)
        sendNak(QStringLiteral("nothing came, send it again"));
}
