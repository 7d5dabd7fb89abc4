#include "csvreplay.h"

#include "csvreadingparser.h"
#include "csvrecorder.h"

#include "upgrade/firmwarefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString refusalText(const QString &path, const FirmwareFile::Refusal &refusal)
{
    return refusal.problem == FirmwareFile::NotRegular
               ? text("%1 不是普通文件（而是目录、命名管道或设备等），不能作为记录打开。").arg(path)
               : text("无法打开记录 %1：%2").arg(path, refusal.detail);
}

// Batches handed over and not yet taken: the worker waits beyond this.
constexpr int BatchesAhead = 2;

// What is wrong with a line's bytes, before its cells are looked at. A
// line is what the reader handed out: up to and with its LF, the rest of
// the file, or MaxLineBytes of a line that goes on.
QString lineFault(const char *line, int size, bool cutAtLimit)
{
    for (int i = 0; i < size; ++i) {
        if (quint8(line[i]) >= 0x80)
            return text("含有非 ASCII 字节");
    }
    if (cutAtLimit)
        return text("行太长");
    if (size < 1 || line[size - 1] != '\n')
        return text("行尾不是 CR LF（行不完整）");
    if (size < 2 || line[size - 2] != '\r')
        return text("行尾不是 CR LF");
    if (memchr(line, '\r', size_t(size - 2)))
        return text("含有不跟 LF 的 CR");
    return QString();
}

// Hands out a file's lines from large reads: a line costs no allocation.
class LineReader
{
public:
    static constexpr int ReadBytes = 1 << 20;

    explicit LineReader(QFile &file) : file(file) {}

    // The next line (see lineFault); false at the end of the file or when
    // it cannot be read (the file's error() then says why).
    bool next(const char **line, int *size, bool *cutAtLimit)
    {
        for (;;) {
            const char *start = buffer.data() + position;
            const int held = int(buffer.size()) - position;
            const int looked = std::min(held, int(CsvReplay::MaxLineBytes));
            if (const void *lf = looked > 0 ? memchr(start, '\n', size_t(looked)) : nullptr)
                return take(line, size, int(static_cast<const char *>(lf) - start) + 1, cutAtLimit, false);
            if (held >= CsvReplay::MaxLineBytes)
                return take(line, size, CsvReplay::MaxLineBytes, cutAtLimit, true);
            if (ended)
                return held > 0 && take(line, size, held, cutAtLimit, false);
            buffer.erase(buffer.begin(), buffer.begin() + position);
            position = 0;
            const size_t kept = buffer.size();
            buffer.resize(kept + ReadBytes);
            const qint64 got = file.read(buffer.data() + kept, ReadBytes);
            buffer.resize(kept + size_t(std::max<qint64>(got, 0)));
            if (got <= 0)
                ended = true;
            if (got < 0)
                return false;
        }
    }

private:
    bool take(const char **line, int *size, int length, bool *cutAtLimit, bool cut)
    {
        *line = buffer.data() + position;
        *size = length;
        *cutAtLimit = cut;
        position += length;
        return true;
    }

    QFile &file;
    std::vector<char> buffer;
    int position = 0;
    bool ended = false;
};

} // namespace

struct CsvReplay::Run
{
    std::atomic<bool> cancelled { false };
    QSemaphore room { BatchesAhead };
    std::mutex mutex;
    CsvReplay *owner; // null once given up: the thread then hands nothing over
    quint64 id;

    Run(CsvReplay *owner, quint64 id) : owner(owner), id(id) {}

    // Runs what in the owner's thread, unless the load was given up by then.
    void post(std::function<void(CsvReplay *)> what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!owner)
            return;
        CsvReplay *const to = owner;
        const quint64 runId = id;
        QMetaObject::invokeMethod(to, [to, runId, what] {
            if (runId == to->generation)
                what(to);
        }, Qt::QueuedConnection);
    }
    void giveUp()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            owner = nullptr;
        }
        cancelled = true;
        room.release(BatchesAhead); // a thread waiting for room goes on and sees it
    }
};

CsvReplay::CsvReplay(QObject *parent) : QObject(parent) {}

CsvReplay::~CsvReplay()
{
    cancel();
}

void CsvReplay::cancel()
{
    ++generation;
    if (current)
        current->giveUp();
    current.reset();
    running = false;
}

bool CsvReplay::start(const QString &path, QString *message)
{
    cancel();
    FirmwareFile::Refusal refusal;
    const int fd = FirmwareFile::openRegular(path, &refusal);
    if (fd < 0) {
        *message = refusalText(path, refusal);
        return false;
    }
    running = true;
    current = std::make_shared<Run>(this, generation);
    // Never joined: whatever the file does, the caller does not wait for it.
    std::thread(&CsvReplay::load, current, path, fd).detach();
    return true;
}

