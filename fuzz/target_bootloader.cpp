// The simulated module's boot loader (the YMODEM receiver) against any byte
// stream, in a firmware folder of its own next to a file it must not touch
// and with a symbolic link to that file inside it.
// Input: one setup byte (bits 0-2: the ACK to drop, 0 none; bits 3-5: the
// block at which to cancel, 0 never), then operations, each an operation
// byte (its value modulo 5) and its operands:
//   0 n bytes...            n raw bytes from the sender
//   1                       the line goes quiet (a stalled packet and the
//                           wait after a bad packet run out)
//   2                       the give-up time passes; when the boot loader
//                           has ended, it is started again
//   3 flags block n data... a packet with a correct CRC (flags bit 0: 1024
//                           bytes; bit 1: the block the receiver expects;
//                           bit 2: CRC spoiled), data padded with zeros
//   4                       EOT
// Checked after every operation: nothing outside the folder changes; no
// directory appears in it; at most one partial file exists, and none once
// the session has ended; a file is stored only complete: its size is what
// was received, the size its header announced when there was one, and it
// is never stored under a header whose size field is not a plain number.
#include "fuzzcheck.h"
#include "sim/simconfig.h"
#include "sim/simline.h"
#include "sim/simoutput.h"
#include "sim/simtrace.h"
#include "sim/ymodemreceiver.h"
#include "upgrade/ymodembytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdint>
#include <memory>

class BootLoaderFuzzProbe
{
public:
    static void lineQuiet(YmodemReceiver &r)
    {
        if (r.packetTimer->isActive()) {
            r.packetTimer->stop();
            r.packetStalled();
        }
        if (r.purging) {
            r.purgeTimer->stop();
            r.lineSettled();
        }
    }
    static void giveUp(YmodemReceiver &r) { r.giveUp(); }
    static bool hasPartialFile(const YmodemReceiver &r) { return bool(r.file); }
    static bool fileStored(const YmodemReceiver &r) { return r.fileStored; }
    static bool waitsForHeader(const YmodemReceiver &r) { return r.stage == YmodemReceiver::Stage::WaitHeader; }
    static bool takesData(const YmodemReceiver &r) { return r.stage == YmodemReceiver::Stage::WaitData; }
    static bool idle(const YmodemReceiver &r) { return r.buffer.isEmpty() && !r.purging; }
    static int nextBlock(const YmodemReceiver &r) { return r.nextBlock; }
    static qint64 written(const YmodemReceiver &r) { return r.written; }
    static qint64 expectedSize(const YmodemReceiver &r) { return r.expectedSize; }
    static QString fileName(const YmodemReceiver &r) { return r.fileName; }
};

namespace {

class CollectingLine final : public SimLine
{
public:
    QString devicePath() const override { return QStringLiteral("fuzz"); }
    void write(const QByteArray &bytes) override { sent += bytes; }
    QByteArray sent;
};

QTemporaryDir *base = nullptr;
const QByteArray Untouched("untouched");

QStringList entries(const QString &dir, QDir::Filters filters = QDir::AllEntries)
{
    return QDir(dir).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int partialFiles(const QString &dir)
{
    int count = 0;
    for (const QString &name : entries(dir))
        count += name.endsWith(QLatin1String(".part")) ? 1 : 0;
    return count;
}

// The size a header's field announces, read the plain way: -1 when the field
// is empty, -2 when it is not a decimal number, else its value (saturated).
qint64 announcedSize(const QByteArray &headerData)
{
    const int nameEnd = headerData.indexOf('\0');
    if (nameEnd < 0 || nameEnd + 1 >= headerData.size() || headerData.at(nameEnd + 1) == '\0')
        return -1;
    qint64 value = 0;
    int pos = nameEnd + 1;
    if (!(headerData.at(pos) >= '0' && headerData.at(pos) <= '9'))
        return -2;
    while (pos < headerData.size() && headerData.at(pos) >= '0' && headerData.at(pos) <= '9') {
        value = qMin<qint64>(value * 10 + (headerData.at(pos) - '0'), qint64(1) << 50);
        ++pos;
    }
    return value;
}

// An operand byte n, cut to the input bytes that remain after it.
size_t takeCount(const uint8_t *data, size_t size, size_t &at)
{
    if (at >= size)
        return 0;
    const size_t n = data[at++];
    return std::min(n, size - at);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_bootloader";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    SimTrace::setEnabled(false);
    base = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString firmware = base->filePath(QStringLiteral("fw"));
    const QString outside = base->filePath(QStringLiteral("outside.bin"));
    QDir(firmware).removeRecursively();
    QFile::remove(outside);
    FUZZ_CHECK(entries(base->path()).isEmpty(), "cannot clear the folder around the firmware folder");
    FUZZ_CHECK(QDir().mkpath(firmware), "cannot create the firmware folder");
    {
        QFile file(outside);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(Untouched) == Untouched.size(), "cannot plant a file");
    }
    FUZZ_CHECK(QFile::link(outside, QDir(firmware).filePath(QStringLiteral("link.bin"))), "cannot plant a link");

    SimConfig config;
    config.firmwareDir = firmware;
    config.seed = 1;
    config.dropAck = data[0] & 7;
    config.cancelAt = ((data[0] >> 3) & 7) - 1;
    if (config.cancelAt < 0)
        config.cancelAt = -1;
    CollectingLine line;
    SimOutput output(&line, config);
    auto receiver = std::make_unique<YmodemReceiver>(&output, config);
    YmodemReceiver &r = *receiver;
    r.start();

    QByteArray header; // data of the header packet last taken, when known
    const auto check = [&](bool wasStored, bool hadPartial) {
        FUZZ_CHECK(entries(base->path()) == (QStringList { QStringLiteral("fw"), QStringLiteral("outside.bin") }),
                   "something appeared or vanished next to the firmware folder");
        QFile file(outside);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == Untouched, "the file outside was changed");
        FUZZ_CHECK(entries(firmware, QDir::Dirs).isEmpty(), "a directory appeared in the firmware folder");
        const int partial = partialFiles(firmware);
        FUZZ_CHECK(partial <= 1, "more than one partial file");
        // (The partial file may have no name at all until it is stored.)
        FUZZ_CHECK(partial <= (BootLoaderFuzzProbe::hasPartialFile(r) ? 1 : 0), "a partial file left behind");
        if (!wasStored && hadPartial && BootLoaderFuzzProbe::fileStored(r)) {
            const QFileInfo stored(QDir(firmware).filePath(BootLoaderFuzzProbe::fileName(r)));
            FUZZ_CHECK(stored.isFile() && !stored.isSymLink(), "the stored file is not a plain file");
            const qint64 written = BootLoaderFuzzProbe::written(r);
            FUZZ_CHECK(stored.size() == written, "the stored file is not what was received");
            const qint64 expected = BootLoaderFuzzProbe::expectedSize(r);
            FUZZ_CHECK(expected < 0 || expected == written, "a file stored short of its announced size");
            if (!header.isEmpty()) {
                const qint64 announced = announcedSize(header);
                FUZZ_CHECK(announced != -2, "a file stored under a size field that is not a number");
                FUZZ_CHECK(announced < 0 || announced == written, "a file stored with another size than announced");
            }
        }
    };

