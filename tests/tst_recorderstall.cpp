// A recording stopped while its writes are slow (a network share, a USB
// stick): its writer, let go, writes no further line, and a new recording to
// the same file waits until it has ended, so the new file holds only the new
// run's lines. Runs with tests/shims/slowwrite.cpp preloaded, which makes
// every write() to the chosen file take its time.
#include "readings/backgroundlinewriter.h"
#include "readings/csvreadingparser.h"
#include "readings/csvrecorder.h"
#include "translation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

class TstRecorderStall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shimSlowsTheChosenFile();
    void stoppedWriterWritesNothingMore();

private:
    QTranslator translator;
};

namespace {

constexpr int SlowWriteMs = 800;

Reading numbered(int value)
{
    Reading r;
    r.time = QDateTime::currentDateTimeUtc();
    r.elapsedS = value % 1000;
    r.kind = Reading::Kind::ShotCount;
    r.value = quint16(value);
    r.frame = QByteArray::fromHex("550A0000005F");
    return r;
}

void slowWrites(bool on)
{
    qputenv("CORVANE_SLOW_WRITE_SUFFIX", on ? QByteArray("stall.csv") : QByteArray());
    qputenv("CORVANE_SLOW_WRITE_MS", QByteArray::number(SlowWriteMs));
}

// The value column of each line after the header; -1 for a line that does
// not parse.
QList<int> valuesIn(const QString &path, QByteArray *head)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { -2 };
    const QList<QByteArray> lines = file.readAll().split('\n');
    QList<int> values;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.isEmpty() && i == lines.size() - 1)
            break;
        line.chop(1); // its CR
        if (i == 0) {
            *head = line + "\r\n";
            continue;
        }
        Reading r;
        QString why;
        values << (CsvReadingParser::parse(line, &r, &why) && r.value ? int(*r.value) : -1);
    }
    return values;
}

} // namespace

void TstRecorderStall::initTestCase()
{
    QVERIFY(Translation::load(translator));
    QCoreApplication::installTranslator(&translator);
}

void TstRecorderStall::init()
{
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains(QStringLiteral("slow-write-shim")),
             "run through CTest, which preloads the slow-write shim");
}

void TstRecorderStall::cleanup()
{
    slowWrites(false);
}

// The fixture itself: writes to the chosen file take their time, others not.
void TstRecorderStall::shimSlowsTheChosenFile()
{
    QTemporaryDir folder;
    slowWrites(true);
    QElapsedTimer clock;
    QFile other(folder.filePath(QStringLiteral("other.csv")));
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    clock.start();
    QCOMPARE(other.write("x\r\n"), qint64(3));
    QVERIFY(clock.elapsed() < SlowWriteMs);
    QFile slow(folder.filePath(QStringLiteral("stall.csv")));
    QVERIFY(slow.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    clock.start();
    QCOMPARE(slow.write("x\r\n"), qint64(3));
    QVERIFY(clock.elapsed() >= SlowWriteMs);
}

void TstRecorderStall::stoppedWriterWritesNothingMore()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stall.csv"));
    CsvRecorder first;
    QString error;
    slowWrites(true);
    QVERIFY2(first.start(path, &error), qPrintable(error));
    for (int value = 1001; value <= 1005; ++value)
        first.write(numbered(value));
    QTest::qWait(100); // the writer is inside the write of 1001
    first.stop();      // lets it go after StopWaitMs
    QVERIFY(!first.isRecording());

    // Its write of 1001 has not returned yet: the file is not emptied under it.
    CsvRecorder second;
    QVERIFY(!second.start(path, &error));
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("still writing")), qPrintable(error));
    QVERIFY(!second.isRecording());

    // Once that write returned the thread ends, writing nothing more.
    QTRY_VERIFY_WITH_TIMEOUT(!BackgroundLineWriter::isWriting(path), 10 * SlowWriteMs);
    QByteArray head;
    const QList<int> left = valuesIn(path, &head);
    QCOMPARE(head, CsvRecorder::header());
    QVERIFY2(left.size() <= 1, qPrintable(QString::number(left.size())));
    if (!left.isEmpty())
        QCOMPARE(left.first(), 1001);

    slowWrites(false);
    QVERIFY2(second.start(path, &error), qPrintable(error));
    for (int value = 2001; value <= 2005; ++value)
        second.write(numbered(value));
    second.stop();
    QCOMPARE(valuesIn(path, &head), QList<int>({ 2001, 2002, 2003, 2004, 2005 }));
    QCOMPARE(head, CsvRecorder::header());
}

QTEST_GUILESS_MAIN(TstRecorderStall)
#include "tst_recorderstall.moc"