void CsvReplay::load(std::shared_ptr<Run> run, QString path, int fd)
{
    QString message;
    qint64 rows = 0;
    bool fdTaken = false;
    const auto refuse = [&run, &message, &fdTaken, fd] {
        if (!fdTaken)
            ::close(fd);
        run->post([message](CsvReplay *replay) {
            replay->running = false;
            emit replay->refused(message);
        });
    };
    // A rotated recording is one run: its files in sequence order.
    const QStringList paths = CsvRecorder::recordingSet(path);
    std::vector<std::unique_ptr<QFile>> files;
    for (const QString &name : paths) {
        FirmwareFile::Refusal refusal;
        const bool given = name == path;
        const int handle = given ? fd : FirmwareFile::openRegular(name, &refusal);
        fdTaken = fdTaken || given;
        if (handle < 0) {
            message = refusalText(name, refusal);
            return refuse();
        }
        files.push_back(std::make_unique<QFile>());
        if (!files.back()->open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(handle);
            message = text("无法打开记录 %1：%2").arg(name, files.back()->errorString());
            return refuse();
        }
    }
    if (!scan(*run, files, paths, false, &message, &rows))
        return refuse();
    run->post([path](CsvReplay *replay) { emit replay->accepted(path); });
    bool whole = true;
    for (const auto &file : files)
        whole = whole && file->seek(0);
    whole = whole && scan(*run, files, paths, true, &message, &rows);
    if (run->cancelled)
        return;
    run->post([whole, message, rows](CsvReplay *replay) {
        replay->running = false;
        if (whole)
            emit replay->finished(rows);
        else
            emit replay->refused(message); // changed since it was checked
    });
}

bool CsvReplay::scan(Run &run, const std::vector<std::unique_ptr<QFile>> &files, const QStringList &paths,
                     bool deliver, QString *message, qint64 *rows)
{
    CsvReadingParser parser;
    QVector<Reading> readings;
    // Waits for room, so the caller is never more than a few batches behind.
    const auto handOver = [&] {
        run.room.acquire();
        // Runs only while this load is the current one.
        run.post([readings](CsvReplay *replay) {
            emit replay->batch(readings);
            replay->current->room.release();
        });
        readings.clear();
    };
    double lastElapsed = 0;
    *rows = 0;
    for (size_t i = 0; i < files.size() && !run.cancelled; ++i) {
        QFile &file = *files[i];
        const QString &path = paths.at(int(i));
        const auto refuse = [&](qint64 lineNumber, const QString &why) {
            *message = text("%1，第 %2 行：%3").arg(path).arg(lineNumber).arg(why);
            return false;
        };
        LineReader lines(file);
        qint64 lineNumber = 0;
        while (!run.cancelled) {
            const char *line = nullptr;
            int size = 0;
            bool cutAtLimit = false;
            if (!lines.next(&line, &size, &cutAtLimit)) {
                if (file.error() != QFileDevice::NoError)
                    return refuse(lineNumber + 1, file.errorString());
                if (lineNumber == 0)
                    return refuse(1, text("文件是空的"));
                break;
            }
            ++lineNumber;
            const QString fault = lineFault(line, size, cutAtLimit);
            if (!fault.isEmpty())
                return refuse(lineNumber, fault);
            const QByteArray record = QByteArray::fromRawData(line, size - 2);
            if (lineNumber == 1) {
                if (!CsvReadingParser::isHeader(record))
                    return refuse(1, text("不是本程序的读数记录（表头不符）"));
                continue;
            }
            double gapElapsed = 0;
            if (CsvReadingParser::isGap(record, &gapElapsed)) {
                if (gapElapsed < lastElapsed)
                    return refuse(lineNumber, text("elapsed_s 倒退"));
                lastElapsed = gapElapsed;
                continue;
            }
            Reading reading;
            QString why;
            if (!CsvReadingParser::parse(record, &reading, &why))
                return refuse(lineNumber, why);
            if (reading.elapsedS < lastElapsed)
                return refuse(lineNumber, text("elapsed_s 倒退"));
            lastElapsed = reading.elapsedS;
            ++*rows;
            if (!deliver)
                continue;
            parser.followShot(&reading);
            readings.append(std::move(reading));
            if (readings.size() == BatchSize)
                handOver();
        }
    }
    if (deliver && !readings.isEmpty() && !run.cancelled)
        handOver();
    return !run.cancelled;
}
