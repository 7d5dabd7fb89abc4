// The widget-free readings core: answers become readings (kind, distances,
// temperature, digits), frames dropped for their check byte and stray bytes
// are counted without shifting anything, run statistics against values
// computed here, and the CSV record, parsed back by Python's csv module,
// under a locale with a decimal comma, in ASCII under locales with other
// digits (here and from corvane-cli), on files that cannot be written and on
// a named pipe whose reader stops reading.
#include "answerframes.h"
#include "simprocess.h"
#include "referencestatistics.h"
#include "protocol/answerdecoder.h"
#include "readings/backgroundlinewriter.h"
#include "readings/csvrecorder.h"
#include "readings/reading.h"
#include "readings/readingsource.h"
#include "readings/runstatistics.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// fromHex ignores characters that are not hex digits, so a mistyped digit shows up as a wrong
// frame and not as an error here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Upper case with blanks, the form used for the expected frames in the test tables.
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

using TestAnswers::answer55;
using TestAnswers::answerAA;

// Missing values become an empty text, so "no distance" and "distance 0" stay apart in the tables.
// Fifteen digits print whole metres without a decimal point: 1250 gives "1250".
QString optionalText(const std::optional<double> &x)
{
    return x ? QString::number(*x, 'g', 15) : QString();
}

// Takes the optionals that do not hold a double. Going through qint64 prints flags as 0 or 1 and
// small integer types as numbers, not as characters.
template <typename T>
QString optionalText(const std::optional<T> &x)
{
    return x ? QString::number(qint64(*x)) : QString();
}

// The tolerance is relative for large expected values and absolute below 1: 1.25e-6 at 1250, 1e-9
// at 0. A NaN fails, because comparing with it is false.
bool close(double a, double b)
{
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// Returns an empty text on agreement and the full difference otherwise, so the caller can pass it
// straight to QVERIFY2. Seventeen digits show differences that normal printing would round away.
// The count is compared exactly.
QString compareSummary(const RunStatistics::Summary &s, const ReferenceFigures &e)
{
    if (s.count != e.count || !close(s.mean, e.mean) || !close(s.stddev, e.stddev) || !close(s.min, e.min)
        || !close(s.max, e.max))
        return QStringLiteral("got count %1 mean %2 sd %3 min %4 max %5, expected %6 %7 %8 %9 %10")
            .arg(s.count).arg(s.mean, 0, 'g', 17).arg(s.stddev, 0, 'g', 17).arg(s.min).arg(s.max)
            .arg(e.count).arg(e.mean, 0, 'g', 17).arg(e.stddev, 0, 'g', 17).arg(e.min).arg(e.max);
    return QString();
}

// A fixed offset and not the machine's zone, so expected times are the same wherever the test
// runs.
const QDateTime Opened = QDateTime(QDate(2026, 12, 16), QTime(9, 15, 0, 0), Qt::OffsetFromUTC, 3600);

// A realistic stream: three-target shots (0x55 + AA), some missed shots,
// designation answers and shot counts, with its expected readings' frames.
QByteArray mixedStream(int shots, quint32 seed, QVector<QByteArray> *frames)
{
    // A seed gives the same stream on each run with one standard library. Another library may draw
    // other numbers, which is why callers compare with the collected frames and not with fixed
    // values.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-3, 3);
    QByteArray stream;
    for (int i = 0; i < shots; ++i) {
        QVector<QByteArray> now;
        // Cycles through 20 to 26, all below the point where a temperature byte turns negative.
        const quint8 t = quint8(20 + i % 7);
        // Missed shots are tested for first, so they win where both conditions hold: i = 137
        // leaves 5 by 11 and 7 by 13 and becomes a missed shot.
        if (i % 11 == 5) {
            now << answer55(0xC1, 0, t); // missed
        } else if (i % 13 == 7) {
            // Status 0 carries no distance bits. The changing number would spoil the distance
            // figures if it were taken for a range.
            now << answer55(0x00, quint16(i), t);
        } else {
            // Distances vary by at most 3 m, so the targets stay in order and far apart: 297 to
            // 303, 1247 to 1253, 1997 to 2003.
            const quint16 d1 = quint16(300 + jitter(rng)), d2 = quint16(1250 + jitter(rng)),
                          d3 = quint16(2000 + jitter(rng));
            // Both frames carry d1. That overlap is what the statistics must not count twice.
            now << answer55(0x85, d1, t) << answerAA(d1, d2, d3);
        }
        for (const QByteArray &f : now) {
            // Each frame goes into the stream and, if asked for, into the list, so the list is the
            // exact order in which readings must come out.
            stream += f;
            if (frames)
                *frames << f;
        }
    }
    return stream;
}

// Compiles the C library's locale NAME.UTF-8 into folder (for LOCPATH) from
// the system's locale sources; no root needed.
bool compileLocale(const QString &name, const QString &folder)
{
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    { "-i", name, "-f", "UTF-8", folder + QLatin1Char('/') + name + QStringLiteral(".UTF-8") });
    return localedef.waitForFinished(120000) && localedef.exitStatus() == QProcess::NormalExit
           && localedef.exitCode() == 0;
}

// The time text every machine-read record carries, in ASCII digits.
const QRegularExpression AsciiTime(
    QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$"));

QVector<Reading> mixedReadings(int shots, quint32 seed)
{
    ReadingSource source;
    source.restart();
    AnswerDecoder decoder;
    return source.feed(decoder, mixedStream(shots, seed, nullptr), Opened);
}

// A named pipe in a folder of its own, with its read end open (non-blocking)
// in this process and room for only one page, so that a reader that stops
// reading fills it after a few lines.
struct ReaderPipe
{
    ReaderPipe()
    {
        if (dir.isValid() && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0)
            ::fcntl(reader, F_SETPIPE_SZ, 4096);
    }
    ~ReaderPipe()
    {
        if (reader >= 0)
            ::close(reader);
    }
    bool isValid() const { return reader >= 0; }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.pipe"));
    int reader = -1;
};

QByteArray drain(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(n));
    return bytes;
}

// How many of lines, after the header, text holds whole and in order; -1 if
// it holds anything else (a half line, a line out of order).
int wholeLinesIn(const QByteArray &text, const QVector<Reading> &readings)
{
    QByteArray expected = CsvRecorder::header();
    for (int n = 0;; ++n) {
        if (expected == text)
            return n;
        if (expected.size() >= text.size() || !text.startsWith(expected))
            return -1;
        expected += CsvRecorder::line(readings.at(n % readings.size()));
    }
}

} // namespace

