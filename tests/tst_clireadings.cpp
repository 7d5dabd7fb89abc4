// corvane-cli's readings: --csv and --json against vantor-sim with jitter,
// missed shots and noise (the same readings in both, each equal to the
// simulator's trace, the run's summary equal to statistics computed here
// from the trace), and a scripted module that streams 10 kB/s of answers
// with bad check bytes and stray bytes among them, or stray header bytes and
// damaged frames that hide answers, the stop answer too (no reading lost,
// nothing shifted, the dropped count exact, the run ends on time).
#include "answerframes.h"
#include "cliprocess.h"
#include "ptypair.h"
#include "referencestatistics.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

namespace {

const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

// One reading as the test expects or reads it; empty strings where a cell
// is empty.
struct Row {
    QString kind, status, d1, d2, d3, temperature, value, frame;
    bool operator==(const Row &o) const
    {
        return kind == o.kind && status == o.status && d1 == o.d1 && d2 == o.d2 && d3 == o.d3
               && temperature == o.temperature && value == o.value && frame == o.frame;
    }
    QString text() const
    {
        return QStringList { kind, status, d1, d2, d3, temperature, value, frame }.join(QLatin1Char(','));
    }
};

using Figures = ReferenceFigures;

// The answers the simulator sent, from its trace (noise lines left out).
QList<QByteArray> tracedAnswers(const QString &trace)
{
    static const QRegularExpression rx(QStringLiteral("^\\s*\\d+\\.\\d+ tx ([0-9A-F]{2}(?: [0-9A-F]{2})*)  \\| (.*)$"),
                                       QRegularExpression::MultilineOption);
    QList<QByteArray> frames;
    auto it = rx.globalMatch(trace);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(2).contains(QLatin1String("[fault]")))
            frames << QByteArray::fromHex(m.captured(1).toLatin1());
    }
    return frames;
}

int temperatureOf(quint8 t)
{
    return t <= 144 ? int(t) : int(t) - 256;
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The fields of a reading, read straight from the frame's bytes. The kind is
// only checked for answers of a ranging run, where it follows from the
// bytes; the stop's answer at the end is a shot count.
Row expectedRow(const QByteArray &f, bool last)
{
    Row r;
    r.frame = hexText(f);
    r.status = QString::fromLatin1(f.mid(1, 1).toHex().toUpper());
    if (quint8(f.at(0)) == 0xAA) {
        r.kind = QStringLiteral("ranging3");
        const int d[3] = { quint8(f.at(1)) << 8 | quint8(f.at(2)), quint8(f.at(3)) << 8 | quint8(f.at(4)),
                           quint8(f.at(5)) << 8 | quint8(f.at(6)) };
        QString *cells[3] = { &r.d1, &r.d2, &r.d3 };
        for (int i = 0; i < 3; ++i)
            *cells[i] = d[i] ? QString::number(d[i]) : QString();
        return r;
    }
    const quint8 s = quint8(f.at(1));
    const int value = quint8(f.at(2)) | quint8(f.at(3)) << 8;
    r.kind = last ? QStringLiteral("shot_count") : QStringLiteral("ranging");
    r.value = QString::number(value);
    r.temperature = QString::number(temperatureOf(quint8(f.at(4))));
    if ((s & 0x07) && !(s & 0x40))
        r.d1 = QString::number(value);
    return r;
}

QList<Row> expectedRows(const QList<QByteArray> &frames)
{
    QList<Row> rows;
    for (int i = 0; i < frames.size(); ++i)
        rows << expectedRow(frames.at(i), i == frames.size() - 1);
    return rows;
}

// Statistics of a run from its answers: each shot's distance 1 once (an AA
// answer right behind a 0x55 answer with the several-echoes bit belongs to
// that shot), distances 2 and 3 from AA answers, temperatures from 0x55
// answers. Index 3 is the temperature.
QVector<Figures> expectedFigures(const QList<QByteArray> &frames)
{
    QVector<double> values[4];
    bool shotOpen = false;
    for (const QByteArray &f : frames) {
        if (quint8(f.at(0)) == 0xAA) {
            for (int i = 0; i < 3; ++i) {
                const int d = quint8(f.at(1 + 2 * i)) << 8 | quint8(f.at(2 + 2 * i));
                if (d && !(i == 0 && shotOpen))
                    values[i] << d;
            }
            shotOpen = false;
            continue;
        }
        const quint8 s = quint8(f.at(1));
        if ((s & 0x07) && !(s & 0x40))
            values[0] << (quint8(f.at(2)) | quint8(f.at(3)) << 8);
        values[3] << temperatureOf(quint8(f.at(4)));
        shotOpen = (s & 0x07) && (s & 0x04);
    }
    QVector<Figures> figures;
    for (const QVector<double> &v : values)
        figures << twoPass(v);
    return figures;
}

// Python's csv module reads the text back (RFC 4180).
QList<QStringList> parseCsv(const QByteArray &text, QString *problem)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 { "-c", "import csv, io, json, sys\n"
                         "data = sys.stdin.buffer.read().decode('utf-8')\n"
                         "print(json.dumps(list(csv.reader(io.StringIO(data, newline=''), strict=True))))\n" });
    python.write(text);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *problem = QString::fromLocal8Bit(python.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue &c : row.toArray())
            cells << c.toString();
        rows << cells;
    }
    return rows;
}

