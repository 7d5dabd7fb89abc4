#include "csvreplay.h"

#include "csvreadingparser.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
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

CsvReplay::CsvReplay(QObject *parent) : QObject(parent), room(BatchesAhead) {}

CsvReplay::~CsvReplay()
{
    join();
}

void CsvReplay::join()
{
    cancelled = true;
    room.release(BatchesAhead); // a worker waiting for room goes on and sees the cancel
    if (worker.joinable())
        worker.join();
    room.acquire(room.available());
    room.release(BatchesAhead);
    cancelled = false;
}

void CsvReplay::cancel()
{
    ++generation;
    join();
    running = false;
}

void CsvReplay::post(quint64 id, std::function<void()> what)
{
    QMetaObject::invokeMethod(this, [this, id, what] {
        if (id == generation)
            what();
    }, Qt::QueuedConnection);
}

void CsvReplay::start(const QString &path)
{
    cancel();
    running = true;
    const quint64 id = generation;
    worker = std::thread([this, path, id] {
        QString message;
        qint64 rows = 0;
        if (!scan(path, false, id, &message, &rows)) {
            if (!cancelled)
                post(id, [this, message] {
                    running = false;
                    emit refused(message);
                });
            return;
        }
        post(id, [this, path] { emit accepted(path); });
        const bool whole = scan(path, true, id, &message, &rows);
        if (cancelled)
            return;
        post(id, [this, whole, message, rows] {
            running = false;
            if (whole)
                emit finished(rows);
            else
                emit refused(message); // changed since it was checked
        });
    });
}

bool CsvReplay::scan(const QString &path, bool deliver, quint64 id, QString *message, qint64 *rows)
{
    const auto refuse = [&](qint64 lineNumber, const QString &why) {
        *message = text("%1，第 %2 行：%3").arg(path).arg(lineNumber).arg(why);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *message = text("无法打开记录 %1：%2").arg(path, file.errorString());
        return false;
    }
    CsvReadingParser parser;
    QVector<Reading> readings;
    // Waits for room, so the caller is never more than a few batches behind.
    const auto handOver = [&] {
        room.acquire();
        post(id, [this, readings] {
            emit batch(readings);
            room.release();
        });
        readings.clear();
    };
    LineReader lines(file);
    qint64 lineNumber = 0;
    double lastElapsed = 0;
    *rows = 0;
    while (!cancelled) {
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
    if (deliver && !readings.isEmpty() && !cancelled)
        handOver();
    return !cancelled;
}