class TestReadings : public QObject
{
    Q_OBJECT

private slots:
    void readingFromAnswer_data();
    void readingFromAnswer();
    void elapsedOnMonotonicClock_data();
    void elapsedOnMonotonicClock();
    void elapsedNeverDecreasesOnItsOwnClock();
    void droppedAndStray_data();
    void droppedAndStray();
    void longStreamInPieces();
    void statistics_data();
    void statistics();
    void statisticsCountEachShotOnce();
    void runRates_data();
    void runRates();
    void valueDecimals_data();
    void valueDecimals();
    void distanceOneOncePerShot_data();
    void distanceOneOncePerShot();
    void csvLines_data();
    void csvLines();
    void csvParsesBackUnderDecimalComma();
    void recordingRefused_data();
    void recordingRefused();
    void recordingStopsWhenFolderRemoved();
    void recordingStopsAtWriteErrorWithWholeLines();
    void writerReportsAFullDevice();
    void recordingStopsWhenThePipeReaderStalls();
    void stopWhileThePipeIsFullReturnsPromptly_data();
    void stopWhileThePipeIsFullReturnsPromptly();
    void machineTextInAsciiUnderEveryLocale_data();
    void machineTextInAsciiUnderEveryLocale();
};

// The rows vary one thing at a time where possible: the same frame after another command, or the
// same command with another status byte. A 0x55 frame holds status, value with its low byte first,
// temperature and an XOR check byte.
void TestReadings::readingFromAnswer_data()
{
    QTest::addColumn<QByteArray>("command"); // sent before, or empty
    QTest::addColumn<QByteArray>("stream");  // the reading checked is the last one made
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("distances");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("emission");
    QTest::addColumn<QString>("returnDigit");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("bits");
    QTest::addColumn<bool>("sameShot");

    const QStringList none { "", "", "" };
    // Status 81 is bits 80 (emission) and 01 (first target). E2 04 read low byte first is 04E2,
    // 1250, and 19 is 25 degrees. The check is 55 ^ 81 ^ E2 ^ 04 ^ 19 = 2B.
    QTest::newRow("single ranging") << hex("5502010056") << hex("5581E204192B") << "ranging"
        << QStringList { "1250", "", "" } << "25" << "0" << "1" << "1" << "1250"
        << QStringList { "first_target", "emission" } << false;
    // Status 85 adds bit 04, several echoes, to the 81 above.
    QTest::newRow("three targets: the 0x55 answer") << hex("5504010050") << hex("55852C0119E4") << "ranging"
        << QStringList { "300", "", "" } << "25" << "0" << "1" << "1" << "300"
        << QStringList { "first_target", "several_echoes", "emission" } << false;
    // The AA frame has its high byte first, unlike the 0x55 frame: 01 2C is 300 here, 2C 01 there.
    // It has no temperature and no alarm, so both stay empty and are not shown as 0. Following an
    // answer with several echoes, it counts as the same shot.
    QTest::newRow("three targets: the AA answer of the same shot") << hex("5504010050")
        << hex("55852C0119E4AA012C04E207D00094") << "ranging3" << QStringList { "300", "1250", "2000" }
        << "" << "" << "0" << "1" << "" << QStringList {} << true;
    // 144 (hex 90) is the highest temperature byte read as positive; the row with -111 covers the
    // next one. Status 86 has bit 02, last target, in place of 01.
    QTest::newRow("last target, temperature 144") << hex("5502020055") << hex("5586D0079094") << "ranging"
        << QStringList { "2000", "", "" } << "144" << "0" << "1" << "1" << "2000"
        << QStringList { "last_target", "several_echoes", "emission" } << false;
    // The distances keep the order of the frame, here from far to near; they are not sorted.
    QTest::newRow("last target: the AA answer") << hex("5502020055")
        << hex("5586D0079094AA07D004E2012C0094") << "ranging3" << QStringList { "2000", "1250", "300" }
        << "" << "" << "0" << "1" << "" << QStringList {} << true;
    QTest::newRow("AA answer alone is its own shot") << QByteArray() << hex("AA012C04E207D00094") << "ranging3"
        << QStringList { "300", "1250", "2000" } << "" << "" << "0" << "1" << "" << QStringList {} << false;
    // Status 81 lacks the several-echoes bit, so no AA answer belongs to it and the one that
    // follows starts a shot of its own.
    QTest::newRow("AA after a single-echo answer is its own shot") << hex("5502010056")
        << hex("5581E204192BAA012C04E207D00094") << "ranging3" << QStringList { "300", "1250", "2000" }
        << "" << "" << "0" << "1" << "" << QStringList {} << false;
    // A zero in the third slot means no target: the distance is left empty, not reported as 0 m.
    QTest::newRow("AA with two echoes: third slot empty") << QByteArray() << hex("AA012C04E2000000BD") << "ranging3"
        << QStringList { "300", "1250", "" } << "" << "" << "0" << "1" << "" << QStringList {} << false;
    // The top bit of byte 1 counts twice: it gives the emission flag and it stays in the distance,
    // 812C being 33068.
    QTest::newRow("AA with the emission flag in byte 1") << QByteArray() << hex("AA812C04E207D00014") << "ranging3"
        << QStringList { "33068", "1250", "2000" } << "" << "" << "1" << "1" << "" << QStringList { "emission" } << false;
    // C1 is emission (80), no return (40) and first target (01). The return digit turns 0 and no
    // distance is made, although the raw value 0 is kept.
    QTest::newRow("ranging run, no echo") << hex("5504010050") << hex("55C10000198D") << "ranging" << none << "25"
        << "0" << "1" << "0" << "0" << QStringList { "first_target", "no_return", "emission" } << false;
    // Without a target bit the value is no distance, yet the return digit is 1, because it follows
    // the no-return bit alone.
    QTest::newRow("ranging run, answer without distance bits") << hex("5504010050") << hex("55000000194C")
        << "ranging" << none << "25" << "0" << "0" << "1" << "0" << QStringList {} << false;
    // Outside ranging the return digit has no meaning and is left empty; 3A in the next row is the
    // value 58.
    QTest::newRow("designation started") << hex("550509035A") << hex("558001001ACE")
        << "designation" << none << "26" << "0" << "1" << "" << "1" << QStringList { "emission" } << false;
    QTest::newRow("designation ended") << hex("550509035A") << hex("55003A001B74") << "designation" << none << "27"
        << "0" << "0" << "" << "58" << QStringList {} << false;
    // The same six bytes appear again after two other commands below: the kind comes from the
    // command sent, not from the answer.
    QTest::newRow("shot count") << hex("550A00005F") << hex("55000700194B") << "shot_count" << none << "25" << "0"
        << "0" << "" << "7" << QStringList {} << false;
    QTest::newRow("stop answers with the shot count") << hex("550800005D") << hex("55000700194B") << "shot_count"
        << none << "25" << "0" << "0" << "" << "7" << QStringList {} << false;
    // CC 10 is 10CC with the low byte first, 4300. Reading and setting the code give the same
    // kind.
    QTest::newRow("code read") << hex("5523000076") << hex("5500CC101990") << "code_period" << none << "25" << "0"
        << "0" << "" << "4300" << QStringList {} << false;
    QTest::newRow("code set") << hex("5519A00FE3") << hex("5500CC101990") << "code_period" << none << "25" << "0"
        << "0" << "" << "4300" << QStringList {} << false;
    QTest::newRow("standby") << hex("5500000055") << hex("55000000194C") << "other" << none << "25" << "0" << "0"
        << "" << "0" << QStringList {} << false;
    // Bytes that do not form a command must not leave a kind behind; the answer becomes "other",
    // though its value is still read.
    QTest::newRow("typed bytes, not a command") << hex("0102") << hex("55000700194B") << "other" << none << "25"
        << "0" << "0" << "" << "7" << QStringList {} << false;
    // 91 is 145, from where the byte counts as negative: 145 - 256 = -111. Status 10 is the alarm
    // bit.
    QTest::newRow("temperature -111, beyond the display's three characters") << QByteArray() << hex("5510000091D4")
        << "other" << none << "-111" << "1" << "0" << "" << "0" << QStringList { "alarm" } << false;
    QTest::newRow("temperature -1 with the alarm") << QByteArray() << hex("55100000FFBA") << "other" << none << "-1"
        << "1" << "0" << "" << "0" << QStringList { "alarm" } << false;
}