const QStringList Columns = { "time", "elapsed_s", "kind", "status", "distance1_m", "distance2_m", "distance3_m",
                              "temperature_c", "alarm", "emission", "return", "value", "frame" };

Row rowFromCsv(const QStringList &c)
{
    return Row { c.at(2), c.at(3), c.at(4), c.at(5), c.at(6), c.at(7), c.at(11), c.at(12) };
}

QString jsonCell(const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QString();
    if (v.isString())
        return v.toString();
    return QString::number(v.toDouble(), 'g', 15);
}

Row rowFromJson(const QJsonObject &o)
{
    return Row { jsonCell(o.value("kind")), jsonCell(o.value("status")), jsonCell(o.value("distance1_m")),
                 jsonCell(o.value("distance2_m")), jsonCell(o.value("distance3_m")),
                 jsonCell(o.value("temperature_c")), jsonCell(o.value("value")), jsonCell(o.value("frame")) };
}

// "distance 1: 11 values, mean 300.273 m, std dev 1.737 m, min 298 m, max 303 m"
std::optional<Figures> figuresInWords(const QString &line, const QString &name)
{
    const QRegularExpression none(QRegularExpression::escape(name) + QStringLiteral(": no values(;|$)"));
    if (none.match(line).hasMatch())
        return Figures();
    const QRegularExpression rx(QRegularExpression::escape(name)
                                + QStringLiteral(": (\\d+) values, mean (-?[\\d.]+) \\w, std dev (?:([\\d.]+) \\w|-), "
                                                 "min (-?[\\d.]+) \\w, max (-?[\\d.]+) \\w(;|$)"));
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    // "-": undefined (fewer than two values).
    const double spread = m.captured(3).isEmpty() ? qQNaN() : m.captured(3).toDouble();
    return Figures { m.captured(1).toLongLong(), m.captured(2).toDouble(), spread, m.captured(4).toDouble(),
                     m.captured(5).toDouble() };
}

bool near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

QString compareFigures(const QString &name, const Figures &got, const Figures &want, double tolerance)
{
    // Below two values the spread must be given as undefined (NaN here).
    const bool spread = want.count < 2 ? std::isnan(got.stddev) : near(got.stddev, want.stddev, tolerance);
    if (got.count == want.count && near(got.mean, want.mean, tolerance) && spread
        && near(got.min, want.min, tolerance) && near(got.max, want.max, tolerance))
        return QString();
    return QStringLiteral("%1: got %2 %3 %4 %5 %6, expected %7 %8 %9 %10 %11")
        .arg(name).arg(got.count).arg(got.mean).arg(got.stddev).arg(got.min).arg(got.max)
        .arg(want.count).arg(want.mean).arg(want.stddev).arg(want.min).arg(want.max);
}

const QStringList FigureNames = { "distance 1", "distance 2", "distance 3", "temperature" };
const QStringList FigureKeys = { "distance1_m", "distance2_m", "distance3_m", "temperature_c" };

// Three targets with jitter, every fourth shot missed, noise before answers;
// a steady temperature keeps the random sequence the same in every run of
// the same seed.
const QStringList SimArguments = { "--scene", "300,1250,2000", "--jitter", "3", "--miss", "4", "--noise", "3",
                                   "--drift", "0", "--seed", "4242" };

// A 5 Hz ranging run of two seconds in the given output format (--csv or
// --json) against a fresh simulator; the simulator is stopped afterwards so
// that its trace is complete.
CliResult rangeTwoSeconds(SimProcess &sim, const QString &format)
{
    CliResult result;
    if (!sim.start(Sim, SimArguments))
        return result;
    result = runCliProcess(Cli, { "--port", sim.devicePath(), format, "range-continuous", "5", "--for", "2" }, 60000);
    if (sim.stop() != 0)
        result.finished = false;
    return result;
}


