// A recording that goes on across a lost port: corvane-cli --csv-file with
// --wait, whose port goes away and comes back, stops the module and ranges
// again for the rest of --for, every answer that reached the line recorded
// once, a gap row at each loss, and the file (or rotated set) read back as
// one run with the statistics the run printed; a run with a hole in its
// recording ends with exit 6 saying so. Without a recording only stop goes
// out after the reconnect. The window's recording across a port closed and
// opened again by hand reads back as one run too.
#include "cliprocess.h"
#include "mainwindow.h"
#include "modalwatcher.h"
#include "opensettle.h"
#include "recordingreplay.h"
#include "simprocess.h"
#include "translation.h"
#include "vanishingline.h"
#include "widgetchild.h"

#include "protocol/commandframes.h"
#include "readings/csvreadingparser.h"
#include "readings/csvrecorder.h"
#include "readings/runstatistics.h"
#include "session/modulesession.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// The rows of a recording (or of corvane-cli --csv's output), header left out.
struct Recorded
{
    QList<QByteArray> lines;   // every row, gap rows too, without line ends
    QVector<Reading> readings; // the rows that are readings
    QList<int> gapsAt;         // how many readings came before each gap row
    QString problem;           // the first row that is neither
};

Recorded rowsOf(const QByteArray &text)
{
    Recorded recorded;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || CsvReadingParser::isHeader(line))
            continue;
        recorded.lines << line;
        double elapsed = 0;
        if (CsvReadingParser::isGap(line, &elapsed)) {
            recorded.gapsAt << recorded.readings.size();
            continue;
        }
        Reading reading;
        QString why;
        if (!CsvReadingParser::parse(line, &reading, &why) && recorded.problem.isEmpty())
            recorded.problem = QString::fromLatin1(line) + QStringLiteral(": ") + why;
        recorded.readings << reading;
    }
    return recorded;
}

// Every file of the recording that chosen begins, one after the other.
QByteArray recordingText(const QString &chosen)
{
    QByteArray text;
    for (const QString &path : CsvRecorder::recordingSet(chosen)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

qsizetype csvRowsIn(const QByteArray &printed)
{
    return qMax(0, printed.count("\r\n") - 1); // the header
}

QByteArray framesOf(const QVector<Reading> &readings)
{
    QByteArray bytes;
    for (const Reading &r : readings)
        bytes += r.frame;
    return bytes;
}

// Where elapsed_s goes back, if anywhere, over every row (gap rows too).
QString elapsedGoingBack(const QList<QByteArray> &lines)
{
    double last = 0;
    for (const QByteArray &line : lines) {
        const double elapsed = line.split(',').value(1).toDouble();
        if (elapsed < last)
            return QString::fromLatin1(line);
        last = elapsed;
    }
    return QString();
}

} // namespace

class TestRecordingAcross : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recorderClockAcrossRestart_data();
    void recorderClockAcrossRestart();
    void cliRangingAcrossLosses_data();
    void cliRangingAcrossLosses();
    void windowRecordingAcrossReopen();

private:
    QTemporaryDir work;
    QTranslator translator;
};

void TestRecordingAcross::initTestCase()
{
    // No /dev/serial/by-id identity: a terminal behind a link is the same
    // device when the link leads to a device again.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("by-id")));
    qputenv("CORVANE_SERIAL_BY_ID", QFile::encodeName(work.filePath(QStringLiteral("by-id"))));
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
}

void TestRecordingAcross::recorderClockAcrossRestart_data()
{
    QTest::addColumn<int>("before");       // readings recorded before the restart
    QTest::addColumn<double>("firstAfter"); // elapsed_s written for a reading at 0.5 s on the new clock
    QTest::newRow("readings recorded: the recording's clock goes on") << 3 << 45.5;
    QTest::newRow("nothing recorded yet: the new clock as it is") << 0 << 0.5;
}

// Readings whose clock started again (the port opened anew) go on on the
// recording's own clock once it holds any.
void TestRecordingAcross::recorderClockAcrossRestart()
{
    QFETCH(int, before);
    QFETCH(double, firstAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));
    Reading r;
    r.time = QDateTime::currentDateTime();
    r.kind = Reading::Kind::Other;
    r.frame = QByteArray::fromHex("550000001944");
    for (int i = 0; i < before; ++i) {
        r.elapsedS = 40 + i;
        recorder.write(r);
    }
    recorder.readingsClockRestarted(43.0); // just after the last reading
    recorder.readingsClockRestarted(2.0); // closed and opened again at once
    r.elapsedS = 0.5;
    recorder.write(r);
    recorder.stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Recorded rows = rowsOf(file.readAll());
    QVERIFY2(rows.problem.isEmpty(), qPrintable(rows.problem));
    QCOMPARE(rows.readings.size(), before + 1);
    QCOMPARE(rows.readings.last().elapsedS, firstAfter);
    QCOMPARE(elapsedGoingBack(rows.lines), QString());
}