void TestReadings::readingFromAnswer()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, stream);
    QFETCH(QString, kind);
    QFETCH(QStringList, distances);
    QFETCH(QString, temperature);
    QFETCH(QString, alarm);
    QFETCH(QString, emission);
    QFETCH(QString, returnDigit);
    QFETCH(QString, value);
    QFETCH(QStringList, bits);
    QFETCH(bool, sameShot);

    ReadingSource source;
    source.restart();
    if (!command.isEmpty())
        source.commandSent(command);
    QSignalSpy made(&source, &ReadingSource::readingMade);
    AnswerDecoder decoder;
    const QVector<Reading> readings = source.feed(decoder, stream, Opened.addMSecs(250));
    QVERIFY(!readings.isEmpty());
    QCOMPARE(made.count(), readings.size());
    const Reading r = readings.last();
    QCOMPARE(made.last().first().value<Reading>().frame, r.frame);

    QCOMPARE(Reading::kindName(r.kind), kind);
    QCOMPARE((QStringList { optionalText(r.distanceM[0]), optionalText(r.distanceM[1]), optionalText(r.distanceM[2]) }),
             distances);
    QCOMPARE(optionalText(r.temperatureC), temperature);
    QCOMPARE(optionalText(r.alarm), alarm);
    QCOMPARE(optionalText(r.emission), emission);
    QCOMPARE(optionalText(r.returnDigit), returnDigit);
    QCOMPARE(optionalText(r.value), value);
    QCOMPARE(r.statusBitNames(), bits);
    QCOMPARE(r.sameShot, sameShot);
    // The frame as it came in: the stream's last answer.
    const int size = quint8(r.frame.at(0)) == 0xAA ? 9 : 6;
    QCOMPARE(hexText(r.frame), hexText(stream.right(size)));
    QCOMPARE(r.time, Opened.addMSecs(250));
    QCOMPARE(source.dropped(), 0);
}

void TestReadings::elapsedOnMonotonicClock_data()
{
    QTest::addColumn<QVector<qint64>>("wallMs");      // the wall time given with each answer
    QTest::addColumn<QVector<qint64>>("monotonicMs"); // the monotonic clock then
    QTest::addColumn<QVector<double>>("elapsed");

    QTest::newRow("both clocks run together") << QVector<qint64> { 0, 200, 400 } << QVector<qint64> { 1000, 1200, 1400 }
                                              << QVector<double> { 0, 0.2, 0.4 };
    QTest::newRow("wall clock set back an hour, then a day")
        << QVector<qint64> { 0, 200, -3600000, -86400000 } << QVector<qint64> { 1000, 1200, 1400, 1600 }
        << QVector<double> { 0, 0.2, 0.4, 0.6 };
    QTest::newRow("wall clock set forward") << QVector<qint64> { 0, 7200000 } << QVector<qint64> { 1000, 1042 }
                                            << QVector<double> { 0, 0.042 };
}

// elapsed_s follows the monotonic clock from restart(), whatever the wall
// clock does; the time column keeps the wall time; the answer rate follows
// elapsed_s.
void TestReadings::elapsedOnMonotonicClock()
{
    QFETCH(QVector<qint64>, wallMs);
    QFETCH(QVector<qint64>, monotonicMs);
    QFETCH(QVector<double>, elapsed);

    qint64 monotonic = 500;
    ReadingSource source;
    source.setMonotonicClock([&monotonic] { return monotonic; });
    AnswerDecoder decoder;
    monotonic = 900;
    QCOMPARE(source.feed(decoder, hex("5581E204192B"), Opened).value(0).elapsedS, 0.4); // before restart()
    monotonic = monotonicMs.first();
    source.restart();
    RunStatistics statistics;
    for (int i = 0; i < wallMs.size(); ++i) {
        monotonic = monotonicMs.at(i);
        const Reading r = source.feed(decoder, hex("5581E204192B"), Opened.addMSecs(wallMs.at(i))).value(0);
        QCOMPARE(r.time, Opened.addMSecs(wallMs.at(i)));
        QVERIFY2(close(r.elapsedS, elapsed.at(i)), qPrintable(QString::number(r.elapsedS)));
        statistics.add(r);
    }
    const double span = elapsed.last() - elapsed.first();
    QVERIFY(close(statistics.answersPerSecond(), (wallMs.size() - 1) / span));
}

// The clock a source uses unless told otherwise: a wall clock stepping back
// between answers never makes elapsed_s smaller.
void TestReadings::elapsedNeverDecreasesOnItsOwnClock()
{
    ReadingSource source;
    source.restart();
    AnswerDecoder decoder;
    double last = -1;
    for (int step = 0; step < 5; ++step) {
        const QDateTime wall = Opened.addSecs(-3600 * step);
        const Reading r = source.feed(decoder, hex("5581E204192B"), wall).value(0);
        QCOMPARE(r.time, wall);
        QVERIFY2(r.elapsedS >= last && r.elapsedS >= 0, qPrintable(QString::number(r.elapsedS)));
        last = r.elapsedS;
        QTest::qWait(20);
    }
    QVERIFY(last > 0);
}

