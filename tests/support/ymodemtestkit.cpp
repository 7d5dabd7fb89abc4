/*
 * Drives a YMODEM transmitter over a pseudo-terminal and records what it signals. The waits in
 * FarEnd go through pump(), which alternates between the event loop and the master side, so
 * transmitter and test can share a thread. TransmitRig connects them: start() begins a transfer
 * and finish() waits for its final status.
 */
#include "ymodemtestkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace YmodemTestKit {

quint16 referenceCrc(const QByteArray &data)
{
    quint16 crc = 0;
    // Folds in one byte per pass with shifts instead of a bit loop. From 0, the single byte 0x01
    // gives 0x1001 after the shift by 12 and 0x1021 after the shift by 5.
    for (char ch : data) {
        crc = quint16((crc >> 8) | (crc << 8));
        crc ^= quint8(ch);
        crc ^= quint8(crc & 0xFF) >> 4;
        crc ^= quint16(crc << 12);
        crc ^= quint16((crc & 0xFF) << 5);
    }
    return crc;
}

QByteArray packet(quint8 number, const QByteArray &data)
{
    QByteArray p;
    // Packet 1 carries 254 as its complement. The CRC covers data alone, and data is not padded
    // here, so the caller passes a full block.
    p.append(char(YmodemBytes::SOH)).append(char(number)).append(char(255 - number)).append(data);
    const quint16 crc = referenceCrc(data);
    p.append(char(crc >> 8)).append(char(crc & 0xFF));
    return p;
}

int openDescriptors(const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    int count = 0;
    const QDir fds("/proc/self/fd");
    // QDir::System is needed because the listing otherwise leaves out links to device files.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        count += QFile::symLinkTarget(fds.filePath(fd)) == target;
    return count;
}

} // namespace YmodemTestKit

TransmitLog::TransmitLog(YmodemFileTransmit &tx, const QString &device)
{
    // Descriptors the test itself holds on the device do not count.
    const int baseline = YmodemTestKit::openDescriptors(device);
    progress = QObject::connect(&tx, &YmodemFileTransmit::transmitProgress, &tx,
                                [this](int p) { events << QString("P%1").arg(p); });
    status = QObject::connect(&tx, &YmodemFileTransmit::transmitStatus, &tx,
                              [this, device, baseline](YmodemFileTransmit::Status s) {
                                  events << QString("S%1").arg(int(s));
                                  // Relies on the enum's order: each status from StatusDone upward
                                  // counts as final.
                                  if (s >= YmodemFileTransmit::StatusDone) {
                                      ++finals;
                                      portOpenAtEnd |= YmodemTestKit::openDescriptors(device) > baseline;
                                  }
                              });
}

TransmitLog::~TransmitLog()
{
    // The lambdas hold this but live as long as tx, so they must be cut off before the log is
    // gone.
    QObject::disconnect(progress);
    QObject::disconnect(status);
}

QByteArray FarEnd::take(int count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (pending.size() < count && clock.elapsed() < timeoutMs)
        pump();
    // Surplus bytes stay in pending for the next call: with 133 waiting, take(3) leaves 130.
    const QByteArray out = pending.left(count);
    pending.remove(0, out.size());
    return out;
}

QByteArray FarEnd::collect(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        pump();
    const QByteArray out = pending;
    pending.clear();
    return out;
}

bool FarEnd::waitFor(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond() && clock.elapsed() < timeoutMs)
        pump();
    // Asks once more after the time is up, so cond has to tolerate repeated calls.
    return cond();
}

void FarEnd::pump()
{
    // processEvents() returns at once when nothing is queued; the short read supplies the pause
    // between passes.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pending += pty.read(1, 2);
}

TransmitRig::TransmitRig()
{
    tx.setPortName(far.device());
    tx.setBaudRate(115200);
}

QString TransmitRig::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

bool TransmitRig::start(const QString &path)
{
    tx.setFileName(path);
    // log.finals is not reset and keeps counting across transfers, which is why finish() compares
    // it with finalsSeen.
    log.events.clear();
    return tx.startTransfer();
}

void TransmitRig::finish()
{
    far.waitFor([&] { return log.finals > finalsSeen; });
    // Listens 300 ms longer, so late bytes land in tail. finalsSeen is updated afterwards, so a
    // second final status in that time is not taken for the next transfer's.
    tail = far.collect(300);
    finalsSeen = log.finals;
}