// What the scripted module sends for one shot: the bytes, the valid answers
// among them in order, and the frames really lost.
struct ShotBytes {
    QByteArray bytes;
    QList<QByteArray> valid;
    int lost = 0;
};

struct ModuleScript {
    double bytesPerMs = 1;   // shots are sent as fast as this allows
    QString forSeconds = "2";
    std::function<ShotBytes(int)> shot;  // shot n, from 1
    std::function<ShotBytes(int)> stop;  // after the stop command, given the shots sent
};

struct ScriptedRun {
    QList<QByteArray> valid;
    int lost = 0;
    qint64 sent = 0;
    int exitCode = -1;
    QByteArray out;
    QString err;
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// corvane-cli --csv range-continuous 5 against a module the test plays on a
// pseudo-terminal: after the ranging command, the script's shots until the
// stop command comes, then the script's answer to it.
void runScripted(const ModuleScript &script, ScriptedRun *run)
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    cli.start(Cli, { "--port", pty.devicePath(), "--csv", "range-continuous", "5", "--for", script.forSeconds });
    QVERIFY(cli.waitForStarted());
    const QByteArray ranging = hex("5504010050");
    const QByteArray stop = hex("550800005D");
    QByteArray fromCli = pty.read(ranging.size(), 15000);
    QCOMPARE(fromCli, ranging);

    QElapsedTimer clock;
    clock.start();
    int shots = 0;
    const auto send = [&](const ShotBytes &shot) {
        run->valid += shot.valid;
        run->lost += shot.lost;
        run->sent += shot.bytes.size();
        return pty.write(shot.bytes);
    };
    while (!fromCli.contains(stop)) {
        QVERIFY2(clock.elapsed() < script.forSeconds.toDouble() * 1000 + 15000,
                 "no stop within the run's time and a generous margin");
        while (run->sent < clock.elapsed() * script.bytesPerMs)
            QVERIFY(send(script.shot(++shots)));
        fromCli += pty.read(1, 5);
        QCoreApplication::processEvents();
        run->out += cli.readAllStandardOutput();
    }
    QVERIFY(send(script.stop(shots)));
    QVERIFY(cli.waitForFinished(15000));
    run->out += cli.readAllStandardOutput();
    run->err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    run->exitCode = cli.exitCode();
}

// Success, every valid answer in the CSV in order, and the summary's counts.
void checkRecorded(const ScriptedRun &run)
{
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString problem;
    const QList<QStringList> table = parseCsv(run.out, &problem);
    QVERIFY2(!table.isEmpty(), qPrintable(problem));
    QCOMPARE(table.first(), Columns);
    QStringList recorded, sent;
    for (int i = 1; i < table.size(); ++i)
        recorded << table.at(i).at(12);
    for (const QByteArray &frame : run.valid)
        sent << hexText(frame);
    QCOMPARE(recorded, sent);
    const QStringList errLines = run.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.last().startsWith(QStringLiteral("summary: %1 answers, %2 dropped").arg(run.valid.size()).arg(run.lost)),
             qPrintable(errLines.last()));
    const QVector<Figures> want = expectedFigures(run.valid);
    for (int i = 0; i < 4; ++i) {
        const std::optional<Figures> got = figuresInWords(errLines.last(), FigureNames.at(i));
        QVERIFY2(got, qPrintable(errLines.last()));
        const QString mismatch = compareFigures(FigureNames.at(i), *got, want.at(i), 0.0006);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch + "\n" + errLines.last()));
    }
}
} // namespace

class TestCliReadings : public QObject
{
    Q_OBJECT

private slots:
    void csvAndJsonAgainstSimulator();
    void singleCommandAsCsv();
    void csvRefused_data();
    void csvRefused();
    void tenKilobytesPerSecond();
    void damageDuringContinuousRanging_data();
    void damageDuringContinuousRanging();
};