    size_t at = 1;
    while (at < size) {
        const bool wasStored = BootLoaderFuzzProbe::fileStored(r);
        const bool hadPartial = BootLoaderFuzzProbe::hasPartialFile(r);
        const uint8_t op = data[at++] % 5;
        if (op == 0) {
            const size_t n = takeCount(data, size, at);
            const QByteArray chunk(reinterpret_cast<const char *>(data + at), int(n));
            at += n;
            if (chunk.contains(char(YmodemBytes::SOH)) || chunk.contains(char(YmodemBytes::STX)))
                header.clear(); // may hold a header this check does not follow
            r.feed(chunk);
        } else if (op == 1) {
            BootLoaderFuzzProbe::lineQuiet(r);
        } else if (op == 2) {
            if (r.isActive())
                BootLoaderFuzzProbe::giveUp(r);
            else
                r.start();
        } else if (op == 3) {
            const uint8_t flags = at < size ? data[at++] : 0;
            uint8_t block = at < size ? data[at++] : 0;
            if (flags & 2)
                block = uint8_t(BootLoaderFuzzProbe::nextBlock(r));
            const size_t n = takeCount(data, size, at);
            const int room = int((flags & 1) ? YmodemBytes::BigDataSize : YmodemBytes::DataSize);
            QByteArray payload(reinterpret_cast<const char *>(data + at), int(std::min<size_t>(n, size_t(room))));
            at += n;
            payload = payload.leftJustified(room, '\0', true);
            QByteArray packet;
            packet.append(char((flags & 1) ? YmodemBytes::STX : YmodemBytes::SOH));
            packet.append(char(block));
            packet.append(char(0xFF - block));
            packet.append(payload);
            const quint16 crc = quint16(YmodemBytes::crc16(payload.constData(), size_t(payload.size()))
                                        ^ ((flags & 4) ? 0x0101 : 0));
            packet.append(char(crc >> 8));
            packet.append(char(crc & 0xFF));
            const bool headerExpected = BootLoaderFuzzProbe::waitsForHeader(r) && BootLoaderFuzzProbe::idle(r);
            r.feed(packet);
            if (block == 0 && headerExpected && BootLoaderFuzzProbe::takesData(r))
                header = payload;
            else if (block == 0)
                header.clear();
        } else {
            r.feed(QByteArray(1, char(YmodemBytes::EOT)));
        }
        check(wasStored, hadPartial);
    }
    if (r.isActive())
        BootLoaderFuzzProbe::giveUp(r);
    FUZZ_CHECK(!r.isActive(), "the boot loader does not end when it gives up");
    FUZZ_CHECK(partialFiles(firmware) == 0, "a partial file kept after the session ended");
    receiver.reset();
    FUZZ_CHECK(partialFiles(firmware) == 0, "a partial file kept after the receiver was gone");
    return 0;
}
