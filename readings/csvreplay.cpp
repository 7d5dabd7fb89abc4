#include "csvreplay.h"

#include "csvreadingparser.h"

#include <QCoreApplication>
#include <QFile>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Batches handed over and not yet taken: the worker waits beyond this.
constexpr int BatchesAhead = 2;

// What is wrong with a line's bytes, before its cells are looked at.
QString lineFault(const QByteArray &line, bool lastInFile)
{
    for (char c : line) {
        if (quint8(c) >= 0x80)
            return text("含有非 ASCII 字节");
    }
    if (!line.endsWith("\r\n"))
        return lastInFile ? text("行尾不是 CR LF（行不完整）") : text("行太长");
    if (line.indexOf('\r') != line.size() - 2)
        return text("含有不跟 LF 的 CR");
    return QString();
}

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
    qint64 lineNumber = 0;
    double lastElapsed = 0;
    *rows = 0;
    while (!cancelled) {
        const QByteArray line = file.readLine(MaxLineBytes);
        if (line.isEmpty()) {
            if (lineNumber == 0)
                return refuse(1, text("文件是空的"));
            if (file.error() != QFileDevice::NoError)
                return refuse(lineNumber + 1, file.errorString());
            break;
        }
        ++lineNumber;
        const QString fault = lineFault(line, file.atEnd());
        if (!fault.isEmpty())
            return refuse(lineNumber, fault);
        const QByteArray record = line.chopped(2);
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
        readings << reading;
        if (readings.size() == BatchSize)
            handOver();
    }
    if (deliver && !readings.isEmpty() && !cancelled)
        handOver();
    return !cancelled;
}