void TestReadings::droppedAndStray_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("frames"); // the readings made, in order
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("distance1Count");

    QTest::newRow("0x55 answer with a bad check, then a good one") << hex("5581E204192C5581E204192B")
        << QStringList { "55 81 E2 04 19 2B" } << 1 << 0 << 1;
    QTest::newRow("AA answer with a bad check, then a 0x55 answer") << hex("AA012C04E207D000955581E204192B")
        << QStringList { "55 81 E2 04 19 2B" } << 1 << 0 << 1;
    QTest::newRow("stray byte between answers") << hex("5581E204192B1355852C0119E4AA012C04E207D00094")
        << QStringList { "55 81 E2 04 19 2B", "55 85 2C 01 19 E4", "AA 01 2C 04 E2 07 D0 00 94" } << 0 << 1 << 2;
    QTest::newRow("stray bytes and a bad check") << hex("0755C10000198C4255C10000198D")
        << QStringList { "55 C1 00 00 19 8D" } << 1 << 2 << 0;
    QTest::newRow("DD and long answers with bad checks") << hex("DD010203040506F3AA5502102033" "5581E204192B")
        << QStringList { "55 81 E2 04 19 2B" } << 2 << 0 << 1;
    QTest::newRow("the AA answer of a shot lost: the next AA is its own shot's")
        << hex("55852C0119E4AA012C04E207D00095" "AA012C04E207D00094")
        << QStringList { "55 85 2C 01 19 E4", "AA 01 2C 04 E2 07 D0 00 94" } << 1 << 0 << 2;
    QStringList tenShots;
    for (int i = 0; i < 10; ++i)
        tenShots << "55 85 2C 01 19 E4" << "AA 01 2C 04 E2 07 D0 00 94";
    QTest::newRow("a stray 0xAA before ten shots: seen as a long frame, read again")
        << hex("AA") + hex("55852C0119E4AA012C04E207D00094").repeated(10) << tenShots << 0 << 1 << 10;
    QTest::newRow("the 0x55 answer of a shot lost: its AA gives distance 1")
        << hex("55852C0119E5AA012C04E207D00094")
        << QStringList { "AA 01 2C 04 E2 07 D0 00 94" } << 1 << 0 << 1;
}

void TestReadings::droppedAndStray()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, frames);
    QFETCH(int, dropped);
    QFETCH(int, skipped);
    QFETCH(int, distance1Count);

    // Whole, and one byte at a time: the same readings and counts.
    for (int piece : { int(stream.size()), 1 }) {
        ReadingSource source;
        source.restart();
        source.commandSent(hex("5504010050"));
        QSignalSpy droppedSpy(&source, &ReadingSource::frameDropped);
        RunStatistics statistics;
        QObject::connect(&source, &ReadingSource::readingMade, [&statistics](const Reading &r) { statistics.add(r); });
        QObject::connect(&source, &ReadingSource::frameDropped, [&statistics] { statistics.addDropped(); });
        AnswerDecoder decoder;
        QStringList made;
        for (int at = 0; at < stream.size(); at += piece) {
            for (const Reading &r : source.feed(decoder, stream.mid(at, piece), Opened))
                made << hexText(r.frame);
        }
        QCOMPARE(made, frames);
        QCOMPARE(source.dropped(), dropped);
        QCOMPARE(droppedSpy.count(), dropped);
        QCOMPARE(statistics.dropped(), qint64(dropped));
        QCOMPARE(statistics.answers(), qint64(frames.size()));
        QCOMPARE(decoder.droppedFrames(), quint64(dropped));
        QCOMPARE(decoder.skippedBytes(), quint64(skipped));
        QCOMPARE(statistics.distance(0).count, qint64(distance1Count));
    }
}

void TestReadings::longStreamInPieces()
{
    // About 100 kB of answers (ten seconds of a 10 kB/s stream), cut into
    // random pieces as a serial line delivers them: every answer read once,
    // in order, nothing dropped.
    QVector<QByteArray> frames;
    const QByteArray stream = mixedStream(9000, 11, &frames);
    QVERIFY(stream.size() > 100000);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pieceSize(1, 700);
    ReadingSource source;
    source.restart();
    AnswerDecoder decoder;
    QVector<QByteArray> made;
    for (int at = 0; at < stream.size();) {
        const int n = pieceSize(rng);
        for (const Reading &r : source.feed(decoder, stream.mid(at, n), Opened))
            made << r.frame;
        at += n;
    }
    QCOMPARE(made.size(), frames.size());
    QVERIFY(made == frames);
    QCOMPARE(source.dropped(), 0);
}

// The two columns may differ in length, as the values are counted separately. Empty and
// single-value rows are the edges where a mean or a spread has too little to work with.
void TestReadings::statistics_data()
{
    QTest::addColumn<QVector<double>>("distance1");
    QTest::addColumn<QVector<double>>("temperature");

    QTest::newRow("no values") << QVector<double> {} << QVector<double> {};
    QTest::newRow("one value") << QVector<double> { 1250 } << QVector<double> { 25 };
    QTest::newRow("two values") << QVector<double> { 1249, 1252 } << QVector<double> { 25, 26 };
    QVector<double> jittered, warming, far, cold;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> jitter(-3, 3);
    for (int i = 0; i < 3000; ++i) {
        jittered << 1250 + jitter(rng);
        // Integer division gives steps: ten plateaus from 25 to 34, so the mean moves slowly
        // through the run.
        warming << 25 + i / 300;
        // Far away and steady: a naive sum of squares would lose the spread.
        far << 65000 + (i % 3);
        // Alternates between -111 and -110, which would show a minimum or maximum that wrongly
        // starts from 0.
        cold << -111 + (i % 2);
    }
    QTest::newRow("a minute and more of 5 Hz ranging") << jittered << warming;
    QTest::newRow("far target, tiny spread, below zero") << far << cold;
}

