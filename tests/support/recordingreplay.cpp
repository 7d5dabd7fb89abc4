/*
 * Adds the readings of a replayed recording to the caller's statistics while qWaitFor() runs the
 * event loop, then turns the replay's finished or refused signal into the return value.
 */
#include "recordingreplay.h"

#include "readings/csvreplay.h"

#include <QSignalSpy>
#include <QTest>

bool replayRecording(const QString &path, RunStatistics *stats, qint64 *rows, QString *message)
{
    CsvReplay replay;
    // Both spies are in place before start(), so an outcome signalled from inside it is not
    // missed.
    QSignalSpy finished(&replay, &CsvReplay::finished);
    QSignalSpy refused(&replay, &CsvReplay::refused);
    QObject::connect(&replay, &CsvReplay::batch, [stats](const QVector<Reading> &readings) {
        for (const Reading &r : readings)
            stats->add(r);
    });
    if (!replay.start(path, message))
        return false;
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !refused.isEmpty(); }, 60000)) {
        *message = QStringLiteral("the replay of %1 did not end").arg(path);
        return false;
    }
    // Batches that came before a refusal stay in stats; rows is left as it was.
    if (!refused.isEmpty()) {
        *message = refused.first().first().toString();
        return false;
    }
    *rows = finished.first().first().toLongLong();
    return true;
}