void TestRecordingAcross::cliRangingAcrossLosses_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<int>("losses");
    QTest::addColumn<bool>("lastBack"); // the port comes back after the last loss
    QTest::newRow("recording, two losses") << true << QString() << 2 << true;
    QTest::newRow("rotated recording, two losses") << true << QStringLiteral("1KB") << 2 << true;
    QTest::newRow("recording, port not back") << true << QString() << 1 << false;
    QTest::newRow("no recording, one loss") << false << QString() << 1 << true;
}

void TestRecordingAcross::cliRangingAcrossLosses()
{
    QFETCH(bool, recorded);
    QFETCH(QString, rotate);
    QFETCH(int, losses);
    QFETCH(bool, lastBack);
    // Three targets: two answers a shot, their distances varying.
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "3", "--seed", "31", "--drift", "0" }));
    QTemporaryDir dir;
    VanishingLine line(sim.devicePath(), dir.filePath(QStringLiteral("module")));
    QVERIFY(line.start());
    const QString chosen = dir.filePath(QStringLiteral("run.csv"));
    QStringList arguments { "--port", line.devicePath(), "--wait", lastBack ? "15" : "2", "--csv" };
    if (recorded)
        arguments << "--csv-file" << chosen;
    if (!rotate.isEmpty())
        arguments << "--rotate" << rotate;
    // Long enough for every loss and return on a busy machine: the run's
    // time counts its gaps in, so it ends at the same moment whatever they.
    arguments << "range-continuous" << "5" << "--for" << (losses > 1 ? "20" : "12");
    QProcess cli;
    cli.start(CORVANE_CLI_EXE, arguments);
    QVERIFY(cli.waitForStarted());

    QByteArray out, err;
    const auto read = [&] {
        out += cli.readAllStandardOutput();
        err += cli.readAllStandardError();
    };
    const auto answersDelivered = [&line] { return splitAnswerStream(line.delivered()).size(); };
    for (int loss = 1; loss <= losses; ++loss) {
        // A few shots come through, then the cable is pulled once every answer
        // that went on has been taken: none is lost in a terminal.
        const int before = answersDelivered();
        QTRY_VERIFY_WITH_TIMEOUT(answersDelivered() >= before + 6, 15000);
        line.hold();
        QTRY_VERIFY_WITH_TIMEOUT((read(), csvRowsIn(out) == answersDelivered()), 10000);
        line.pull();
        QTRY_VERIFY_WITH_TIMEOUT((read(), err.count("went away") == loss), 10000);
        QCOMPARE(cli.state(), QProcess::Running);
        if (loss == losses && !lastBack)
            break;
        QTest::qWait(700); // the module ranges on, unheard
        QVERIFY(line.plugIn());
        if (recorded && loss < losses)
            QTRY_VERIFY_WITH_TIMEOUT((read(), err.count("is back after") == loss), 15000);
    }
    QVERIFY(cli.waitForFinished(40000));
    read();
    const QString said = QString::fromLocal8Bit(err);
    QCOMPARE(cli.exitCode(), 6);

    // What the module heard: the ranging, and after each return stop, then
    // (recording) the ranging again; stop at the end.
    const QString ranging = traceFrameText(CommandFrames::continuous5Hz(1));
    const QString stop = traceFrameText(CommandFrames::stop());
    const int reconnects = recorded ? (lastBack ? losses : losses - 1) : 0;
    QStringList heard { ranging };
    for (int i = 0; i < reconnects; ++i)
        heard << stop << ranging;
    if (lastBack)
        heard << stop;
    QTRY_COMPARE_WITH_TIMEOUT(moduleReceived(sim.trace()), heard, 5000);

    // One line on standard error for each loss and each return.
    QCOMPARE(said.count("went away:"), losses);
    QCOMPARE(said.count("is back after"), reconnects);
    QCOMPARE(said.count("; ranging again for the "), reconnects);
    if (!lastBack)
        QVERIFY2(said.contains("did not come back within 2 s; the module may still be ranging"), qPrintable(said));
    if (!recorded)
        QVERIFY2(said.contains("stop was sent once it was back, and answered"), qPrintable(said));
    if (reconnects > 0) {
        QVERIFY2(said.contains(QStringLiteral("the recording %1 went on after ").arg(chosen)), qPrintable(said));
        QVERIFY2(said.contains(QRegularExpression("no readings for [0-9.]+ s in all")), qPrintable(said));
    }

    // Every answer that reached the line was printed once, in order.
    const Recorded printed = rowsOf(out);
    QVERIFY2(printed.problem.isEmpty(), qPrintable(printed.problem));
    QVERIFY(printed.readings.size() >= 6 * losses);
    QCOMPARE(framesOf(printed.readings), line.delivered());
    // The summary is the whole run's.
    QVERIFY2(said.contains(QStringLiteral("summary: %1 answers,").arg(printed.readings.size())), qPrintable(said));
    if (!recorded)
        return;

    // The recording holds the same answers, each once, a gap row at each loss.
    const QStringList set = CsvRecorder::recordingSet(chosen);
    if (!rotate.isEmpty())
        QVERIFY2(set.size() >= 3, qPrintable(set.join(' ')));
    const Recorded file = rowsOf(recordingText(chosen));
    QVERIFY2(file.problem.isEmpty(), qPrintable(file.problem));
    QCOMPARE(file.lines.size(), printed.lines.size() + losses);
    QCOMPARE(file.gapsAt.size(), losses);
    QList<QByteArray> withoutGaps = file.lines;
    for (int i = file.gapsAt.size() - 1; i >= 0; --i)
        withoutGaps.removeAt(file.gapsAt.at(i) + i);
    QCOMPARE(withoutGaps, printed.lines);
    QCOMPARE(elapsedGoingBack(file.lines), QString());
    // The gaps lie where the losses were: readings before and after each.
    for (int i = 0; i < losses; ++i) {
        QVERIFY(file.gapsAt.at(i) > (i == 0 ? 0 : file.gapsAt.at(i - 1)));
        if (lastBack || i < losses - 1)
            QVERIFY(file.gapsAt.at(i) < file.readings.size());
    }

    // Read back, from its first and its last file, the recording is one run
    // whose statistics are those the run printed.
    static const QRegularExpression distance1("distance 1: (\\d+) values, mean ([-0-9.]+) m");
    const QRegularExpressionMatch summary = distance1.match(said);
    QVERIFY2(summary.hasMatch(), qPrintable(said));
    for (const QString &given : { set.first(), set.last() }) {
        RunStatistics stats;
        qint64 rows = 0;
        QString message;
        QVERIFY2(replayRecording(given, &stats, &rows, &message), qPrintable(message));
        QCOMPARE(rows, qint64(printed.readings.size()));
        QCOMPARE(stats.answers(), qint64(printed.readings.size()));
        QCOMPARE(QString::number(stats.distance(0).count), summary.captured(1));
        QCOMPARE(QString::number(stats.distance(0).mean, 'f', 3), summary.captured(2));
    }
}