void TestReadings::statistics()
{
    QFETCH(QVector<double>, distance1);
    QFETCH(QVector<double>, temperature);

    RunStatistics statistics;
    // Runs to the longer list; readings beyond the shorter one leave that value empty, and an
    // empty value must not be counted.
    const int n = std::max(distance1.size(), temperature.size());
    for (int i = 0; i < n; ++i) {
        Reading r;
        // One answer each 0.2 s, the 5 per second expected below.
        r.elapsedS = 0.2 * i;
        if (i < distance1.size())
            r.distanceM[0] = distance1.at(i);
        if (i < temperature.size())
            r.temperatureC = int(temperature.at(i));
        statistics.add(r);
    }
    QString mismatch = compareSummary(statistics.distance(0), twoPass(distance1));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = compareSummary(statistics.temperature(), twoPass(temperature));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // No reading carried a second distance, so its count must have stayed at zero.
    QCOMPARE(statistics.distance(1).count, qint64(0));
    QCOMPARE(statistics.answers(), qint64(n));
    // The rate counts the gaps and not the answers: two answers 0.2 s apart are one gap, 5 per
    // second and not 10. A single answer spans no time and gives 0.
    if (n >= 2)
        QVERIFY(close(statistics.answersPerSecond(), 5.0));
    else
        QCOMPARE(statistics.answersPerSecond(), 0.0);

    statistics.addDropped();
    QCOMPARE(statistics.dropped(), qint64(1));
    // Clearing takes the dropped count along with the figures, so a new run starts from nothing.
    statistics.clear();
    QCOMPARE(statistics.answers(), qint64(0));
    QCOMPARE(statistics.dropped(), qint64(0));
    QCOMPARE(statistics.distance(0).count, qint64(0));
    QCOMPARE(statistics.temperature().count, qint64(0));
}

void TestReadings::statisticsCountEachShotOnce()
{
    // Through the source, a stream of three-target shots, missed shots and
    // shot counts: distance 1 once per shot that found it, distances 2 and 3
    // from the AA answers, the temperature from every 0x55 answer.
    QVector<QByteArray> frames;
    const QByteArray stream = mixedStream(500, 7, &frames);
    QVector<double> d[3], t;
    for (const QByteArray &f : frames) {
        if (quint8(f.at(0)) == 0x55) {
            t << double(quint8(f.at(4))); // 20 to 26: the same under the 145 rule
            if (quint8(f.at(1)) == 0x85)
                d[0] << double(quint8(f.at(2)) | quint8(f.at(3)) << 8);
        } else {
            d[1] << double(quint8(f.at(3)) << 8 | quint8(f.at(4)));
            d[2] << double(quint8(f.at(5)) << 8 | quint8(f.at(6)));
        }
    }
    ReadingSource source;
    source.restart();
    source.commandSent(hex("5504010050"));
    RunStatistics statistics;
    AnswerDecoder decoder;
    for (const Reading &r : source.feed(decoder, stream, Opened))
        statistics.add(r);
    for (int i = 0; i < 3; ++i) {
        const QString mismatch = compareSummary(statistics.distance(i), twoPass(d[i]));
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("distance %1: ").arg(i + 1) + mismatch));
    }
    const QString mismatch = compareSummary(statistics.temperature(), twoPass(t));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(statistics.answers(), qint64(frames.size()));
}

void TestReadings::runRates_data()
{
    QTest::addColumn<QByteArray>("shot");       // one shot's answers
    QTest::addColumn<QByteArray>("missedShot"); // every fifth shot's instead, or empty
    QTest::addColumn<bool>("answerBefore");     // a shot count answered 30 s before the run
    QTest::addColumn<double>("answersPerSecond");

    const QByteArray one = answer55(0x81, 300, 25), three = answer55(0x85, 300, 25) + answerAA(300, 1250, 2000);
    const QByteArray noEcho = answer55(0xC1, 0, 25);
    QTest::newRow("one target") << one << QByteArray() << false << 5.0;
    QTest::newRow("three targets: two answers a shot") << three << QByteArray() << false << 10.0;
    QTest::newRow("three targets, every fifth shot without echo") << three << noEcho << false << 9.0;
    QTest::newRow("three targets after an idle answer") << three << QByteArray() << true << 10.0;
}

// 5 Hz ranging gives 5 shots a second whatever a shot brings; answers per
// second run from the first shot to the last, so neither the last shot's
// second answer nor an answer long before the run changes them.
void TestReadings::runRates()
{
    QFETCH(QByteArray, shot);
    QFETCH(QByteArray, missedShot);
    QFETCH(bool, answerBefore);
    QFETCH(double, answersPerSecond);

    qint64 monotonic = 0;
    ReadingSource source;
    source.setMonotonicClock([&monotonic] { return monotonic; });
    source.restart();
    RunStatistics statistics;
    QObject::connect(&source, &ReadingSource::readingMade, [&statistics](const Reading &r) { statistics.add(r); });
    AnswerDecoder decoder;
    if (answerBefore) {
        source.commandSent(hex("550A00005F"));
        source.feed(decoder, answer55(0x00, 120, 25), Opened);
    }
    source.commandSent(hex("5504010050"));
    constexpr int Shots = 51;
    for (int i = 0; i < Shots; ++i) {
        monotonic = 30000 + 200 * i;
        const bool missed = !missedShot.isEmpty() && i % 5 == 4;
        source.feed(decoder, missed ? missedShot : shot, Opened.addMSecs(monotonic));
    }
    QCOMPARE(statistics.shots(), qint64(Shots));
    QVERIFY2(close(statistics.shotsPerSecond(), 5.0), qPrintable(QString::number(statistics.shotsPerSecond())));
    QVERIFY2(close(statistics.answersPerSecond(), answersPerSecond),
             qPrintable(QString::number(statistics.answersPerSecond())));
}

void TestReadings::valueDecimals_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("decimals");

    QTest::newRow("whole metres") << QVector<double> { 292, 1250, 65535 } << 0;
    QTest::newRow("one value with a tenth") << QVector<double> { 292, 292.5, 293 } << 1;
    QTest::newRow("below zero, hundredths") << QVector<double> { -12.25, -3 } << 2;
    QTest::newRow("finer than a millimetre shows millimetres") << QVector<double> { 0.0001, 1.5 } << 3;
}

// The decimals the data has: the table shows whole metres as whole numbers.
void TestReadings::valueDecimals()
{
    QFETCH(QVector<double>, values);
    QFETCH(int, decimals);
    RunStatistics statistics;
    for (double x : values) {
        Reading r;
        r.distanceM[0] = x;
        statistics.add(r);
    }
    QCOMPARE(statistics.distance(0).decimals, decimals);
    QVERIFY(statistics.distance(0).hasSpread());
    RunStatistics single;
    Reading r;
    r.distanceM[0] = values.first();
    single.add(r);
    QVERIFY(!single.distance(0).hasSpread());
}