void TestCliReadings::csvAndJsonAgainstSimulator()
{
    // --csv
    SimProcess csvSim;
    const CliResult csv = rangeTwoSeconds(csvSim, "--csv");
    QVERIFY2(csv.finished, qPrintable(csvSim.trace()));
    QVERIFY2(csv.exitCode == 0, qPrintable(csv.err));
    const QList<QByteArray> csvFrames = tracedAnswers(csvSim.trace());
    QVERIFY2(csvFrames.size() >= 6, qPrintable(csvSim.trace())); // a few shots even on a slow machine

    QString problem;
    const QList<QStringList> table = parseCsv(csv.out.toUtf8(), &problem);
    QVERIFY2(!table.isEmpty(), qPrintable(problem + csv.out));
    QCOMPARE(table.first(), Columns);
    QList<Row> csvRows;
    QDateTime lastTime;
    double lastElapsed = -1;
    for (int i = 1; i < table.size(); ++i) {
        const QStringList &c = table.at(i);
        QCOMPARE(c.size(), Columns.size());
        csvRows << rowFromCsv(c);
        const QDateTime time = QDateTime::fromString(c.at(0), Qt::ISODateWithMs);
        QVERIFY2(time.isValid() && c.at(0).contains(QRegularExpression("\\.\\d{3}([+-]\\d\\d:\\d\\d|Z)$")),
                 qPrintable(c.at(0)));
        QVERIFY(!lastTime.isValid() || time >= lastTime);
        lastTime = time;
        const double elapsed = c.at(1).toDouble();
        QVERIFY(elapsed >= lastElapsed);
        lastElapsed = elapsed;
    }
    QVERIFY(lastElapsed > csvRows.size() / 2 * 0.1); // shots 200 ms apart: time moves on
    const QList<Row> csvExpected = expectedRows(csvFrames);
    QCOMPARE(csvRows.size(), csvExpected.size());
    for (int i = 0; i < csvRows.size(); ++i)
        QVERIFY2(csvRows.at(i) == csvExpected.at(i),
                 qPrintable(QStringLiteral("row %1: %2, trace %3").arg(i).arg(csvRows.at(i).text(), csvExpected.at(i).text())));
    QVERIFY2(csvRows.last().kind == "shot_count" && csvRows.at(0).kind == "ranging", qPrintable(csv.out));
    // The faults really were in the stream: stray bytes before answers, and
    // (every fourth shot) a ranging answer without a distance.
    QVERIFY(csvSim.trace().contains(QLatin1String("noise [fault]")));
    int shots = 0, missed = 0;
    for (const Row &row : qAsConst(csvRows)) {
        shots += row.kind == "ranging" ? 1 : 0;
        missed += row.kind == "ranging" && row.d1.isEmpty() ? 1 : 0;
    }
    QVERIFY2(missed == shots / 4, qPrintable(csv.out));

    // The summary: the last line on standard error, nothing else there.
    const QStringList errLines = csv.errLines();
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.last().startsWith("summary: " + QString::number(csvRows.size()) + " answers, 0 dropped"),
             qPrintable(errLines.last()));
    const QVector<Figures> csvWant = expectedFigures(csvFrames);
    QVERIFY(csvWant.at(0).count > 0 && csvWant.at(2).count > 0);
    for (int i = 0; i < 4; ++i) {
        const std::optional<Figures> got = figuresInWords(errLines.last(), FigureNames.at(i));
        QVERIFY2(got, qPrintable(errLines.last()));
        const QString mismatch = compareFigures(FigureNames.at(i), *got, csvWant.at(i), 0.0006);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // --json, on a simulator started the same way
    SimProcess jsonSim;
    const CliResult json = rangeTwoSeconds(jsonSim, "--json");
    QVERIFY2(json.finished, qPrintable(jsonSim.trace()));
    QVERIFY2(json.exitCode == 0, qPrintable(json.err));
    QCOMPARE(json.err, QString());
    const QList<QByteArray> jsonFrames = tracedAnswers(jsonSim.trace());
    QList<Row> jsonRows;
    QJsonObject summary;
    int summaries = 0;
    for (const QString &line : json.outLines()) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!o.isEmpty(), qPrintable(line));
        if (o.value("type") == "summary") {
            summary = o;
            ++summaries;
        } else if (o.contains("reading")) {
            QCOMPARE(o.value("bytes"), o.value("reading").toObject().value("frame"));
            QStringList columns = Columns;
            columns.sort();
            QCOMPARE(o.value("reading").toObject().keys(), columns);
            jsonRows << rowFromJson(o.value("reading").toObject());
        }
    }
    QCOMPARE(summaries, 1);
    const QList<Row> jsonExpected = expectedRows(jsonFrames);
    QCOMPARE(jsonRows.size(), jsonExpected.size());
    for (int i = 0; i < jsonRows.size(); ++i)
        QVERIFY2(jsonRows.at(i) == jsonExpected.at(i),
                 qPrintable(QStringLiteral("reading %1: %2, trace %3").arg(i).arg(jsonRows.at(i).text(), jsonExpected.at(i).text())));
    QCOMPARE(summary.value("answers").toInt(), jsonRows.size());
    QCOMPARE(summary.value("dropped").toInt(), 0);
    const QVector<Figures> jsonWant = expectedFigures(jsonFrames);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject s = summary.value(FigureKeys.at(i)).toObject();
        const double spread = s.value("stddev").isNull() ? qQNaN() : s.value("stddev").toDouble();
        const Figures got { s.value("count").toVariant().toLongLong(), s.value("mean").toDouble(), spread,
                            s.value("min").toDouble(), s.value("max").toDouble() };
        const QString mismatch = compareFigures(FigureKeys.at(i), got, jsonWant.at(i), 1e-9);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // The same readings in both: the same seed gives the same shots, up to
    // the last ranging answer the shorter run holds.
    const int common = std::min(csvRows.size(), jsonRows.size()) - 1;
    QVERIFY(common >= 5);
    for (int i = 0; i < common; ++i) {
        if (csvRows.at(i).kind == "shot_count" || jsonRows.at(i).kind == "shot_count")
            break;
        QVERIFY2(csvRows.at(i) == jsonRows.at(i),
                 qPrintable(QStringLiteral("%1: csv %2, json %3").arg(i).arg(csvRows.at(i).text(), jsonRows.at(i).text())));
    }
}

