// Rotating recordings: a recording that goes on in a new file every N bytes
// or every period keeps every answer once across its files, each file
// starting with the header and holding whole lines; the set opened from any
// of its files is one run with the statistics of one file holding the same
// lines (and a gap row, where the line to the module was lost, is none of
// its readings); corvane-cli refuses a rotation it cannot read.
#include "cliprocess.h"
#include "fullfilesystem.h"
#include "recordingreplay.h"
#include "simprocess.h"

#include "readings/csvrecorder.h"
#include "readings/csvreplay.h"
#include "readings/runstatistics.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A 0x55 ranging answer of the scripted module: shot i at 100 answers/s.
Reading answer(int i, const QDateTime &start)
{
    Reading r;
    r.elapsedS = i * 0.01;
    r.time = start.addMSecs(qint64(i) * 10);
    r.kind = Reading::Kind::Ranging;
    r.status = 0x01;
    const int metres = 1250 + i % 7;
    r.distanceM[0] = metres;
    r.temperatureC = 25;
    r.value = quint16(metres);
    QByteArray frame;
    frame.append(char(0x55)).append(char(r.status)).append(char(metres & 0xFF)).append(char(metres >> 8)).append(char(25));
    char x = 0;
    for (char c : frame)
        x ^= c;
    r.frame = frame.append(x);
    return r;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void compareSummaries(const RunStatistics::Summary &a, const RunStatistics::Summary &b)
{
    QCOMPARE(a.count, b.count);
    QCOMPARE(a.mean, b.mean);
    QCOMPARE(a.stddev, b.stddev);
    QCOMPARE(a.min, b.min);
    QCOMPARE(a.max, b.max);
}

} // namespace

class TestRotation : public QObject
{
    Q_OBJECT
private slots:
    void rotationLimits_data();
    void rotationLimits();
    void sequenceNames();
    void everyAnswerOnce_data();
    void everyAnswerOnce();
    void fullDiskEndsRotation_data();
    void fullDiskEndsRotation();
    void cliRecordsRotatedSet();
    void cliRefusesBadRotation_data();
    void cliRefusesBadRotation();
};

void TestRotation::rotationLimits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("good");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("1h") << "1h" << true << qint64(0) << qint64(3600);
    QTest::newRow("30m") << "30m" << true << qint64(0) << qint64(1800);
    QTest::newRow("100MB") << "100MB" << true << qint64(100000000) << qint64(0);
    QTest::newRow("10mb") << "10mb" << true << qint64(10000000) << qint64(0);
    QTest::newRow("4KB") << "4KB" << true << qint64(4000) << qint64(0);
    QTest::newRow("0") << "0" << false << qint64(0) << qint64(0);
    QTest::newRow("0h") << "0h" << false << qint64(0) << qint64(0);
    QTest::newRow("5x") << "5x" << false << qint64(0) << qint64(0);
    QTest::newRow("no number") << "MB" << false << qint64(0) << qint64(0);
    QTest::newRow("negative") << "-1h" << false << qint64(0) << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0) << qint64(0);
}

void TestRotation::rotationLimits()
{
    QFETCH(QString, text);
    QFETCH(bool, good);
    QFETCH(qint64, bytes);
    QFETCH(qint64, seconds);
    CsvRecorder::Rotation rotation;
    QString why;
    QCOMPARE(CsvRecorder::Rotation::parse(text, &rotation, &why), good);
    QCOMPARE(why.isEmpty(), good);
    if (good) {
        QCOMPARE(rotation.bytes, bytes);
        QCOMPARE(rotation.seconds, seconds);
    }
}

void TestRotation::sequenceNames()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("readings-20270104-013000.csv"));
    QCOMPARE(CsvRecorder::sequenceName(first, 0), first);
    QCOMPARE(CsvRecorder::sequenceName(first, 2), dir.filePath(QStringLiteral("readings-20270104-013000-002.csv")));
    // A file of no set is a set of one, even with digits at its end.
    QCOMPARE(CsvRecorder::recordingSet(first), QStringList { first });
    const QString lone = dir.filePath(QStringLiteral("run-123.csv"));
    QCOMPARE(CsvRecorder::recordingSet(lone), QStringList { lone });
}