void TestReadings::distanceOneOncePerShot_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks"); // one shot, as the line brings it; repeated
    QTest::addColumn<int>("shots");
    QTest::addColumn<int>("distance1Count");

    const QByteArray near = answer55(0x85, 300, 25), three = answerAA(300, 1250, 2000);
    const QByteArray bad55 = TestAnswers::badCheck(answer55(0x85, 999, 30));
    const QByteArray badAA = TestAnswers::badCheck(answerAA(999, 1500, 2500));
    const QByteArray badDD = hex("DD010203040506F3"), badLong = hex("AA5502102033");

    QTest::newRow("bad 0x55 frame before the 0x55 answer, AA answer in the next block")
        << QList<QByteArray> { bad55 + near, three } << 6 << 6;
    QTest::newRow("bad AA frame before the 0x55 answer, AA answer in the next block")
        << QList<QByteArray> { badAA + near, three } << 6 << 6;
    QTest::newRow("bad DD frame before the 0x55 answer, AA answer in the next block")
        << QList<QByteArray> { badDD + near, three } << 6 << 6;
    QTest::newRow("bad long frame before the 0x55 answer, AA answer in the next block")
        << QList<QByteArray> { badLong + near, three } << 6 << 6;
    QTest::newRow("bad 0x55 frame between the shot's answers") << QList<QByteArray> { near + bad55 + three } << 4 << 4;
    QTest::newRow("bad 0x55 frame between the shot's answers, three blocks")
        << QList<QByteArray> { near, bad55, three } << 4 << 4;
    QTest::newRow("bad DD frame between the shot's answers") << QList<QByteArray> { near + badDD + three } << 4 << 4;
    // Probably the shot's own AA answer was lost: the next AA answer is a
    // shot of its own and brings its distance 1.
    QTest::newRow("bad AA frame between the shot's answers") << QList<QByteArray> { near + badAA + three } << 4 << 8;
}

// Each shot's distance 1 counts once whatever else arrives: frames dropped
// before or between a shot's 0x55 and AA answers, taken in the order of the
// line, through the source into the run's statistics.
void TestReadings::distanceOneOncePerShot()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(int, shots);
    QFETCH(int, distance1Count);

    ReadingSource source;
    source.restart();
    source.commandSent(hex("5504010050"));
    RunStatistics statistics;
    QObject::connect(&source, &ReadingSource::readingMade, [&statistics](const Reading &r) { statistics.add(r); });
    QObject::connect(&source, &ReadingSource::frameDropped, [&statistics] { statistics.addDropped(); });
    AnswerDecoder decoder;
    int readings = 0;
    for (int shot = 0; shot < shots; ++shot) {
        for (int b = 0; b < blocks.size(); ++b)
            readings += source.feed(decoder, blocks.at(b), Opened.addMSecs(200 * shot + 60 * b)).size();
    }
    QCOMPARE(readings, 2 * shots);
    QCOMPARE(statistics.answers(), qint64(2 * shots));
    QCOMPARE(statistics.dropped(), qint64(shots));
    QCOMPARE(source.dropped(), shots);
    QCOMPARE(statistics.distance(0).count, qint64(distance1Count));
    QCOMPARE(statistics.distance(1).count, qint64(shots));
}

// The three times are one instant, 08:15:02.007 UTC, written with different offsets. The elapsed
// time is therefore 2.007 in each row, measured from the opening at 08:15 UTC.
void TestReadings::csvLines_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("line");

    const QDateTime winter(QDate(2026, 12, 16), QTime(9, 15, 2, 7), Qt::OffsetFromUTC, 3600);
    const QDateTime india(QDate(2026, 12, 16), QTime(13, 45, 2, 7), Qt::OffsetFromUTC, 19800);
    // An offset of minus three and a half hours shows whether the minutes follow the sign: it must
    // read -03:30.
    const QDateTime west(QDate(2026, 12, 16), QTime(4, 45, 2, 7), Qt::OffsetFromUTC, -3 * 3600 - 1800);
    QTest::newRow("ranging") << hex("5504010050") << hex("55852C0119E4") << winter
        << QByteArray("2026-12-16T09:15:02.007+01:00,2.007,ranging,85,300,,,25,0,1,1,300,55 85 2C 01 19 E4\r\n");
    // Values the AA answer lacks leave empty fields between the commas, so the columns after them
    // do not shift.
    QTest::newRow("three distances") << hex("5504010050") << hex("55852C0119E4AA012C04E207D00094") << india
        << QByteArray("2026-12-16T13:45:02.007+05:30,2.007,ranging3,01,300,1250,2000,,,0,1,,"
                      "AA 01 2C 04 E2 07 D0 00 94\r\n");
    // C1 with no echo: three empty distances, but value 0 at its place; 91 is -111 degrees.
    QTest::newRow("no echo, below zero") << hex("5504010050") << hex("55C100009105")
        << west << QByteArray("2026-12-16T04:45:02.007-03:30,2.007,ranging,C1,,,,-111,0,1,0,0,55 C1 00 00 91 05\r\n");
    QTest::newRow("shot count") << hex("550A00005F") << hex("55000700194B") << winter
        << QByteArray("2026-12-16T09:15:02.007+01:00,2.007,shot_count,00,,,,25,0,0,,7,55 00 07 00 19 4B\r\n");
}

void TestReadings::csvLines()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, stream);
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, line);

    QCOMPARE(CsvRecorder::header(), QByteArray("time,elapsed_s,kind,status,distance1_m,distance2_m,distance3_m,"
                                               "temperature_c,alarm,emission,return,value,frame\r\n"));
    ReadingSource source;
    qint64 monotonic = 0;
    source.setMonotonicClock([&monotonic] { return monotonic; });
    source.restart();
    source.commandSent(command);
    AnswerDecoder decoder;
    monotonic = 2007;
    const QVector<Reading> readings = source.feed(decoder, stream, time);
    QVERIFY(!readings.isEmpty());
    QCOMPARE(CsvRecorder::line(readings.last()), line);
    QCOMPARE(CsvRecorder::proposedFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("readings-20260102-030405.csv"));
}