void TestCliReadings::singleCommandAsCsv()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, { "--scene", "300,1250,2000", "--drift", "0", "--temperature", "-20" }));
    const CliResult result = runCliProcess(Cli, { "--port", sim.devicePath(), "--csv", "range" });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString()); // no summary for a single command
    const QStringList lines = result.out.split("\r\n");
    QCOMPARE(lines.size(), 4); // header, two records, and the empty rest after the last line end
    QCOMPARE(lines.at(0), Columns.join(','));
    QVERIFY2(lines.at(1).contains(QRegularExpression(",0\\.\\d{3},ranging,85,300,,,-20,0,1,1,300,55 85 2C 01 EC 11$")),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).endsWith(",ranging3,01,300,1250,2000,,,0,1,,AA 01 2C 04 E2 07 D0 00 94"), qPrintable(lines.at(2)));
    QCOMPARE(lines.at(3), QString());
}

void TestCliReadings::csvRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("with --json") << QStringList { "--csv", "--json", "range" } << "--json and --csv cannot be used together";
    QTest::newRow("with upgrade") << QStringList { "--csv", "upgrade", "%1" } << "--csv applies to the module's answers";
}

void TestCliReadings::csvRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile firmware(dir.filePath("fw.bin"));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write("firmware");
    firmware.close();
    arguments.replaceInStrings("%1", firmware.fileName());
    PtyPair pty;
    QVERIFY(pty.isValid());
    const CliResult result = runCliProcess(Cli, QStringList { "--port", pty.devicePath() } + arguments);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(pty.read(1, 200), QByteArray()); // nothing was sent
}