void TestRotation::everyAnswerOnce_data()
{
    QTest::addColumn<qint64>("rotateBytes");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("gapAt"); // the line lost before this answer (-1: never)
    // Every line of these runs is as long as the first (under 10 s).
    const qint64 perLine = CsvRecorder::line(answer(0, QDateTime::currentDateTime())).size();
    const qint64 hundredLines = CsvRecorder::header().size() + 100 * perLine;
    QTest::newRow("3 rotations of 100 lines") << hundredLines << 350 << 4 << -1;
    QTest::newRow("filled to the byte") << hundredLines << 300 << 3 << -1;
    QTest::newRow("a byte short of 100 lines") << hundredLines - 1 << 199 << 3 << -1;
    QTest::newRow("smaller than a line: one a file") << qint64(1) << 12 << 12 << -1;
    QTest::newRow("no rotation") << qint64(0) << 200 << 1 << -1;
    // A gap row is a line of its own: the file it falls in holds one line
    // more than the others.
    QTest::newRow("3 rotations, line lost and back") << hundredLines << 349 << 4 << 150;
    QTest::newRow("one file, line lost and back") << qint64(0) << 200 << 1 << 20;
}

void TestRotation::everyAnswerOnce()
{
    QFETCH(qint64, rotateBytes);
    QFETCH(int, answers);
    QFETCH(int, files);
    QFETCH(int, gapAt);
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("readings-20270104-013000.csv"));
    // A longer earlier run under the same name leaves no file in this set.
    QFile stale(CsvRecorder::sequenceName(chosen, 40));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    for (int n = 1; n < 40; ++n)
        QFile::copy(stale.fileName(), CsvRecorder::sequenceName(chosen, n));

    const QDateTime start = QDateTime::currentDateTime();
    QByteArray expected; // the answers' lines
    QByteArray written;  // and the gap row
    {
        CsvRecorder recorder;
        QSignalSpy failed(&recorder, &CsvRecorder::failed);
        CsvRecorder::Rotation rotation;
        rotation.bytes = rotateBytes;
        recorder.setRotation(rotation);
        QString error;
        QVERIFY2(recorder.start(chosen, &error), qPrintable(error));
        for (int i = 0; i < answers; ++i) {
            const Reading r = answer(i, start);
            if (i == gapAt) {
                const QDateTime lost = r.time.addMSecs(-5);
                written += CsvRecorder::gapLine(lost, answer(i - 1, start).elapsedS);
                recorder.writeGap(lost);
            }
            expected += CsvRecorder::line(r);
            written += CsvRecorder::line(r);
            recorder.write(r);
        }
        recorder.stop();
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
    }

    const QStringList set = CsvRecorder::recordingSet(chosen);
    QCOMPARE(set.size(), files);
    // Each file: the header, then whole lines; together every answer once,
    // in order (elapsed_s is the answer's sequence).
    QByteArray joined;
    for (const QString &file : set) {
        const QByteArray body = contents(file);
        QVERIFY2(body.startsWith(CsvRecorder::header()), qPrintable(file));
        QVERIFY2(body.size() > CsvRecorder::header().size(), qPrintable(file));
        QVERIFY(body.endsWith("\r\n"));
        if (rotateBytes > 1)
            QVERIFY(body.size() <= rotateBytes);
        joined += body.mid(CsvRecorder::header().size());
    }
    QCOMPARE(joined.count("\r\n"), answers + (gapAt >= 0 ? 1 : 0));
    QCOMPARE(joined, written);
    QCOMPARE(joined.count(",gap,"), gapAt >= 0 ? 1 : 0);

    // One file holding the same answers (without a gap row): the reference.
    const QString single = dir.filePath(QStringLiteral("single.csv"));
    QFile one(single);
    QVERIFY(one.open(QIODevice::WriteOnly));
    one.write(CsvRecorder::header() + expected);
    one.close();
    RunStatistics reference;
    qint64 referenceRows = 0;
    QString message;
    QVERIFY2(replayRecording(single, &reference, &referenceRows, &message), qPrintable(message));
    QCOMPARE(referenceRows, qint64(answers));

    // The set opened from its first, a middle and its last file.
    for (const QString &given : { set.first(), set.at(set.size() / 2), set.last() }) {
        RunStatistics stats;
        qint64 rows = 0;
        QVERIFY2(replayRecording(given, &stats, &rows, &message), qPrintable(message));
        QCOMPARE(rows, referenceRows);
        QCOMPARE(stats.answers(), reference.answers());
        QCOMPARE(stats.shots(), reference.shots());
        QCOMPARE(stats.shotsPerSecond(), reference.shotsPerSecond());
        QCOMPARE(stats.answersPerSecond(), reference.answersPerSecond());
        compareSummaries(stats.distance(0), reference.distance(0));
        compareSummaries(stats.temperature(), reference.temperature());
    }
}

void TestRotation::fullDiskEndsRotation_data()
{
    QTest::addColumn<qint64>("leaving");
    // Room for a few files of 2 KB: the disk fills within a file, or (with
    // tmpfs's whole pages) as a new file's header goes out.
    QTest::newRow("5 pages left") << qint64(5 * 4096);
    QTest::newRow("2 pages left") << qint64(2 * 4096);
}