void TestReadings::csvParsesBackUnderDecimalComma()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A German locale for the C library as well as for Qt, compiled into
    // the test's folder if the system has the sources (no root needed).
    const QByteArray oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    bool cLocale = false;
    if (compileLocale(QStringLiteral("de_DE"), dir.path())) {
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    if (cLocale) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        QCOMPARE(QByteArray(buffer), QByteArray("1,5")); // the locale is really in force
    } else {
        qWarning("no de_DE locale for the C library; only Qt's default locale has a decimal comma");
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    QVector<QByteArray> frames;
    const QByteArray stream = mixedStream(60, 21, &frames);
    ReadingSource source;
    qint64 monotonic = 0;
    source.setMonotonicClock([&monotonic] { return monotonic; });
    source.restart();
    source.commandSent(hex("5504010050"));
    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    const QString path = dir.filePath(CsvRecorder::proposedFileName(Opened));
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.path(), path);
    AnswerDecoder decoder;
    QVector<Reading> readings;
    for (int i = 0; i < frames.size(); ++i) {
        monotonic = 137 * i + 1;
        for (const Reading &r : source.feed(decoder, frames.at(i), Opened.addMSecs(137 * i + 1))) {
            readings << r;
            recorder.write(r);
            // Written as it comes: the line reaches the file without waiting
            // for more lines or the end of the recording.
            const auto fileEndsWithIt = [&] {
                QFile peek(path);
                return peek.open(QIODevice::ReadOnly) && peek.readAll().endsWith(CsvRecorder::line(r));
            };
            QTRY_VERIFY_WITH_TIMEOUT(fileEndsWithIt(), 5000);
        }
    }
    recorder.stop();
    QVERIFY(!recorder.isRecording());
    QCOMPARE(failed.count(), 0);
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, oldNumeric.constData());

    QProcess python;
    python.start(QStringLiteral("python3"),
                 { "-c", "import csv, json, sys\n"
                         "with open(sys.argv[1], newline='') as f:\n"
                         "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                   path });
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), readings.size() + 1);
    QCOMPARE(rows.at(0).toArray().size(), 13);
    QCOMPARE(rows.at(0).toArray().at(12).toString(), QStringLiteral("frame"));
    double lastElapsed = -1;
    for (int i = 0; i < readings.size(); ++i) {
        const Reading &r = readings.at(i);
        const QJsonArray row = rows.at(i + 1).toArray();
        QCOMPARE(row.size(), 13);
        QCOMPARE(QDateTime::fromString(row.at(0).toString(), Qt::ISODateWithMs), r.time);
        bool ok = false;
        const double elapsed = row.at(1).toString().toDouble(&ok); // C locale: '.' only
        QVERIFY2(ok, qPrintable(row.at(1).toString()));
        QVERIFY(elapsed > lastElapsed);
        lastElapsed = elapsed;
        QCOMPARE(row.at(2).toString(), Reading::kindName(r.kind));
        QCOMPARE(row.at(3).toString().toUInt(nullptr, 16), uint(r.status));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(row.at(4 + k).toString(), optionalText(r.distanceM[k]));
        QCOMPARE(row.at(7).toString(), optionalText(r.temperatureC));
        QCOMPARE(row.at(8).toString(), optionalText(r.alarm));
        QCOMPARE(row.at(9).toString(), optionalText(r.emission));
        QCOMPARE(row.at(10).toString(), optionalText(r.returnDigit));
        QCOMPARE(row.at(11).toString(), optionalText(r.value));
        QCOMPARE(QByteArray::fromHex(row.at(12).toString().toLatin1()), frames.at(i));
    }
}

void TestReadings::recordingRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("full device") << "/dev/full" << "No space left on device";
    QTest::newRow("folder that does not exist") << "%1/gone/readings.csv" << "No such file or directory";
    QTest::newRow("a folder, not a file") << "%1" << "Is a directory";
    // Opening a pipe for writing waits for a reader; the recorder must not.
    QTest::newRow("named pipe nobody reads") << "%1/pipe" << "no program is reading";
}

void TestReadings::recordingRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path.contains(QLatin1String("%1")))
        path = path.arg(dir.path());
    if (path.endsWith(QLatin1String("/pipe")))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QString error;
    QVERIFY(!recorder.start(path, &error));
    QVERIFY(!recorder.isRecording());
    QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
    // Writing to a recorder that is not recording is harmless.
    recorder.write(Reading());
    QVERIFY(!recorder.isRecording());
    QCOMPARE(failed.count(), 0);
}

void TestReadings::recordingStopsWhenFolderRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/readings.csv");
    ReadingSource source;
    AnswerDecoder decoder;
    const Reading r = source.feed(decoder, hex("5581E204192B"), Opened).value(0);

    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));
    recorder.write(r);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(CsvRecorder::header().size() + CsvRecorder::line(r).size()),
                              5000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(QDir(folder).removeRecursively());
    recorder.write(r); // the failure may come at once or from the event loop
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(path) && message.contains(QLatin1String("No such file or directory")),
             qPrintable(message));
    QVERIFY(!recorder.isRecording());
    recorder.write(r); // stopped: no second message
    QTest::qWait(300);
    QCOMPARE(failed.count(), 1);
}

void TestReadings::recordingStopsAtWriteErrorWithWholeLines()
{
    // A disk that fills up mid-run, played by a file-size limit: the write
    // that does not fit fails (EFBIG instead of ENOSPC), the recording
    // stops with a message, and the file keeps only whole lines. SIGXFSZ
    // keeps its default action (ending the process): the writer must not
    // let it through.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    const QVector<Reading> readings = mixedReadings(200, 2);

    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));

    rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 4000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (const Reading &r : readings)
        recorder.write(r);
    (void)QTest::qWaitFor([&] { return !failed.isEmpty(); }, 5000);
    ::setrlimit(RLIMIT_FSIZE, &old);

    QCOMPARE(failed.count(), 1);
    QVERIFY(!recorder.isRecording());
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(path) && message.contains(QLatin1String("too large")), qPrintable(message));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.size() <= 4000);
    const int written = wholeLinesIn(text, readings);
    QVERIFY2(written > 10 && written < readings.size(), qPrintable(QString::number(written)));
    // The line that did not fit is gone entirely: another would not fit either.
    QVERIFY(text.size() + CsvRecorder::line(readings.at(written)).size() > 4000);
}

// The writer's own failure on a device that takes nothing: the reason, and
// no line counted as waiting ever after.
void TestReadings::writerReportsAFullDevice()
{
    const int fd = ::open("/dev/full", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    BackgroundLineWriter writer(fd, 0);
    QVERIFY(writer.failure().isEmpty());
    QVERIFY(writer.append("a,b\r\n", 1 << 20));
    QTRY_COMPARE_WITH_TIMEOUT(writer.failure(), QStringLiteral("No space left on device"), 5000);
    // The queue's bound holds: past it nothing more is taken.
    QVERIFY(!writer.append(QByteArray(100, 'x'), 4));
    writer.finish(1000);
}

// A reader that stops reading while lines come at about 10 kB/s: the
// recording stops with a message naming the file and why, the caller's
// event loop never waits on the pipe, and the reader has whole lines only.
void TestReadings::recordingStopsWhenThePipeReaderStalls()
{
    const ReaderPipe pipe;
    QVERIFY(pipe.isValid());
    const QString &path = pipe.path;
    const int reader = pipe.reader;
    const QVector<Reading> readings = mixedReadings(80, 9);

    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));

    // The caller's loop: a 10 ms timer notes its largest gap.
    QElapsedTimer sinceTick;
    qint64 largestGapMs = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        largestGapMs = std::max(largestGapMs, sinceTick.restart());
    });
    // About 100 bytes every 10 ms; the reader reads for the first second.
    QByteArray received;
    int fed = 0;
    QElapsedTimer run;
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        recorder.write(readings.at(fed++ % readings.size()));
        if (run.elapsed() < 1000)
            received += drain(reader);
    });
    run.start();
    sinceTick.start();
    ticker.start();
    feeder.start();
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 15000);
    feeder.stop();
    ticker.stop();

    QVERIFY2(largestGapMs < 100, qPrintable(QString::number(largestGapMs)));
    QVERIFY(!recorder.isRecording());
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(path) && message.contains(QLatin1String("stopped reading")), qPrintable(message));
    // What the pipe still holds follows what was read, all in whole lines.
    QTest::qWait(100);
    received += drain(reader);
    const int whole = wholeLinesIn(received, readings);
    QVERIFY2(whole > 20 && whole < fed, qPrintable(QStringLiteral("%1 of %2").arg(whole).arg(fed)));
    QCOMPARE(failed.count(), 1);
}