void TestCliReadings::tenKilobytesPerSecond()
{
    // About 10 kB/s of answers for the two seconds of the run: every 17th
    // shot's 0x55 answer with a bad check byte, a stray byte after every 23rd.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> jitter(-3, 3);
    ModuleScript script;
    script.bytesPerMs = 10;
    script.shot = [&](int n) {
        const quint16 d1 = quint16(300 + jitter(rng)), d2 = quint16(1250 + jitter(rng)), d3 = quint16(2000 + jitter(rng));
        const QByteArray near = TestAnswers::answer55(0x85, d1, quint8(25 + n % 3));
        const QByteArray three = TestAnswers::answerAA(d1, d2, d3);
        ShotBytes shot;
        if (n % 17 == 0) {
            shot.bytes = TestAnswers::badCheck(near) + three;
            shot.valid << three;
            shot.lost = 1;
        } else {
            shot.bytes = near + three;
            shot.valid << near << three;
        }
        if (n % 23 == 0)
            shot.bytes += char(0x13);
        return shot;
    };
    script.stop = [](int shots) {
        ShotBytes answer;
        answer.bytes = TestAnswers::answer55(0x00, quint16(shots), 25);
        answer.valid << answer.bytes;
        return answer;
    };
    ScriptedRun run;
    runScripted(script, &run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(run.sent > 15000, qPrintable(QString::number(run.sent))); // the stream really was fast
    checkRecorded(run);
}

void TestCliReadings::damageDuringContinuousRanging_data()
{
    QTest::addColumn<QByteArray>("stray");    // bytes before every strayEvery-th shot
    QTest::addColumn<int>("strayEvery");
    QTest::addColumn<int>("lostPerStray");    // frames that stray bytes really cost
    QTest::addColumn<int>("corruptEvery");    // a shot whose 0x55 answer has a bad check
    QTest::addColumn<QByteArray>("beforeStop"); // bytes before the stop answer
    QTest::addColumn<bool>("shotBeforeStop"); // one more shot right before the stop answer
    QTest::addColumn<int>("thirdEchoShots");  // shots with a third echo, from the first; 0: every shot

    const QByteArray none;
    QTest::newRow("stray 0xAA before every third shot") << hex("AA") << 3 << 0 << 0 << none << false << 0;
    QTest::newRow("stray 0xDD before every third shot") << hex("DD") << 3 << 0 << 0 << none << false << 0;
    QTest::newRow("stray 0x55 before every third shot") << hex("55") << 3 << 0 << 0 << none << false << 0;
    QTest::newRow("stray 0x76 before every third shot") << hex("76") << 3 << 0 << 0 << none << false << 0;
    QTest::newRow("AA 55 before every fourth shot") << hex("AA55") << 4 << 0 << 0 << none << false << 0;
    // AA 55 FF seems to start a long frame of 259 bytes; the 0x55 frame
    // inside it (55 FF and garbage) is the one frame lost each time.
    QTest::newRow("AA 55 FF and garbage before every fifth shot")
        << hex("AA55FF0102030405060708090A0B0C0D0E0F10") << 5 << 1 << 0 << none << false << 0;
    QTest::newRow("a corrupted 0x55 answer every fifth shot") << none << 0 << 0 << 5 << none << false << 0;
    QTest::newRow("the stop answer behind a stray 0xAA") << none << 0 << 0 << 0 << hex("AA") << false << 0;
    // Only the quiet line ends the long frame the stray byte seemed to start.
    QTest::newRow("a stray 0xAA, a shot and the stop answer, then quiet") << none << 0 << 0 << 0 << hex("AA") << true << 0;
    // One value of distance 3: its standard deviation is undefined, not 0.
    QTest::newRow("a third echo in the first shot only") << none << 0 << 0 << 0 << none << false << 1;
}

// A scripted module whose stream holds stray header bytes or damaged frames
// during corvane-cli's continuous ranging: every valid answer recorded in
// the CSV, in order, the dropped count exact, and the stop answer ends the
// run however it is hidden.
void TestCliReadings::damageDuringContinuousRanging()
{
    QFETCH(QByteArray, stray);
    QFETCH(int, strayEvery);
    QFETCH(int, lostPerStray);
    QFETCH(int, corruptEvery);
    QFETCH(QByteArray, beforeStop);
    QFETCH(bool, shotBeforeStop);
    QFETCH(int, thirdEchoShots);

    const auto shotOf = [&](int n) {
        const QByteArray near = TestAnswers::answer55(0x85, quint16(290 + n % 20), 25);
        const quint16 third = thirdEchoShots == 0 || n <= thirdEchoShots ? 2000 : 0;
        const QByteArray three = TestAnswers::answerAA(quint16(290 + n % 20), 1250, third);
        ShotBytes shot;
        if (strayEvery && n % strayEvery == 0) {
            shot.bytes = stray;
            shot.lost = lostPerStray;
        }
        if (corruptEvery && n % corruptEvery == 0) {
            shot.bytes += TestAnswers::badCheck(near) + three;
            shot.valid << three;
            ++shot.lost;
        } else {
            shot.bytes += near + three;
            shot.valid << near << three;
        }
        return shot;
    };
    ModuleScript script;
    script.bytesPerMs = 0.4; // a shot every 40 ms
    script.forSeconds = "1";
    script.shot = shotOf;
    script.stop = [&](int shots) {
        ShotBytes last = shotBeforeStop ? shotOf(shots + 1) : ShotBytes();
        const QByteArray answer = TestAnswers::answer55(0x00, quint16(shots + 1), 25);
        last.bytes = beforeStop + last.bytes + answer;
        last.valid << answer;
        return last;
    };
    ScriptedRun run;
    runScripted(script, &run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(run.valid.size() > 20);
    checkRecorded(run);
}

QTEST_GUILESS_MAIN(TestCliReadings)
#include "tst_clireadings.moc"