// The window's recording goes on while the port is closed and opened again:
// a gap row at the close, elapsed_s counting on, and the file opens as one
// run with every reading of both openings.
void TestRecordingAcross::windowRecordingAcrossReopen()
{
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "3", "--seed", "7", "--drift", "0" }));
    ModalWatcher boxes;
    MainWindow window;
    window.show();
    auto *session = window.findChild<ModuleSession *>();
    QVERIFY(session);
    const auto toggleOpen = [&] {
        child<QAbstractButton>(&window, "openButton")->click();
        return waitForOpenToSettle(&window);
    };
    auto *ports = child<QComboBox>(&window, "portNameBox");
    ports->addItem(sim.devicePath());
    ports->setCurrentText(sim.devicePath());
    QVERIFY(toggleOpen());
    QCOMPARE(session->state(), ModuleSession::State::Open);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.csv"));
    boxes.fileAnswer = path;
    child<QAbstractButton>(&window, "recordButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(session->isRecording(), 5000);

    qint64 answers = 0;
    for (int opening = 1; opening <= 2; ++opening) {
        if (opening == 2) {
            QVERIFY(toggleOpen()); // closed by hand, the recording going on
            QCOMPARE(session->state(), ModuleSession::State::Closed);
            QVERIFY(session->isRecording());
            QTest::qWait(500);
            QVERIFY(toggleOpen());
            QCOMPARE(session->state(), ModuleSession::State::Open);
        }
        child<QAbstractButton>(&window, "Btn_Button_5")->click(); // 5 Hz ranging
        QTRY_VERIFY_WITH_TIMEOUT(session->statistics().answers() >= 10, 15000);
        child<QAbstractButton>(&window, "Btn_Button_7")->click(); // stop
        QTRY_COMPARE_WITH_TIMEOUT(sim.trace().count("stopped, shot count"), opening, 5000);
        // Answers still under way when stop was sent have come.
        QTest::qWait(300);
        answers += session->statistics().answers();
    }
    child<QAbstractButton>(&window, "recordButton")->click();
    QVERIFY(!session->isRecording());
    QVERIFY(toggleOpen());

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const Recorded file = rowsOf(written.readAll());
    QVERIFY2(file.problem.isEmpty(), qPrintable(file.problem));
    QCOMPARE(qint64(file.readings.size()), answers);
    QCOMPARE(file.gapsAt.size(), 1); // where the port was closed
    QVERIFY(file.gapsAt.first() > 0 && file.gapsAt.first() < file.readings.size());
    QCOMPARE(elapsedGoingBack(file.lines), QString());

    // Opened by the page's own button, it is one run of every reading.
    QSignalSpy finished(session, &ModuleSession::replayFinished);
    QSignalSpy refused(session, &ModuleSession::replayRefused);
    boxes.fileAnswer = path;
    child<QAbstractButton>(&window, "openRecordingButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + refused.count() > 0, 30000);
    QVERIFY2(refused.isEmpty(), refused.isEmpty() ? "" : qPrintable(refused.first().first().toString()));
    QCOMPARE(finished.first().first().toLongLong(), answers);
    QCOMPARE(session->statistics().answers(), answers);
    QCOMPARE(boxes.count(), 0);
}

QTEST_MAIN(TestRecordingAcross)
#include "tst_recordingacross.moc"