// A disk that fills during rotation ends the recording with its message;
// every file of the set keeps whole lines and the set still opens.
void TestRotation::fullDiskEndsRotation()
{
    QFETCH(qint64, leaving);
    QTemporaryDir dir;
    FullFileSystem disk(dir.filePath(QStringLiteral("disk")));
    if (!disk.isMounted())
        QSKIP("a tmpfs cannot be mounted here (not root): the full disk case needs one");
    disk.fill(leaving);
    const QString chosen = dir.filePath(QStringLiteral("disk/readings-20270104-013000.csv"));
    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    CsvRecorder::Rotation rotation;
    rotation.bytes = 2000;
    recorder.setRotation(rotation);
    QString error;
    QVERIFY2(recorder.start(chosen, &error), qPrintable(error));
    const QDateTime start = QDateTime::currentDateTime();
    QByteArray expected;
    for (int i = 0; i < 100000 && failed.isEmpty(); ++i) {
        const Reading r = answer(i, start);
        expected += CsvRecorder::line(r);
        recorder.write(r);
        if (i % 20 == 19)
            QTest::qWait(5); // the writers' threads catch up; the watch looks at them
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(qt_error_string(ENOSPC)), qPrintable(message));
    QVERIFY(!recorder.isRecording());

    const QStringList set = CsvRecorder::recordingSet(chosen);
    QVERIFY2(set.size() >= 2, qPrintable(set.join(' ')));
    QByteArray joined;
    for (const QString &file : set) {
        const QByteArray body = contents(file);
        QVERIFY2(body.startsWith(CsvRecorder::header()), qPrintable(file));
        QVERIFY2(body.endsWith("\r\n"), qPrintable(file));
        joined += body.mid(CsvRecorder::header().size());
    }
    // What is on the disk is the run's first answers, none missing inside.
    QVERIFY(!joined.isEmpty());
    QVERIFY(expected.startsWith(joined));
    RunStatistics stats;
    qint64 rows = 0;
    QString replayed;
    QVERIFY2(replayRecording(set.last(), &stats, &rows, &replayed), qPrintable(replayed));
    QCOMPARE(rows, qint64(joined.count("\r\n")));
}

// corvane-cli --csv-file with --rotate against the simulated module: the
// files of the set hold exactly the lines printed with --csv, each once.
void TestRotation::cliRecordsRotatedSet()
{
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "3", "--seed", "31" }));
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("run.csv"));
    const CliResult result = runCliProcess(CORVANE_CLI_EXE, { "--port", sim.devicePath(), "--csv", "--csv-file", chosen,
                                                              "--rotate", "1KB", "range-continuous", "5", "--for", "3" },
                                           60000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QByteArray printed = result.out.toLatin1();
    QVERIFY(printed.startsWith(CsvRecorder::header()));
    const QStringList set = CsvRecorder::recordingSet(chosen);
    QVERIFY2(set.size() >= 3, qPrintable(set.join(' ')));
    QCOMPARE(set.first(), chosen);
    QCOMPARE(set.at(1), dir.filePath(QStringLiteral("run-001.csv")));
    QByteArray joined;
    for (const QString &file : set) {
        const QByteArray body = contents(file);
        QVERIFY2(body.startsWith(CsvRecorder::header()), qPrintable(file));
        QVERIFY(body.size() <= 1000 || body.count("\r\n") == 2); // a file takes at least one line
        joined += body.mid(CsvRecorder::header().size());
    }
    QCOMPARE(joined, printed.mid(CsvRecorder::header().size()));
    QVERIFY(joined.count("\r\n") >= 20); // 3 s at 5 Hz, two answers a shot
}

void TestRotation::cliRefusesBadRotation_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");
    const QStringList command { QStringLiteral("--port"), QStringLiteral("/dev/null"), QStringLiteral("range") };
    QTest::newRow("0") << (command + QStringList { "--csv-file", "r.csv", "--rotate", "0" }) << "'0'";
    QTest::newRow("5x") << (command + QStringList { "--csv-file", "r.csv", "--rotate", "5x" }) << "'5x'";
    QTest::newRow("without a file") << (command + QStringList { "--csv", "--rotate", "1h" }) << "--csv-file";
}

void TestRotation::cliRefusesBadRotation()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(CORVANE_CLI_EXE), arguments);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 2); // usage: nothing was sent
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(said.contains(problem), qPrintable(said));
    QVERIFY(cli.readAllStandardOutput().isEmpty());
    QVERIFY2(QDir(dir.path()).entryList(QDir::Files).isEmpty(), "a refused run makes no file");
}

QTEST_GUILESS_MAIN(TestRotation)
#include "tst_rotation.moc"
