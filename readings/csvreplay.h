#pragma once

#include "reading.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class QFile;

// Loads one of our CSV recordings off the caller's thread (a rotated set, given
// any of its files, as one run: CsvRecorder::recordingSet). The whole set is
// checked first, so a file that is refused leaves whatever is shown as it
// was; its readings then come back in batches, never more than a few ahead
// of the caller, so a file of millions of rows neither freezes the window nor
// piles up in memory.
class CsvReplay : public QObject
{
    Q_OBJECT
public:
    // Small enough that the readings in flight stay a small part of the
    // memory a long replay takes.
    static constexpr int BatchSize = 1024;
    // Longer lines are not ours (a line of ours is about 100 bytes).
    static constexpr int MaxLineBytes = 1024;

    explicit CsvReplay(QObject *parent = nullptr);
    ~CsvReplay() override;

    // Starts loading path; anything still loading is given up. A path that
    // is no regular file (a named pipe, a terminal, a directory) or cannot
    // be opened is refused here and now, with *message saying why: opening
    // or reading it could wait for ever.
    bool start(const QString &path, QString *message);
    // Gives up what is loading without waiting for its thread, which ends
    // by itself and hands nothing over any more.
    void cancel();
    bool isRunning() const { return running; }

signals:
    // The file was checked whole and is ours: its readings follow.
    void accepted(const QString &path);
    void batch(const QVector<Reading> &readings);
    void finished(qint64 rows);
    // Names the file, the line and what is wrong with it.
    void refused(const QString &message);

private:
    // What one load shares with its thread; the thread holds it to its end.
    struct Run;
    static void load(std::shared_ptr<Run> run, QString path, int fd);
    // Reads the file through; with deliver, hands its readings over.
    // Reads the files of the run through in order; with deliver, hands
    // their readings over.
    static bool scan(Run &run, const std::vector<std::unique_ptr<QFile>> &files, const QStringList &paths,
                     bool deliver, QString *message, qint64 *rows);

    std::shared_ptr<Run> current;
    quint64 generation = 0;
    bool running = false;
};
