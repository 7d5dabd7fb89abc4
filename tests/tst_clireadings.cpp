// corvane-cli's readings: --csv and --json against vantor-sim with jitter,
// missed shots and noise (the same readings in both, each equal to the
// simulator's trace, the run's summary equal to statistics computed here
// from the trace), and a scripted module that streams 10 kB/s of answers
// with bad check bytes and stray bytes among them (no reading lost, nothing
// shifted, the run ends on time).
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
                                + QStringLiteral(": (\\d+) values, mean (-?[\\d.]+) \\w, std dev ([\\d.]+) \\w, "
                                                 "min (-?[\\d.]+) \\w, max (-?[\\d.]+) \\w(;|$)"));
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return Figures { m.captured(1).toLongLong(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                     m.captured(4).toDouble(), m.captured(5).toDouble() };
}

bool near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

QString compareFigures(const QString &name, const Figures &got, const Figures &want, double tolerance)
{
    if (got.count == want.count && near(got.mean, want.mean, tolerance) && near(got.stddev, want.stddev, tolerance)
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
        const Figures got { s.value("count").toVariant().toLongLong(), s.value("mean").toDouble(),
                            s.value("stddev").toDouble(), s.value("min").toDouble(), s.value("max").toDouble() };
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
    // The test plays the module: after the ranging command it streams about
    // 10 kB/s of answers for the two seconds of the run (every 17th answer
    // with a bad check byte, a stray byte after every 23rd), until the stop
    // command comes, which it answers.
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    cli.start(Cli, { "--port", pty.devicePath(), "--csv", "range-continuous", "5", "--for", "2" });
    QVERIFY(cli.waitForStarted());
    const QByteArray ranging = QByteArray::fromHex("5504010050");
    const QByteArray stop = QByteArray::fromHex("550800005D");
    QByteArray fromCli = pty.read(ranging.size(), 15000);
    QCOMPARE(fromCli, ranging);

    std::mt19937 rng(9);
    std::uniform_int_distribution<int> jitter(-3, 3);
    QList<QByteArray> valid;
    int bad = 0;
    qint64 sent = 0;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    int answer = 0;
    while (!fromCli.contains(stop)) {
        QVERIFY2(clock.elapsed() < 2000 + 15000, "no stop within the run's time and a generous margin");
        while (sent < clock.elapsed() * 10) { // 10 bytes per ms
            ++answer;
            const quint16 d1 = quint16(300 + jitter(rng)), d2 = quint16(1250 + jitter(rng)), d3 = quint16(2000 + jitter(rng));
            const QByteArray shot[2] = { TestAnswers::answer55(0x85, d1, quint8(25 + answer % 3)),
                                         TestAnswers::answerAA(d1, d2, d3) };
            QByteArray bytes;
            for (const QByteArray &f : shot) {
                if (answer % 17 == 0 && &f == &shot[0]) {
                    bytes += TestAnswers::badCheck(f);
                    ++bad;
                } else {
                    bytes += f;
                    valid << f;
                }
            }
            if (answer % 23 == 0)
                bytes += char(0x13);
            QVERIFY(pty.write(bytes));
            sent += bytes.size();
        }
        fromCli += pty.read(1, 5);
        QCoreApplication::processEvents();
        out += cli.readAllStandardOutput();
    }
    const QByteArray stopAnswer = TestAnswers::answer55(0x00, quint16(answer), 25);
    QVERIFY(pty.write(stopAnswer));
    valid << stopAnswer;
    QVERIFY(cli.waitForFinished(15000));
    out += cli.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == 0, qPrintable(err));
    QVERIFY2(sent > 15000, qPrintable(QString::number(sent))); // the stream really was fast

    QString problem;
    const QList<QStringList> table = parseCsv(out, &problem);
    QVERIFY2(!table.isEmpty(), qPrintable(problem));
    QCOMPARE(table.first(), Columns);
    QCOMPARE(table.size() - 1, valid.size());
    for (int i = 0; i < valid.size(); ++i)
        QCOMPARE(table.at(i + 1).at(12), hexText(valid.at(i)));
    const QStringList errLines = err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errLines.size(), 1);
    QVERIFY2(errLines.last().startsWith(QStringLiteral("summary: %1 answers, %2 dropped").arg(valid.size()).arg(bad)),
             qPrintable(errLines.last()));
}

QTEST_GUILESS_MAIN(TestCliReadings)
#include "tst_clireadings.moc"