void TestReadings::stopWhileThePipeIsFullReturnsPromptly_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stop") << false;
    QTest::newRow("destroy") << true;
}

// A pipe that takes nothing more while lines still wait: stop() and the
// destructor give up on them after a short wait instead of hanging, say
// nothing, and leave whole lines in the pipe.
void TestReadings::stopWhileThePipeIsFullReturnsPromptly()
{
    QFETCH(bool, destroy);
    const ReaderPipe pipe;
    QVERIFY(pipe.isValid());
    const QString &path = pipe.path;
    const int reader = pipe.reader;
    const QVector<Reading> readings = mixedReadings(80, 4);

    auto recorder = std::make_unique<CsvRecorder>();
    QSignalSpy failed(recorder.get(), &CsvRecorder::failed);
    QString error;
    QVERIFY2(recorder->start(path, &error), qPrintable(error));
    for (const Reading &r : readings) // some 16 kB into a 4 kB pipe
        recorder->write(r);
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    if (destroy)
        recorder.reset();
    else
        recorder->stop();
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));
    if (!destroy)
        QVERIFY(!recorder->isRecording());
    QCOMPARE(failed.count(), 0);
    // The writer let go: reading now brings only what it had put in.
    QTest::qWait(200);
    const QByteArray received = drain(reader);
    QTest::qWait(200);
    QCOMPARE(drain(reader), QByteArray());
    const int whole = wholeLinesIn(received, readings);
    QVERIFY2(whole > 0 && whole < readings.size(), qPrintable(QString::number(whole)));
}

void TestReadings::machineTextInAsciiUnderEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("Arabic (Egypt)") << QStringLiteral("ar_EG");
    QTest::newRow("Persian") << QStringLiteral("fa_IR");
    QTest::newRow("Marathi") << QStringLiteral("mr_IN");
}

// Under locales whose digits are not ASCII, the recorder's file (written by
// a copy of this test program started in that locale, see main), the
// proposed file name and corvane-cli's CSV and JSON records still carry
// ASCII times and dates.
void TestReadings::machineTextInAsciiUnderEveryLocale()
{
    QFETCH(QString, locale);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The C library's locale too, compiled into the test's folder when the
    // sources are there (no root needed); Qt takes its own from LC_ALL.
    environment.remove(QStringLiteral("LOCPATH")); // another test's folder, gone by now
    if (compileLocale(locale, dir.path()))
        environment.insert(QStringLiteral("LOCPATH"), dir.path());
    else
        qWarning("no %s locale for the C library; only Qt's follows LC_ALL", qPrintable(locale));
    environment.insert(QStringLiteral("LC_ALL"), locale + QStringLiteral(".UTF-8"));
    environment.insert(QStringLiteral("LANG"), locale + QStringLiteral(".UTF-8"));
    const auto run = [&](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        const bool ended = process.waitForFinished(60000);
        if (!ended)
            process.kill();
        process.waitForFinished();
        const QByteArray err = process.readAllStandardError();
        if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qWarning("%s: %s", qPrintable(program), err.constData());
        return ended && process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
    };
    const auto checkTime = [](const QString &time) { return AsciiTime.match(time).hasMatch(); };

    const QString csvPath = dir.filePath(QStringLiteral("record.csv"));
    const QStringList child = run(QCoreApplication::applicationFilePath(), { "--record-to", csvPath })
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(child.size(), 2);
    // The locale was in force: the system's own digits are not ASCII.
    QVERIFY2(child.at(0) != QLatin1String("0"), qPrintable(child.at(0)));
    QVERIFY2(QRegularExpression(QStringLiteral("^readings-[0-9]{8}-[0-9]{6}\\.csv$")).match(child.at(1)).hasMatch(),
             qPrintable(child.at(1)));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = csv.readAll().split('\n');
    QVERIFY(records.size() > 5);
    for (const QByteArray &record : records.mid(1)) {
        if (!record.isEmpty())
            QVERIFY2(checkTime(QString::fromUtf8(record.split(',').first())), record.constData());
    }

    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000" }));
    const QStringList csvOut = run(CORVANE_CLI_EXE, { "--port", sim.devicePath(), "--csv", "range-continuous",
                                                      "5", "--for", "1" })
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(csvOut.size() > 3);
    QVERIFY(csvOut.first().startsWith(QLatin1String("time,")));
    for (const QString &record : csvOut.mid(1))
        QVERIFY2(checkTime(record.section(QLatin1Char(','), 0, 0)), qPrintable(record));
    const QStringList jsonOut = run(CORVANE_CLI_EXE, { "--port", sim.devicePath(), "--json", "range-continuous",
                                                       "5", "--for", "1" })
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int times = 0;
    for (const QString &line : jsonOut) {
        const QJsonObject reading = QJsonDocument::fromJson(line.toUtf8()).object().value("reading").toObject();
        if (reading.isEmpty())
            continue;
        ++times;
        QVERIFY2(checkTime(reading.value("time").toString()), qPrintable(line));
    }
    QVERIFY(times > 2);
}

namespace {

// The other side of machineTextInAsciiUnderEveryLocale, in the locale the
// environment names: prints the system locale's zero digit and a proposed
// file name, and records a few readings into path.
int recordUnderSystemLocale(const QString &path)
{
    CsvRecorder recorder;
    QString error;
    if (!recorder.start(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    int i = 0;
    for (Reading r : mixedReadings(10, 3)) {
        r.time = (i % 2 ? Opened : QDateTime::currentDateTime()).addMSecs(1234567 * i);
        recorder.write(r);
        ++i;
    }
    recorder.stop();
    std::printf("%s\n%s\n", QLocale::system().toString(0).toUtf8().constData(),
                CsvRecorder::proposedFileName(QDateTime::currentDateTime()).toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--record-to") == 0)
        return recordUnderSystemLocale(QString::fromLocal8Bit(argv[2]));
    TestReadings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readings.moc"
