// The readings page in the real window against vantor-sim: its statistics
// equal those worked out here from the simulator's trace, the CSV record
// holds one row per reading with the trace's numbers, bad frames are counted
// as dropped, and a record file that cannot be written stops the recording
// with a message while the window keeps answering; the numbers shown follow
// one locale, the application's, on the axes and in the table alike.
#include "answerframes.h"
#include "mainwindow.h"
#include "opensettle.h"
#include "modalwatcher.h"
#include "namedpipe.h"
#include "ptypair.h"
#include "referencestatistics.h"
#include "simprocess.h"
#include "translation.h"
#include "widgetchild.h"

#include "cliprocess.h"
#include "startoptions.h"
#include "protocol/frames.h"
#include "readings/csvrecorder.h"
#include "readings/minmaxhistory.h"
#include "readings/readingsource.h"
#include "ui/readingspage.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLCDNumber>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QWheelEvent>
#include "ui/gapcurve.h"
#include "ui/histogrambins.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QXmlStreamReader>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_zoomer.h>
#include <qwt_plot_canvas.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_widget.h>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// One answer the simulator sent, from its trace line.
struct TracedAnswer
{
    // The bytes as the simulator logged them, turned back from hex. The record test compares them
    // with the last CSV column, and the failure test looks for them in the receive view.
    QByteArray frame;
    // Taken from the words of the trace line and not from a check byte worked out here. Corrupted
    // answers stay in the list, because expectedStatistics has to know when a shot lost its 0x55
    // answer.
    bool corrupted = false;
    // Metres, with an empty optional for no echo. A 0x55 answer can fill index 0 alone, an AA
    // answer any of the three. Empty and 0 are kept apart, because the CSV must show a missing
    // echo as a blank cell.
    std::optional<double> distance[3];
    // Whole degrees, set for 0x55 answers and left empty for AA answers, which carry no
    // temperature; the CSV row of an AA answer must then have a blank cell there.
    std::optional<int> temperature;
};

// The answers of the trace ("tx" lines of 0x55 and AA frames, noise left out).
QList<TracedAnswer> tracedAnswers(const QString &trace)
{
    // Capture 1 is the hex bytes and capture 2 the simulator's words after the bar. With the
    // multiline option ^ and $ hold at every line, so one globalMatch walks the whole trace. The
    // lazy +? ends the bytes at the two spaces before the bar.
    static const QRegularExpression line(QStringLiteral("^\\s*[0-9.]+ tx ([0-9A-F ]+?)  \\| (.*)$"),
                                         QRegularExpression::MultilineOption);
    // For "(status 85, value 1250, 30 C)" the captures are 85, 1250 and 30. The status is
    // hexadecimal, the other two are decimal, and the temperature may have a minus sign.
    static const QRegularExpression answer55(QStringLiteral("\\(status ([0-9a-f]{2}), value (\\d+), (-?\\d+) C\\)"));
    static const QRegularExpression answerAA(QStringLiteral("AA answer: echoes (\\d+), (\\d+), (\\d+) m"));
    QList<TracedAnswer> answers;
    auto it = line.globalMatch(trace);
    while (it.hasNext()) {
        const auto m = it.next();
        TracedAnswer a;
        a.frame = QByteArray::fromHex(m.captured(1).toLatin1());
        const QString meaning = m.captured(2);
        a.corrupted = meaning.contains(QStringLiteral("check byte corrupted"));
        if (a.frame.startsWith('\x55')) {
            const auto f = answer55.match(meaning);
            // A 0x55 line without these figures makes no entry at all, so it counts neither as a
            // valid answer nor as a corrupted one.
            if (!f.hasMatch())
                continue;
            // Base 16 matters: "85" becomes 0x85, whose low three bits are 5 and whose 0x40 bit is
            // clear, so the value is taken as distance 1. With 0xC5 the 0x40 bit is set and the
            // entry would keep the temperature alone.
            const int status = f.captured(1).toInt(nullptr, 16);
            a.temperature = f.captured(3).toInt();
            // A ranging answer with an echo carries distance 1.
            if ((status & 0x07) && !(status & 0x40))
                a.distance[0] = f.captured(2).toDouble();
        } else if (a.frame.startsWith('\xAA')) {
            const auto f = answerAA.match(meaning);
            if (!f.hasMatch())
                continue;
            // The trace writes 0 for an echo that was not there. Echoes 300, 0, 2000 therefore
            // fill indexes 0 and 2 and leave index 1 empty, instead of putting a distance of 0 m
            // into the expected minimum.
            for (int i = 0; i < 3; ++i) {
                if (f.captured(i + 1).toInt() != 0)
                    a.distance[i] = f.captured(i + 1).toDouble();
            }
        } else {
            // Sent bytes that begin with neither 0x55 nor 0xAA are left out here, so the length of
            // the list can be held against the page's count of answers.
            continue;
        }
        // The order of the trace is kept. expectedStatistics relies on a 0x55 answer standing
        // before the AA answer of its shot, and the record test pairs CSV rows with entries by
        // index.
        answers << a;
    }
    return answers;
}

using Summary = ReferenceFigures;

// Each shot counts once: distance 1 comes from the 0x55 answer, or from the
// AA answer when that 0x55 answer was lost to a bad check byte.
QList<Summary> expectedStatistics(const QList<TracedAnswer> &answers)
{
    // Indexes 0 to 2 are the three distances and 3 is the temperature, the same order as the rows
    // of the statistics table.
    QVector<double> values[4];
    // Carries one fact from a 0x55 answer to the AA answer after it. A shot sent as 0x55 with 300
    // m and AA with 300, 1250, 2000 adds 300 once, then 1250 and 2000 to their own lists.
    bool shotHasDistance1 = false;
    for (const TracedAnswer &a : answers) {
        if (a.corrupted) {
            // A lost 0x55 answer gave the page no distance, so the flag is cleared and the AA
            // answer that follows supplies distance 1. Without this the flag of an earlier shot
            // could suppress that value. A lost AA answer changes nothing here.
            if (a.frame.startsWith('\x55'))
                shotHasDistance1 = false;
            continue;
        }
        if (a.frame.startsWith('\x55')) {
            shotHasDistance1 = a.distance[0].has_value();
            if (a.distance[0])
                values[0] << *a.distance[0];
            // The optional can be read without a test: tracedAnswers adds a 0x55 entry only after
            // its status, value and temperature matched.
            values[3] << *a.temperature;
        } else {
            for (int i = 0; i < 3; ++i) {
                // Just the first echo can repeat what the 0x55 answer said, so it alone depends on
                // the flag. Echoes 2 and 3 come from no other answer and are taken whenever
                // present.
                if (a.distance[i] && (i > 0 || !shotHasDistance1))
                    values[i] << *a.distance[i];
            }
            // The shot ends with its AA answer. Cleared here, the flag cannot make a following AA
            // answer without a 0x55 answer of its own lose its first echo.
            shotHasDistance1 = false;
        }
    }
    return { twoPass(values[0]), twoPass(values[1]), twoPass(values[2]), twoPass(values[3]) };
}

// The module gives whole metres and whole degrees: minimum and maximum are
// shown as such, mean and standard deviation to a tenth, the standard
// deviation only from two values on.
QString cellsOf(const Summary &s)
{
    // The dashes match shownStatistics, which writes "-" for an empty cell, so a distance without
    // values compares as plain text with the row on screen.
    if (s.count == 0)
        return QStringLiteral("0 - - - -");
    // The order is count, mean, standard deviation, minimum, maximum. The values 292 and 296 give
    // "2 294.0 2.8 292 296". Both arg and QString::number write the C locale's digits, which is
    // why the tests that compare these rows need the page in that locale too.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(s.count)
        .arg(s.mean, 0, 'f', 1)
        .arg(s.count > 1 ? QString::number(s.stddev, 'f', 1) : QStringLiteral("-"))
        .arg(s.min, 0, 'f', 0)
        .arg(s.max, 0, 'f', 0);
}

// Parses a CSV file with Python's csv module: the header and the rows.
QJsonObject parsedCsv(const QString &path)
{
    // Another program's parser reads the file, so a mistake shared by the application's writer and
    // reader would still show. Opening with newline='' leaves the line ends to the csv module, and
    // strict=True makes it raise on malformed input.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 { QStringLiteral("-c"),
                   QStringLiteral("import csv, json, sys\n"
                                  "with open(sys.argv[1], newline='') as f:\n"
                                  "    rows = list(csv.reader(f, strict=True))\n"
                                  "print(json.dumps({'header': rows[0], 'rows': rows[1:]}))\n"),
                   path });
    // A failure is only printed here. The output is then empty, the parsed document gives an empty
    // object, and the caller's comparison of the header fails.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qWarning() << "python3:" << python.readAllStandardError();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

std::optional<double> cellNumber(const QJsonArray &row, int column)
{
    const QString cell = row.at(column).toString();
    if (cell.isEmpty())
        return std::nullopt;
    return cell.toDouble();
}

} // namespace

// Each test and each data row runs against a window made new in init(). Readings reach it in three
// ways: from the simulator over a port, as bytes the test itself writes to a pseudo-terminal, or
// from a recording that is replayed. The results are then read from page()->statistics() and from
// the widgets, found by object name.
class TstReadingsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabAndTexts();
    void statisticsAndRecordMatchTheTrace_data();
    void statisticsAndRecordMatchTheTrace();
    void badFramesCountedAsDropped();
    void recordFailureStopsRecording_data();
    void recordFailureStopsRecording();
    void mouseZoomAndPanStopFollowing();
    void numbersFollowTheApplicationLocale();
    void ratesOfTheCurrentRun();
    void copyPutsTheTableOnTheClipboard();
    void exportGivesThePlotAtItsSize_data();
    void exportGivesThePlotAtItsSize();
    void exportRefused_data();
    void exportRefused();
    void legendHidesAndShowsEachItem_data();
    void legendHidesAndShowsEachItem();
    void pauseFreezesWhileCountingOn();
    void followSpans_data();
    void followSpans();
    void emptyAxesThenTemperatureAbove();
    void gapsBreakTheCurve_data();
    void gapsBreakTheCurve();
    void replayShowsTheLiveRunsStatistics_data();
    void replayShowsTheLiveRunsStatistics();
    void replayRefused_data();
    void replayRefused();
    void largeReplayKeepsTheWindowAnswering();
    void replayOfNoRegularFileRefusedAtOnce_data();
    void replayOfNoRegularFileRefusedAtOnce();
    void closingDuringReplay();
    void wholeRunInView_data();
    void wholeRunInView();
    void openReadingsAtStart();
    void openRecordingOnlyWhilePortClosed();
    void histogramBins_data();
    void histogramBins();
    void histogramMatchesTheStatistics();
    void zoomedRangeRows();

private:
    // The search runs in the window that exists at the moment of the call. A pointer kept from
    // before window.reset() is dangling afterwards, so tests that make a second window have to
    // look their widgets up again.
    template <typename T>
    T *widget(const char *name) const { return child<T>(window.get(), name); }
    void openPortOn(const QString &device);
    // The page shown on a pseudo-terminal port, with readings a second apart.
    void showReadingsOn(PtyPair &pty, int readings);
    // Loads path with the open recording button's code path; true once it
    // was shown whole.
    bool replay(const QString &path);
    // 5 Hz ranging until fifteen three-target shots came, then stop; true
    // once the stop's answer was taken and the page drawn.
    bool rangeFifteenShots(const SimProcess &sim);
    // The bounds are those of the last axis update, so a test first calls refresh() or changes the
    // view and then reads them.
    QPair<double, double> shownInterval(int axis) const
    {
        const QwtScaleDiv &div = widget<QwtPlot>("readingsPlot")->axisScaleDiv(axis);
        return { div.lowerBound(), div.upperBound() };
    }
    // Works without a mouse event, so the button need not be on the tab in front; a disabled
    // button ignores it. Opening or closing the port is waited for before returning, so callers
    // can check its effect on the next line.
    void click(const char *name)
    {
        widget<QAbstractButton>(name)->click();
        if (qstrcmp(name, "openButton") == 0)
            waitForOpenToSettle(window.get());
    }
    ReadingsPage *page() const { return widget<ReadingsPage>("ReadingsPage"); }
    QString shownStatistics() const;
    QString receiveView() const { return widget<QTextEdit>("recvtextEdit")->toPlainText(); }

    // Qt keeps just the pointer given to installTranslator, so the translator is a member and
    // lives as long as the test object instead of ending with initTestCase.
    QTranslator translator;
    std::unique_ptr<ModalWatcher> boxes;
    // Declared after boxes and so destroyed before it. That is the order cleanup() also uses: a
    // dialog raised while the window goes down still finds its watcher.
    std::unique_ptr<MainWindow> window;
};

void TstReadingsPage::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    // The page shows numbers in the application's locale; the expected
    // texts here are written in C's.
    QLocale::setDefault(QLocale::c());
}

void TstReadingsPage::init()
{
    // Made before the window so that it is in place from the window's first moment. A new watcher
    // for each test also lets the tests compare the number of boxes with 0 or 1 outright.
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
}

void TstReadingsPage::cleanup()
{
    window.reset();
    boxes.reset();
    // The locale test switches the default to German. QTest calls cleanup() after a failed test as
    // well, so the expected texts of later tests, written with C digits, do not depend on how that
    // one ended.
    QLocale::setDefault(QLocale::c());
}

void TstReadingsPage::openPortOn(const QString &device)
{
    auto *ports = widget<QComboBox>("portNameBox");
    // The entry has to be added first: in a box that cannot be edited, setCurrentText picks an
    // entry that exists and otherwise leaves the choice as it was.
    ports->addItem(device);
    ports->setCurrentText(device);
    click("openButton");
    // A failed check in this helper returns from the helper alone. The calling test is marked as
    // failed but runs on, so its next checks may fail too as a consequence.
    QCOMPARE(widget<QAbstractButton>("openButton")->text(), QStringLiteral("close port"));
}

// The table's rows as "count mean stddev min max", "-" for an empty cell.
QString TstReadingsPage::shownStatistics() const
{
    auto *table = widget<QTableWidget>("statisticsTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString text = table->item(row, column)->text();
            cells << (text.isEmpty() ? QStringLiteral("-") : text);
        }
        rows << cells.join(' ');
    }
    return rows.join('\n');
}

// The third tab, in English, beside the two pages the form has (the history
// and test plan tabs come after it); the form's own tabs keep their names
// and texts.
void TstReadingsPage::tabAndTexts()
{
    auto *tabs = widget<QTabWidget>("tabWidget");
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("tab_2"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("tab_5"));
    QCOMPARE(tabs->widget(2), static_cast<QWidget *>(page()));
    QCOMPARE(tabs->tabText(2), QStringLiteral("readings"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(widget<QAbstractButton>("followButton")->text(), QStringLiteral("pause"));
    QCOMPARE(widget<QAbstractButton>("recordButton")->text(), QStringLiteral("record…"));
    QCOMPARE(widget<QAbstractButton>("clearReadingsButton")->text(), QStringLiteral("clear"));
    auto *table = widget<QTableWidget>("statisticsTable");
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("std dev"));
    QCOMPARE(table->verticalHeaderItem(3)->text(), QStringLiteral("temperature"));
    // One button serves both ways, and its text names what the next click does: it reads "follow"
    // while the page is paused and "pause" while it follows.
    widget<QAbstractButton>("followButton")->click();
    QVERIFY(!page()->isFollowing());
    QCOMPARE(widget<QAbstractButton>("followButton")->text(), QStringLiteral("follow"));
    widget<QAbstractButton>("followButton")->click();
    QVERIFY(page()->isFollowing());
}

void TstReadingsPage::statisticsAndRecordMatchTheTrace_data()
{
    // Extra arguments for the simulator, added to the scene that both rows share. The row with an
    // empty list must end without a corrupted answer, the other with at least one.
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("clean line") << QStringList();
    QTest::newRow("bad check bytes, noise, split answers")
        << QStringList{ "--corrupt-check", "7", "--noise", "3", "--split-answers" };
}

void TstReadingsPage::statisticsAndRecordMatchTheTrace()
{
    QFETCH(QStringList, faults);
    // Counted on distance 3, which no 0x55 answer carries. Thirty values there mean that at least
    // thirty AA answers arrived whole, even when others were lost to bad check bytes.
    constexpr int Shots = 30;
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, QStringList{ "--scene", "300,1250,2000", "--jitter", "5",
                                                   "--drift", "0.5", "--seed", "23" } + faults));
    openPortOn(sim.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());

    QTemporaryDir folder;
    const QString csvPath = folder.filePath(QStringLiteral("run.csv"));
    // Set before the click: the file dialog is dealt with while click() is still running, and the
    // recording is expected to be on as soon as it returns.
    boxes->fileAnswer = csvPath;
    click("recordButton");
    QCOMPARE(boxes->proposedNames.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^readings-\\d{8}-\\d{6}\\.csv$"))
                 .match(QFileInfo(boxes->proposedNames.first()).fileName())
                 .hasMatch(),
             qPrintable(boxes->proposedNames.first()));
    QVERIFY(page()->isRecording());
    QCOMPARE(widget<QAbstractButton>("recordButton")->text(), QStringLiteral("stop"));

    // Ranging starts after the recording does. Every valid answer of the trace then has its row in
    // the file, and the two can be matched index by index.
    click("Btn_Button_5"); // continuous 5 Hz, first target
    QTRY_VERIFY_WITH_TIMEOUT(page()->statistics().distance(2).count >= Shots, 60000);
    click("Btn_Button_7"); // stop
    // Everything the module sent has been taken: the stop answer included.
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("stopped, shot count")), 10000);
    // Reads the trace anew at each call. QTRY_COMPARE evaluates both of its sides on every try, so
    // the target moves along when the simulator logs one more answer during the wait.
    const auto sent = [&] {
        int valid = 0;
        for (const TracedAnswer &a : tracedAnswers(sim.trace()))
            valid += a.corrupted ? 0 : 1;
        return valid;
    };
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(sent()), 10000);
    QTest::qWait(300); // a late answer would show here as a count above the trace's
    const QList<TracedAnswer> answers = tracedAnswers(sim.trace());
    QCOMPARE(page()->statistics().answers(), qint64(sent()));

    const QList<Summary> expected = expectedStatistics(answers);
    QStringList expectedRows;
    for (const Summary &s : expected)
        expectedRows << cellsOf(s);
    // The counts change when an answer is taken, the table's cells when the page next draws. The
    // text is therefore polled and not compared once.
    QTRY_COMPARE_WITH_TIMEOUT(shownStatistics(), expectedRows.join('\n'), 5000);
    QVERIFY(expected[2].count >= Shots);
    QVERIFY(expected[0].stddev > 0); // the jitter shows
    int corrupted = 0;
    for (const TracedAnswer &a : answers)
        corrupted += a.corrupted ? 1 : 0;
    // Guards the test data itself. Without it the row with faults could pass although no check
    // byte was ever corrupted, and the count of dropped frames below would compare 0 with 0.
    QCOMPARE(faults.isEmpty(), corrupted == 0);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("droppedValue")->text(), QString::number(corrupted), 5000);
    // Two answers a shot at 5 Hz (a few less with bad check bytes).
    const double rate = widget<QLabel>("rateValue")->text().toDouble();
    QVERIFY2(rate > 6 && rate < 13, qPrintable(QString::number(rate)));

    click("recordButton");
    QVERIFY(!page()->isRecording());
    QCOMPARE(widget<QAbstractButton>("recordButton")->text(), QStringLiteral("record…"));

    const QJsonObject csv = parsedCsv(csvPath);
    QCOMPARE(csv.value("header").toArray().toVariantList(),
             (QVariantList{ "time", "elapsed_s", "kind", "status", "distance1_m", "distance2_m",
                            "distance3_m", "temperature_c", "alarm", "emission", "return", "value",
                            "frame" }));
    const QJsonArray rows = csv.value("rows").toArray();
    QList<TracedAnswer> valid;
    for (const TracedAnswer &a : answers) {
        if (!a.corrupted)
            valid << a;
    }
    QCOMPARE(rows.size(), valid.size());
    // Starting values that any first row passes: -1 lies below every elapsed time, and the empty
    // text sorts before every time stamp.
    double lastElapsed = -1;
    QString lastTime;
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonArray row = rows.at(i).toArray();
        const QString where = QStringLiteral("row %1: ").arg(i + 1);
        QCOMPARE(row.size(), 13);
        // Column 12 holds the frame in hex. Comparing it first ties the row to its trace entry, so
        // a lost or doubled row shows at the place where it happened.
        QCOMPARE(QByteArray::fromHex(row.at(12).toString().toLatin1()), valid[i].frame);
        // Columns 4 to 6 are the distances. Two empty optionals compare equal, so a missing echo
        // passes as a blank cell, while a 0 written in its place would fail.
        for (int d = 0; d < 3; ++d)
            QVERIFY2(cellNumber(row, 4 + d) == valid[i].distance[d], qPrintable(where + row.at(4 + d).toString()));
        const std::optional<double> temperature = cellNumber(row, 7);
        QVERIFY2(valid[i].temperature ? temperature == double(*valid[i].temperature) : !temperature,
                 qPrintable(where + row.at(7).toString()));
        // Times never run backwards; an AA answer may share its 0x55 answer's millisecond.
        const double elapsed = row.at(1).toString().toDouble();
        QVERIFY2(elapsed >= lastElapsed, qPrintable(where + row.at(1).toString()));
        // Compared as text, which follows the order of time as long as the stamps share their
        // width and their offset from UTC.
        QVERIFY2(row.at(0).toString() >= lastTime, qPrintable(where + row.at(0).toString()));
        lastElapsed = elapsed;
        lastTime = row.at(0).toString();
    }
    // The check of the single rows allows equal times, so a column that stood still would pass it.
    // This one asks for real progress from the first row to the last.
    QVERIFY(cellNumber(rows.last().toArray(), 1) > cellNumber(rows.first().toArray(), 1));
}

// A frame with a bad check byte and a stray byte between good answers: one
// frame dropped, no reading made from either, the next answer read whole.
void TstReadingsPage::badFramesCountedAsDropped()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    // The two good answers have 1250 and 1251 m, the bad one 999 m. Had the bad one become a
    // reading, the minimum below would be 999 and the count 3.
    const QByteArray good1 = Frames::answer55(0x85, 1250, 30);
    QByteArray bad = Frames::answer55(0x85, 999, 30);
    // XOR with a value other than zero changes the byte whatever it was, so the check byte is
    // certain to be wrong while the frame keeps its length and its first byte.
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x5A);
    const QByteArray good2 = Frames::answer55(0x85, 1251, 31);
    // Everything goes out in one write, with the stray byte directly before the second good
    // answer. The decoder has to find the start of that answer by itself, with no pause to help
    // it.
    QVERIFY(pty.write(good1 + bad + QByteArray(1, '\x13') + good2));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(2), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().dropped(), qint64(1), 10000);
    const auto d1 = page()->statistics().distance(0);
    QCOMPARE(d1.count, qint64(2));
    QCOMPARE(d1.min, 1250.0);
    QCOMPARE(d1.max, 1251.0);
    QCOMPARE(page()->statistics().temperature().max, 31.0);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("droppedValue")->text(), QStringLiteral("1"), 5000);
    // The clear button starts the run afresh.
    click("clearReadingsButton");
    QCOMPARE(page()->statistics().answers(), qint64(0));
    QCOMPARE(page()->statistics().dropped(), qint64(0));
}

void TstReadingsPage::recordFailureStopsRecording_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    // On Linux /dev/full can be opened like a file but fails each write with "No space left on
    // device", so the error comes without filling a disk.
    QTest::newRow("full device") << QStringLiteral("/dev/full") << QStringLiteral("No space left on device");
    QTest::newRow("removed folder") << QStringLiteral("gone/readings.csv")
                                    << QStringLiteral("No such file or directory");
}

void TstReadingsPage::recordFailureStopsRecording()
{
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    // The form of the path chooses the case: one beginning with a slash is used as it stands, a
    // relative one is put into the temporary folder, in a subfolder made now and removed once rows
    // are being written.
    const bool removeFolder = !where.startsWith('/');
    const QString path = removeFolder ? folder.filePath(where) : where;
    if (removeFolder)
        QVERIFY(QDir(folder.path()).mkpath(QFileInfo(path).path()));

    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "3", "--seed", "5" }));
    // The receive view has to show hex for the search at the end of this test, which looks for a
    // frame's bytes as spaced hex digits.
    widget<QAbstractButton>("checkBox_hex")->click();
    openPortOn(sim.devicePath());
    boxes->fileAnswer = path;
    boxes->takeAnswerAsIs = true;
    click("recordButton");
    click("Btn_Button_5");
    if (removeFolder) {
        // The header line is a little over 110 bytes long, so more than 200 bytes mean that rows
        // have reached the file. The folder then disappears under a running recording and not
        // before its start.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 200, 20000);
        // A file held open on Linux goes on taking writes after its name is gone, so this case is
        // a different one from the full device, where the write itself fails.
        QVERIFY(QDir(QFileInfo(path).path()).removeRecursively());
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes->count(), 1, 20000);
    QCOMPARE(boxes->titles.first(), QStringLiteral("warning"));
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);
    QVERIFY2(boxes->texts.first().contains(path) && boxes->texts.first().contains(reason),
             qPrintable(boxes->texts.first()));
    QVERIFY(!page()->isRecording());
    QCOMPARE(widget<QAbstractButton>("recordButton")->text(), QStringLiteral("record…"));

    // The window keeps answering: readings, displays and the receive view go on.
    const qint64 answersAtFailure = page()->statistics().answers();
    const int viewAtFailure = receiveView().size();
    QTRY_VERIFY_WITH_TIMEOUT(page()->statistics().answers() >= answersAtFailure + 10, 20000);
    QVERIFY(receiveView().size() > viewAtFailure);
    // An answer that came after the failure, in the view as it was sent.
    const QList<TracedAnswer> answers = tracedAnswers(sim.trace());
    QVERIFY(answers.size() > answersAtFailure + 5);
    // The simulator corrupts nothing here, so the trace's index runs in step with the page's
    // count. With 40 answers taken at the failure, entry 45 was read after it, and finding its
    // bytes shows that the view went on.
    const QString later = QString::fromLatin1(answers[int(answersAtFailure) + 5].frame.toHex(' '));
    QVERIFY2(receiveView().contains(later, Qt::CaseInsensitive), qPrintable(later));
    const int distance2 = widget<QLCDNumber>("lcddistance2")->intValue();
    QVERIFY2(qAbs(distance2 - 1250) <= 3, qPrintable(QString::number(distance2)));
    click("Btn_Button_7");
    // Still one box after at least ten more answers: the failure was reported once and not again
    // for every reading that could not be recorded.
    QCOMPARE(boxes->count(), 1);
}

// The wheel over one axis zooms that axis alone, a rubber band zooms the
// canvas, the middle button pans: each stops following the newest readings,
// and follow brings back the last 60 s.
void TstReadingsPage::mouseZoomAndPanStopFollowing()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    auto *tabs = widget<QTabWidget>("tabWidget");
    tabs->setCurrentWidget(page());
    auto *plot = widget<QwtPlot>("readingsPlot");
    QVERIFY(pty.write(Frames::answer55(0x85, 1250, 30) + Frames::answerAA(1250, 1300, 1400)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(2), 10000);
    page()->refresh();
    const auto interval = [plot](int axis) {
        const QwtScaleDiv &div = plot->axisScaleDiv(axis);
        return std::make_pair(div.lowerBound(), div.upperBound());
    };
    QCOMPARE(interval(QwtPlot::xBottom), std::make_pair(0.0, 60.0));
    const auto left = interval(QwtPlot::yLeft);
    QVERIFY2(left.first <= 1250 && left.second >= 1400, qPrintable(QString::number(left.second)));

    // One notch up over the left axis: that axis zooms in by 10 %, time stays.
    QWidget *axis = plot->axisWidget(QwtPlot::yLeft);
    const QPointF middle(axis->width() / 2.0, axis->height() / 2.0);
    // 120 is one notch of a usual wheel in Qt's angle units. The event goes straight to the axis
    // widget, so the test does not depend on where the real pointer is.
    QWheelEvent wheel(middle, QPointF(axis->mapToGlobal(middle.toPoint())), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(axis, &wheel);
    QVERIFY(!page()->isFollowing());
    QCOMPARE(widget<QAbstractButton>("followButton")->text(), QStringLiteral("follow"));
    const auto zoomedLeft = interval(QwtPlot::yLeft);
    // The width is compared, not the bounds: an axis 200 m wide has to be 180 m wide afterwards,
    // wherever the zoom was centred.
    QVERIFY(qAbs((zoomedLeft.second - zoomedLeft.first) - 0.9 * (left.second - left.first)) < 1e-6);
    QCOMPARE(interval(QwtPlot::xBottom), std::make_pair(0.0, 60.0));

    // New readings no longer move a paused view.
    QVERIFY(pty.write(Frames::answer55(0x85, 5000, 30)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(3), 10000);
    page()->refresh();
    QCOMPARE(interval(QwtPlot::yLeft), zoomedLeft);

    // Follow: autoscaled again, the new reading in view.
    widget<QAbstractButton>("followButton")->click();
    QVERIFY(page()->isFollowing());
    QVERIFY(interval(QwtPlot::yLeft).second >= 5000);

    // A rubber band over the left half of the canvas zooms time to it.
    QWidget *canvas = plot->canvas();
    // Plays a whole drag: press, four moves, release. The moves divide the way evenly, so from x =
    // 0 to 100 they come at 25, 50, 75 and 100. They name no changed button but report the held
    // one, as real moves do.
    const auto drag = [canvas](Qt::MouseButton button, QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, button, button, Qt::NoModifier);
        QApplication::sendEvent(canvas, &press);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, button, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &release);
    };
    drag(Qt::LeftButton, QPoint(5, 5), QPoint(canvas->width() / 2, canvas->height() - 5));
    QVERIFY(!page()->isFollowing());
    const auto zoomedTime = interval(QwtPlot::xBottom);
    // Half of a 60 s axis ends near 30 s; the limit of 40 leaves room for the canvas margins and
    // for rounding to pixels.
    QVERIFY2(zoomedTime.second < 40, qPrintable(QString::number(zoomedTime.second)));

    // The middle button pans: the time span keeps its width and moves.
    widget<QAbstractButton>("followButton")->click();
    QVERIFY(page()->isFollowing());
    // The drag goes a quarter of the canvas to the left, which brings later times into view: a
    // quarter of 60 s is 15 s, so the axis should start near 15. The check asks for more than 5
    // and for an unchanged width.
    drag(Qt::MiddleButton, QPoint(canvas->width() / 2, 20), QPoint(canvas->width() / 4, 20));
    QVERIFY(!page()->isFollowing());
    const auto panned = interval(QwtPlot::xBottom);
    QVERIFY2(panned.first > 5 && qAbs((panned.second - panned.first) - 60) < 1,
             qPrintable(QStringLiteral("%1 %2").arg(panned.first).arg(panned.second)));
}

// Under German, two thousand reads "2.000" on the distance axis and the
// statistics table groups and separates its digits the same way; so do the
// rate and the readout's numbers (their texts come from the same locale).
void TstReadingsPage::numbersFollowTheApplicationLocale()
{
    // The old window goes first and the new one is made after the default locale has changed, so
    // that its widgets are built under German from the start.
    window.reset();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    window.reset(new MainWindow);
    window->show();
    PtyPair pty;
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QVERIFY(pty.write(Frames::answer55(0x81, 2008, 30) + Frames::answer55(0x81, 1250, 31)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(2), 10000);
    page()->refresh();

    auto *plot = widget<QwtPlot>("readingsPlot");
    // Asks the scale for the text of a value directly, so the check holds even when the axis has
    // no tick at 2000 m or 2.5 s.
    QCOMPARE(plot->axisScaleDraw(QwtPlot::yLeft)->label(2000.0).text(), QStringLiteral("2.000"));
    QCOMPARE(plot->axisScaleDraw(QwtPlot::xBottom)->label(2.5).text(), QStringLiteral("2,5"));
    // 2008 and 1250 have the mean 1629 and lie 379 from it on either side; the standard deviation
    // of two such values is 379 times the root of 2, or 536.0. In German the dot groups the
    // thousands and the comma separates the tenths.
    QCOMPARE(shownStatistics().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("2 1.629,0 536,0 1.250 2.008"));
    QCOMPARE(shownStatistics().section(QLatin1Char('\n'), 3, 3),
             QStringLiteral("2 30,5 0,7 30 31"));
    QVERIFY2(widget<QLabel>("rateValue")->text().contains(QLatin1Char(',')),
             qPrintable(widget<QLabel>("rateValue")->text()));
    // What copy puts on the clipboard is read by programs: the C locale's
    // numbers, whatever the page shows.
    click("copyStatisticsButton");
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.value(1), QStringLiteral("Distance1\t2\t1629.0\t536.0\t1250\t2008"));
    QCOMPARE(lines.value(4), QStringLiteral("temperature\t2\t30.5\t0.7\t30\t31"));
    QVERIFY2(QRegularExpression(QStringLiteral("^answers per second\t\\d+\\.\\d$")).match(lines.value(6)).hasMatch(),
             qPrintable(lines.value(6)));
}

// Against the simulator at 5 Hz with three targets: five shots and ten
// answers a second; after a quiet spell a 1 Hz run shows its own rates.
void TstReadingsPage::ratesOfTheCurrentRun()
{
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "5", "--seed", "11" }));
    openPortOn(sim.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    const auto shownRate = [this](const char *label) { return widget<QLabel>(label)->text().toDouble(); };
    // Returns an empty text when the value is in range and otherwise a message for QVERIFY2.
    // Written as "inside or else", it reports a NaN as well, because every comparison with NaN is
    // false.
    const auto within = [](double x, double from, double to) {
        return x >= from && x <= to ? QString() : QStringLiteral("%1 not in %2..%3").arg(x).arg(from).arg(to);
    };

    click("Btn_Button_5"); // continuous 5 Hz
    QTest::qWait(10000);
    click("Btn_Button_7");
    QTRY_VERIFY_WITH_TIMEOUT(sim.trace().contains(QStringLiteral("stopped, shot count")), 10000);
    page()->refresh();
    // Ten seconds at 5 Hz are about 50 shots; 45 leaves room for the time the module needs to
    // start.
    QVERIFY(page()->statistics().shots() >= 45);
    QString wrong = within(shownRate("shotsPerSecondLabel"), 4.8, 5.2);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    wrong = within(shownRate("rateValue"), 9.6, 10.4);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    QTest::qWait(10000);
    click("Btn_Button_4"); // continuous 1 Hz
    QTRY_VERIFY_WITH_TIMEOUT(page()->statistics().shots() >= 5, 15000);
    page()->refresh();
    // This tells the current run from the session. Taken over both runs and the pause, some 55
    // shots in 25 s would give about 2.2 a second, well outside these limits.
    wrong = within(shownRate("shotsPerSecondLabel"), 0.9, 1.1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    wrong = within(shownRate("rateValue"), 1.8, 2.2);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    click("Btn_Button_7");
}

// The table as tab-separated lines with its header, as shown: one reading
// has no standard deviation, whole metres have no decimals.
void TstReadingsPage::copyPutsTheTableOnTheClipboard()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QVERIFY(pty.write(Frames::answer55(0x81, 292, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(1), 10000);
    page()->refresh();
    QCOMPARE(widget<QAbstractButton>("copyStatisticsButton")->text(), QStringLiteral("copy"));
    // With one reading the standard deviation is blank but keeps its tab, so the minimum and
    // maximum stay in their own columns when the text is pasted into a spreadsheet.
    click("copyStatisticsButton");
    // The table, then the rates and the dropped count.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("\tcount\tmean\tstd dev\tmin\tmax\n"
                            "Distance1\t1\t292.0\t\t292\t292\n"
                            "Distance2\t0\t\t\t\t\n"
                            "Distance3\t0\t\t\t\t\n"
                            "temperature\t1\t25.0\t\t25\t25\n"
                            "shots per second\t%1\n"
                            "answers per second\t%2\n"
                            "bad-check frames dropped\t0\n")
                 .arg(widget<QLabel>("shotsPerSecondLabel")->text(), widget<QLabel>("rateValue")->text()));
    // The frame repeats the good answer except for its check byte, so it must raise the dropped
    // count and leave the statistics alone.
    QVERIFY(pty.write(TestAnswers::badCheck(Frames::answer55(0x81, 292, 25))));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().dropped(), 1, 10000);
    page()->refresh();
    click("copyStatisticsButton");
    QVERIFY(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("bad-check frames dropped\t1\n")));
    // 296 m comes in both answers of this shot and may count once. Distance 1 then has 292 and
    // 296, which gives the mean 294.0 and the standard deviation 2.8; with 296 counted twice the
    // count would be 3.
    QVERIFY(pty.write(Frames::answer55(0x85, 296, 26) + Frames::answerAA(296, 1250, 2000)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(3), 10000);
    page()->refresh();
    click("copyStatisticsButton");
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.value(1), QStringLiteral("Distance1\t2\t294.0\t2.8\t292\t296"));
    QCOMPARE(lines.value(2), QStringLiteral("Distance2\t1\t1250.0\t\t1250\t1250"));
}

void TstReadingsPage::showReadingsOn(PtyPair &pty, int readings)
{
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    // One pass is one three-target shot of two answers, so the wait below asks for twice the
    // number of passes. Distance 1 climbs by 10 m a shot from 1200, and the temperature changes
    // between 25 and 26 °C.
    for (int i = 0; i < readings; ++i)
        QVERIFY(pty.write(Frames::answer55(0x85, quint16(1200 + 10 * i), quint8(25 + i % 2))
                          + Frames::answerAA(quint16(1200 + 10 * i), 1300, 1400)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(2 * readings), 10000);
    page()->refresh();
}

void TstReadingsPage::exportGivesThePlotAtItsSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("choice"); // empty: the default
    QTest::addColumn<QSize>("size");     // empty: the size shown
    QTest::newRow("PNG, the default 1600 x 900") << QStringLiteral("plot.png") << QString() << QSize(1600, 900);
    QTest::newRow("PNG, 1920 x 1080") << QStringLiteral("plot.png") << QStringLiteral("1920 × 1080") << QSize(1920, 1080);
    QTest::newRow("PNG, as shown") << QStringLiteral("plot.png") << QStringLiteral("as shown") << QSize();
    QTest::newRow("SVG, the default") << QStringLiteral("plot.svg") << QString() << QSize(1600, 900);
    QTest::newRow("SVG, as shown") << QStringLiteral("plot.svg") << QStringLiteral("as shown") << QSize();
    QTest::newRow("PDF") << QStringLiteral("plot.pdf") << QString() << QSize(1600, 900);
}

// The picture has a size of its own, whatever the page's, with the
// histogram shown too; or the size shown when chosen so.
void TstReadingsPage::exportGivesThePlotAtItsSize()
{
    QFETCH(QString, name);
    QFETCH(QString, choice);
    QFETCH(QSize, size);
    PtyPair pty;
    showReadingsOn(pty, 3);
    QCOMPARE(widget<QAbstractButton>("exportPlotButton")->text(), QStringLiteral("export…"));
    widget<QAbstractButton>("histogramButton")->click();
    auto *sizes = widget<QComboBox>("exportSizeBox");
    QCOMPARE(sizes->currentText(), QStringLiteral("1600 × 900"));
    if (!choice.isEmpty()) {
        sizes->setCurrentText(choice);
        // Shows that the entry exists: setCurrentText with a text the box does not have would
        // leave the default chosen, and the export would then be tested at the wrong size.
        QCOMPARE(sizes->currentText(), choice);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QVERIFY(page()->exportPlot(path));
    QCOMPARE(boxes->count(), 0);
    // A default QSize counts as empty and marks the rows for "as shown"; those are measured
    // against the plot widget itself, which the open histogram has made smaller.
    const QSize shown = size.isEmpty() ? widget<QwtPlot>("readingsPlot")->size() : size;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (name.endsWith("png")) {
        const QImage image = QImage::fromData(bytes, "PNG");
        QCOMPARE(image.size(), shown);
        // Something was drawn: not all of it is the white background.
        QCOMPARE(image.pixelColor(0, 0).isValid(), true);
        QVERIFY(image != QImage(shown, image.format()));
    } else if (name.endsWith("svg")) {
        QXmlStreamReader xml(bytes);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
        QCOMPARE(xml.attributes().value("viewBox").toString(),
                 QStringLiteral("0 0 %1 %2").arg(shown.width()).arg(shown.height()));
        // A stream reader meets a malformed part only when it gets there, so the document is read
        // to its end before hasError() is asked.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    } else {
        QVERIFY(bytes.startsWith("%PDF"));
        QVERIFY(bytes.size() > 1000);
    }
}

void TstReadingsPage::exportRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QStringLiteral("%1/gone/plot.png") << QStringLiteral("No such file");
    // The kernel lets nobody create files in /proc, not even root, so the refusal does not depend
    // on the user who runs the tests.
    QTest::newRow("read-only place") << QStringLiteral("/proc/plot.svg") << QString();
    QTest::newRow("unknown format") << QStringLiteral("%1/plot.bmp") << QStringLiteral("PNG, SVG or PDF");
}

// A clear message naming the file; the page stays as it was.
void TstReadingsPage::exportRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    // Puts the temporary folder in place of %1. A path without the marker comes back unchanged,
    // and Qt logs a warning about the unused argument.
    path = path.arg(folder.path());
    PtyPair pty;
    showReadingsOn(pty, 2);
    QVERIFY(!page()->exportPlot(path));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);
    QVERIFY2(boxes->texts.first().contains(path) && boxes->texts.first().contains(reason),
             qPrintable(boxes->texts.first()));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(page()->isFollowing());
    QCOMPARE(page()->statistics().answers(), qint64(4));
}

void TstReadingsPage::legendHidesAndShowsEachItem_data()
{
    QTest::addColumn<QString>("plotName");
    QTest::addColumn<QString>("title");
    for (const char *title : { "Distance1", "Distance2", "Distance3", "temperature", "no echo" })
        QTest::newRow(title) << "readingsPlot" << QString::fromUtf8(title);
    // The histogram's items share their titles with the time plot's, so these rows get a prefix
    // that keeps every row name different.
    for (const char *title : { "Distance1", "Distance3" })
        QTest::newRow(qPrintable(QStringLiteral("histogram %1").arg(title))) << "histogramPlot" << QString::fromUtf8(title);
}

void TstReadingsPage::legendHidesAndShowsEachItem()
{
    QFETCH(QString, plotName);
    QFETCH(QString, title);
    PtyPair pty;
    showReadingsOn(pty, 2);
    const bool histogram = plotName == QLatin1String("histogramPlot");
    if (histogram)
        click("histogramButton");
    auto *plot = widget<QwtPlot>(qPrintable(plotName));
    auto *legend = qobject_cast<QwtLegend *>(plot->legend());
    QVERIFY(legend);
    QwtPlotItem *item = nullptr;
    // The loop runs on after a match, so when several items have the title, the last one in the
    // plot's drawing order is tested.
    for (QwtPlotItem *candidate : plot->itemList()) {
        if (candidate->title().text() == title)
            item = candidate;
    }
    QVERIFY(item);
    // itemToInfo gives the key under which the legend keeps an item's label, so the click below
    // lands on the label that belongs to this very item.
    auto *label = qobject_cast<QwtLegendLabel *>(legend->legendWidget(plot->itemToInfo(item)));
    QVERIFY(label);
    QVERIFY(legend->isVisible() && label->isVisible() && legend->height() > 0);
    QVERIFY(item->isVisible());
    // A distance's mean mark goes and comes with its bars.
    QwtPlotItem *mean = nullptr;
    if (histogram) {
        const QwtPlotItemList bars = plot->itemList(QwtPlotItem::Rtti_PlotHistogram);
        // Each distance has three marks, the first of them its mean, in the order of the bars. For
        // Distance3, the bar at index 2, that is mark 6.
        mean = plot->itemList(QwtPlotItem::Rtti_PlotMarker).at(3 * bars.indexOf(item));
        QVERIFY(mean->isVisible());
    }
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!item->isVisible());
    QVERIFY(!mean || !mean->isVisible());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(item->isVisible());
    QVERIFY(!mean || mean->isVisible());
}

// Paused, the shown span and the points drawn stay; the statistics and the
// CSV record count on; follow brings the new readings in.
void TstReadingsPage::pauseFreezesWhileCountingOn()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir folder;
    const QString csvPath = folder.filePath(QStringLiteral("run.csv"));
    showReadingsOn(pty, 2);
    QVERIFY(page()->startRecording(csvPath));
    auto *plot = widget<QwtPlot>("readingsPlot");
    // The number of points the curve holds at this moment, or -1 when no curve has the title,
    // which fails every comparison below.
    const auto drawnTemperatures = [plot] {
        for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
            if (item->title().text() == QStringLiteral("temperature"))
                return int(static_cast<QwtPlotCurve *>(item)->dataSize());
        }
        return -1;
    };
    QCOMPARE(drawnTemperatures(), 2);
    click("followButton");
    QVERIFY(!page()->isFollowing());
    const auto time = shownInterval(QwtPlot::xBottom);
    const auto metres = shownInterval(QwtPlot::yLeft);
    // Both distance and temperature are new extremes. Were the plot still following, the axes and
    // the number of points would change at once.
    QVERIFY(pty.write(Frames::answer55(0x81, 4000, 40) + Frames::answer55(0x81, 4100, 41)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(6), 10000);
    page()->refresh();
    QCOMPARE(drawnTemperatures(), 2);
    QCOMPARE(shownInterval(QwtPlot::xBottom), time);
    QCOMPARE(shownInterval(QwtPlot::yLeft), metres);
    QCOMPARE(page()->statistics().distance(0).max, 4100.0);
    click("recordButton"); // stop: the queued lines are written
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // One header and two rows. The four answers from before the recording began are not in it, and
    // the two taken while paused are.
    QCOMPARE(csv.readAll().count("\r\n"), 1 + 2);

    click("followButton");
    QVERIFY(page()->isFollowing());
    QCOMPARE(drawnTemperatures(), 4);
    QVERIFY(shownInterval(QwtPlot::yLeft).second >= 4100);
}

void TstReadingsPage::followSpans_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("span");
    QTest::newRow("10 s") << 0 << QStringLiteral("10 s") << 10.0;
    QTest::newRow("60 s") << 1 << QStringLiteral("60 s") << 60.0;
    QTest::newRow("10 min") << 2 << QStringLiteral("10 min") << 600.0;
    // 0 stands for no fixed length; the test branches on it, because the axis then ends with the
    // last reading and not at a round figure.
    QTest::newRow("all") << 3 << QStringLiteral("all") << 0.0;
}

void TstReadingsPage::followSpans()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(double, span);
    PtyPair pty;
    showReadingsOn(pty, 1);
    // Puts more than a second between the two shots. The run is then long enough for "all" to be
    // told from an axis that covers just the first moment.
    QTest::qWait(1200);
    QVERIFY(pty.write(Frames::answer55(0x81, 1250, 25)));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(3), 10000);
    auto *box = widget<QComboBox>("followSpanBox");
    QCOMPARE(box->count(), 4);
    QCOMPARE(box->currentIndex(), 1); // 60 s unless chosen
    box->setCurrentIndex(index);
    QCOMPARE(box->currentText(), text);
    QCOMPARE(page()->followSpan(), span);
    page()->refresh();
    const auto time = shownInterval(QwtPlot::xBottom);
    if (span > 0) {
        QCOMPARE(time, qMakePair(0.0, span));
    } else {
        // All: from the first reading's second to the last one's.
        QCOMPARE(time.first, 0.0);
        QVERIFY2(time.second >= 1.2 && time.second <= 5, qPrintable(QString::number(time.second)));
    }
}

// An empty plot spans 0-2000 m and -20-60 °C; with readings, a step of a
// degree stays in the highest part of the plot, away from the marks along
// its bottom.
void TstReadingsPage::emptyAxesThenTemperatureAbove()
{
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    page()->refresh();
    QCOMPARE(shownInterval(QwtPlot::yLeft), qMakePair(0.0, 2000.0));
    QCOMPARE(shownInterval(QwtPlot::yRight), qMakePair(-20.0, 60.0));
    PtyPair pty;
    showReadingsOn(pty, 4); // 25 and 26 °C
    const auto celsius = shownInterval(QwtPlot::yRight);
    const double height = celsius.second - celsius.first;
    // 25 °C is the lowest reading. Its distance from the top of the axis, divided by the axis
    // height, must not exceed TemperatureShare; 26 °C lies higher and is then inside that share as
    // well.
    QVERIFY2(celsius.second >= 26 && (celsius.second - 25) / height <= ReadingsPage::TemperatureShare,
             qPrintable(QStringLiteral("%1 %2").arg(celsius.first).arg(celsius.second)));
    // The distances begin at 1200 m, so a lower bound of 1000 or more shows that the axis closes
    // in on the readings instead of starting at zero.
    QVERIFY(shownInterval(QwtPlot::yLeft).first >= 1000);
}

void TstReadingsPage::gapsBreakTheCurve_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<int>>("starts");
    QVector<double> steady, gap, shortGap, shots;
    for (int i = 0; i < 20; ++i) {
        steady << 0.2 * i;
        gap << 0.2 * i + (i >= 10 ? 0.5 : 0); // 0.7 s between 9 and 10
        shortGap << 0.2 * i + (i >= 10 ? 0.3 : 0); // 0.5 s: within three intervals
        // The answers of a shot are 3 ms apart, the shots 200 ms. If the 3 ms were taken as the
        // usual interval, every shot would begin a new piece. The one expected break is at index
        // 12, where the time jumps from 1.003 to 2.2 s.
        shots << 0.2 * (i / 2) + (i % 2) * 0.003 + (i >= 12 ? 1.0 : 0); // two answers a shot
    }
    QTest::newRow("steady 5 Hz") << steady << QVector<int> { 0 };
    QTest::newRow("a gap of three and a half intervals") << gap << QVector<int> { 0, 10 };
    QTest::newRow("a gap of two and a half intervals") << shortGap << QVector<int> { 0 };
    QTest::newRow("two answers a shot, then a gap") << shots << QVector<int> { 0, 12 };
    // With two points there is one interval and nothing to compare it with, so even 100 s is not a
    // gap.
    QTest::newRow("two points") << QVector<double> { 0, 100 } << QVector<int> { 0 };
}

void TstReadingsPage::gapsBreakTheCurve()
{
    QFETCH(QVector<double>, times);
    QFETCH(QVector<int>, starts);
    QVector<QPointF> points;
    for (double t : times)
        points << QPointF(t, 1250);
    QwtPointSeriesData data(points);
    // The result lists the index at which each piece begins, with the first piece at 0. The last
    // argument is the index of the last point, hence the minus one.
    QCOMPARE(GapCurve::pieceStarts(data, 0, points.size() - 1), starts);
}

bool TstReadingsPage::rangeFifteenShots(const SimProcess &sim)
{
    click("Btn_Button_5");
    if (!QTest::qWaitFor([this] { return page()->statistics().distance(2).count >= 15; }, 30000))
        return false;
    click("Btn_Button_7");
    if (!QTest::qWaitFor([&sim] { return sim.trace().contains(QStringLiteral("stopped, shot count")); }, 10000))
        return false;
    // The trace shows that the simulator has sent its stop answer, not that the window has read
    // it. The short wait covers the way through the port, and the refresh then draws what arrived.
    QTest::qWait(300);
    page()->refresh();
    return true;
}

bool TstReadingsPage::replay(const QString &path)
{
    auto *session = window->findChild<ModuleSession *>();
    // Both spies are in place before the loading begins, so neither ending can slip past. The wait
    // below accepts either one, which makes a refusal return at once instead of after the full
    // minute.
    QSignalSpy finished(session, &ModuleSession::replayFinished);
    QSignalSpy refused(session, &ModuleSession::replayRefused);
    if (!page()->openRecording(path))
        return false;
    if (!QTest::qWaitFor([&] { return finished.count() + refused.count() > 0; }, 60000))
        return false;
    page()->refresh();
    return finished.count() == 1;
}

void TstReadingsPage::replayShowsTheLiveRunsStatistics_data()
{
    QTest::addColumn<bool>("fromCli");
    QTest::newRow("recorded by the window") << false;
    QTest::newRow("printed by corvane-cli --csv") << true;
}

// A recording loaded back shows the statistics of the run it recorded.
void TstReadingsPage::replayShowsTheLiveRunsStatistics()
{
    QFETCH(bool, fromCli);
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "5", "--miss", "5", "--seed", "31" }));
    QTemporaryDir folder;
    const QString csvPath = folder.filePath(QStringLiteral("run.csv"));
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QString live;
    if (fromCli) {
        const CliResult cli = runCliProcess(CORVANE_CLI_EXE, { "--port", sim.devicePath(), "--csv",
                                                               "range-continuous", "5", "--for", "3" }, 60000);
        QCOMPARE(cli.exitCode, 0);
        QFile out(csvPath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(cli.out.toLatin1());
        // Closed before the replay, since bytes still in QFile's buffer would be missing from what
        // the page reads.
        out.close();
        // The summary's counts and means, to a thousandth.
        static const QRegularExpression figures(QStringLiteral("(distance \\d|temperature): (\\d+) values, mean (-?[0-9.]+)"));
        auto it = figures.globalMatch(cli.err);
        while (it.hasNext()) {
            const auto m = it.next();
            live += QStringLiteral("%1 %2 %3\n").arg(m.captured(1), m.captured(2), m.captured(3));
        }
        // Makes sure that the pattern found all three distances and the temperature. If the
        // wording of the summary changed, this would fail with a clear cause.
        QCOMPARE(live.count('\n'), 4);
    } else {
        openPortOn(sim.devicePath());
        QVERIFY(page()->startRecording(csvPath));
        QVERIFY(rangeFifteenShots(sim));
        // Taken while the run is still on screen; after the replay the same table has to show this
        // text again, now worked out from the file.
        live = shownStatistics();
        click("recordButton");
        click("openButton"); // closed: the page may replay
    }
    QVERIFY(replay(csvPath));
    QCOMPARE(boxes->count(), 0);
    if (fromCli) {
        QString replayed;
        const QString names[] = { "distance 1", "distance 2", "distance 3", "temperature" };
        for (int i = 0; i < 4; ++i) {
            const auto s = i < 3 ? page()->statistics().distance(i) : page()->statistics().temperature();
            // Three decimals, the same form as the command line's summary, so the two texts can be
            // compared as a whole.
            replayed += QStringLiteral("%1 %2 %3\n").arg(names[i]).arg(s.count).arg(QString::number(s.mean, 'f', 3));
        }
        QCOMPARE(replayed, live);
    } else {
        QCOMPARE(shownStatistics(), live);
    }
    // Two empty tables would also be equal; this asks for a run with real values in it.
    QVERIFY(page()->statistics().distance(0).count > 10);
    QVERIFY(page()->statistics().shotsPerSecond() > 4.5 && page()->statistics().shotsPerSecond() < 5.5);
}

void TstReadingsPage::replayRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    const QByteArray head = CsvRecorder::header();
    // The columns agree with the frame: after 55 and the status 85 come 2C 01, low byte first,
    // which is 300, and 19, which is 25 °C. A damaged copy is then wrong in the one place the test
    // changed.
    const QByteArray good = "2026-12-16T09:15:02.007+01:00,2.007,ranging,85,300,,,25,0,1,1,300,55 85 2C 01 19 E4\r\n";
    QByteArray badNumber = good;
    // The middle character is the letter O, not a zero, so the cell looks like 300 but is no
    // number.
    badNumber.replace(",300,,,", ",3O0,,,");
    QTest::newRow("empty file") << QByteArray() << 1;
    QTest::newRow("a foreign CSV") << QByteArray("a,b,c\r\n1,2,3\r\n") << 1;
    QTest::newRow("a damaged number") << head + good + badNumber + good << 3;
    // The copy is needed because replace() works in place, and good has to stay whole for the
    // other rows. Taking out ",25," leaves the row one column short.
    QTest::newRow("a column missing") << head + good + good + QByteArray(good).replace(",25,", ",") << 4;
    QTest::newRow("CR without LF") << head + good.left(good.size() - 1) + good << 2;
    // The literal is split after \xff because a hex escape takes in every hex digit that follows;
    // joined, the 0 would become part of it.
    QTest::newRow("not UTF-8") << head + good + QByteArray("2026-12-16T09:15:02.007+01:00,2.1,ranging,85,3\xff" "0,,,25,0,1,1,300,55\r\n") << 3;
    QTest::newRow("a frame that is not hex") << head + QByteArray(good).replace("2C 01", "2C 0G") << 2;
    QTest::newRow("time running backwards") << head + good + QByteArray(good).replace(",2.007,", ",1.5,") << 3;
    QTest::newRow("cut short") << head + good + good.left(40) << 3;
}

// Refused with the line that is wrong; what was shown before stays.
void TstReadingsPage::replayRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QTemporaryDir folder;
    const QString before = folder.filePath(QStringLiteral("before.csv"));
    QFile first(before);
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write(CsvRecorder::header());
    for (int i = 0; i < 3; ++i) {
        Reading r;
        r.time = QDateTime::currentDateTime();
        r.elapsedS = i;
        r.kind = Reading::Kind::Ranging;
        r.status = 0x81;
        r.distanceM[0] = 1000 + i;
        r.temperatureC = 30;
        r.frame = Frames::answer55(0x81, quint16(1000 + i), 30);
        first.write(CsvRecorder::line(r));
    }
    first.close();
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    // Loads a good recording first, so that there are readings and a filled table which the
    // refused one could have spoiled.
    QVERIFY(replay(before));
    const QString shownBefore = shownStatistics();
    QCOMPARE(page()->statistics().answers(), qint64(3));

    const QString path = folder.filePath(QStringLiteral("bad.csv"));
    QFile bad(path);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(content);
    bad.close();
    QVERIFY(!replay(path));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);
    const QString expected = QStringLiteral("%1, line %2: ").arg(path).arg(line);
    QVERIFY2(boxes->texts.first().contains(expected), qPrintable(boxes->texts.first()));
    // Rows before the bad line were well formed in several of the cases. They must not have
    // reached the page, so the count is still that of the first recording.
    QCOMPARE(page()->statistics().answers(), qint64(3));
    QCOMPARE(shownStatistics(), shownBefore);
}

// Reading i of 5 Hz ranging: distance 1 only, 30 °C.
static Reading rangingReading(int i, const QDateTime &time)
{
    Reading r;
    r.time = time;
    r.kind = Reading::Kind::Ranging;
    r.status = 0x81;
    r.temperatureC = 30;
    // Reading i lies at i times 0.2 s, so reading 5 is at 1.0 s. The replay takes its timeline
    // from this, while the time stamp may be the same for all rows.
    r.elapsedS = 0.2 * i;
    // Runs through 1000 to 1006 and starts again, so any seven readings in a row contain both
    // extremes. wholeRunInView relies on this when it expects a band from 1000 to 1006.
    r.distanceM[0] = 1000 + i % 7;
    r.frame = Frames::answer55(0x81, quint16(1000 + i % 7), 30);
    return r;
}

// A recording of rows ranging readings, 5 Hz, distance 1 only.
static bool writeRangingRecording(const QString &path, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CsvRecorder::header());
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < rows; ++i)
        file.write(CsvRecorder::line(rangingReading(i, now)));
    // The results of the single writes are not looked at; flush() passes on a failure to get the
    // buffered rest to the disk.
    return file.flush();
}

void TstReadingsPage::replayOfNoRegularFileRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a named pipe without a writer") << QStringLiteral("fifo");
    QTest::newRow("a terminal (a module's port)") << QStringLiteral("pty");
    QTest::newRow("a directory") << QStringLiteral("directory");
}

// Opening or reading any of these could wait for ever: each is refused when
// asked, with the reason, and never opened; the port then opens as always.
void TstReadingsPage::replayOfNoRegularFileRefusedAtOnce()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    std::unique_ptr<NamedPipe> fifo;
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The folder itself is the path for the directory row; the other two kinds replace it.
    QString path = folder.path();
    if (kind == QLatin1String("fifo")) {
        fifo.reset(new NamedPipe(folder.filePath(QStringLiteral("readings.csv"))));
        QVERIFY(fifo->isValid());
        path = fifo->path();
    } else if (kind == QLatin1String("pty")) {
        path = pty.devicePath();
    }
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    auto *session = window->findChild<ModuleSession *>();
    QSignalSpy opened(session, &ModuleSession::recordingOpened);
    QVERIFY(!page()->openRecording(path));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->textFormats.first(), Qt::PlainText);
    QVERIFY2(boxes->texts.first().contains(path + QStringLiteral(" is not a regular file")),
             qPrintable(boxes->texts.first()));
    // The loading runs beside the window, so an opening could be reported a little later than the
    // refusal. The wait gives such a signal time to arrive before its absence is checked.
    QTest::qWait(200);
    QCOMPARE(opened.count(), 0);
    if (fifo)
        QVERIFY(!fifo->openedForReading());
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, {}));
    openPortOn(sim.devicePath());
}

// The window closes while a long recording loads: its thread is let go, and
// what it still reads is handed to nobody.
void TstReadingsPage::closingDuringReplay()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("long.csv"));
    // Long enough that the load is still running when its first batch arrives; the check on
    // finished below proves that it was.
    QVERIFY(writeRangingRecording(path, 300000));
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    auto *session = window->findChild<ModuleSession *>();
    QSignalSpy batches(session, &ModuleSession::replayed);
    QSignalSpy finished(session, &ModuleSession::replayFinished);
    QVERIFY(page()->openRecording(path));
    QVERIFY(batches.wait(30000));
    QCOMPARE(finished.count(), 0);
    QElapsedTimer clock;
    clock.start();
    window->close();
    window.reset();
    // A generous guard: a window waiting for the load would take its whole length.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(100); // what the let-go thread posts lands nowhere
    window.reset(new MainWindow);
    window->show();
    // The same file loads whole into the new window. The exact count shows that nothing left over
    // from the first load was added to it.
    QVERIFY(replay(path));
    QCOMPARE(page()->statistics().answers(), qint64(300000));
}

void TstReadingsPage::wholeRunInView_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("a replay of 10^6 rows") << false;
    QTest::newRow("a live feed of 10^6 readings") << true;
}

// Span all shows the run from its first reading to its last, however long:
// the real points where the rings still hold them, and before that each
// curve's min/max band, with a mark saying where the one ends and the other
// begins. Zoomed into the early part, the band alone shows.
void TstReadingsPage::wholeRunInView()
{
    QFETCH(bool, live);
    constexpr int Rows = 1000000;
    // Reading 0 is at 0 s, so the last of a million is at 999999 times 0.2, or 199999.8 s.
    const double last = 0.2 * (Rows - 1);
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QTemporaryDir folder;
    if (live) {
        auto *session = window->findChild<ModuleSession *>();
        const QDateTime now = QDateTime::currentDateTime();
        // Emitting the session's signal hands readings to the page as a live run would, with no
        // port open and without the time a real run of this length would take.
        for (int i = 0; i < Rows; ++i)
            emit session->readingMade(rangingReading(i, now));
    } else {
        const QString path = folder.filePath(QStringLiteral("million.csv"));
        QVERIFY(writeRangingRecording(path, Rows));
        QVERIFY(replay(path));
        QCOMPARE(page()->statistics().answers(), qint64(Rows));
    }
    widget<QComboBox>("followSpanBox")->setCurrentIndex(3);
    page()->refresh();
    const auto time = shownInterval(QwtPlot::xBottom);
    QCOMPARE(time.first, 0.0);
    QVERIFY2(time.second >= last && time.second <= last + 1, qPrintable(QString::number(time.second, 'f', 1)));

    auto *plot = widget<QwtPlot>("readingsPlot");
    const QwtPlotItemList bands = plot->itemList(QwtPlotItem::Rtti_PlotIntervalCurve);
    QCOMPARE(bands.size(), 4);
    int withBand = 0;
    for (QwtPlotItem *item : bands) {
        const auto *band = static_cast<QwtPlotIntervalCurve *>(item);
        // The band holds a bounded number of entries however long the run gets; a million readings
        // must not give a million of them.
        QVERIFY(band->dataSize() <= size_t(MinMaxHistory::DefaultCapacity));
        if (band->dataSize() == 0)
            continue;
        ++withBand;
        QVERIFY(band->sample(0).value < 60);                       // from the start of the run
        // The expected bounds come from rangingReading: the distance runs from 1000 to 1006 and
        // the temperature stays at 30. The first entry has to cover at least seven readings for
        // its band to be complete.
        QCOMPARE(band->sample(0).interval, QwtInterval(band->title().text() == QStringLiteral("temperature") ? 30 : 1000,
                                                       band->title().text() == QStringLiteral("temperature") ? 30 : 1006));
    }
    QCOMPARE(withBand, 2); // distance 1 and the temperature
    QwtPlotMarker *held = nullptr;
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotMarker)) {
        auto *mark = static_cast<QwtPlotMarker *>(item);
        // The mark has no title to find it by, so it is known by its look, a vertical dashed line.
        if (mark->lineStyle() == QwtPlotMarker::VLine && mark->linePen().style() == Qt::DashLine)
            held = mark;
    }
    QVERIFY(held);
    // The whole run: far more points than pixels, so every curve shows as
    // its band, and the footer says so.
    QVERIFY(!held->isVisible());
    QVERIFY2(plot->footer().text().contains(QStringLiteral("(readings closer than pixels): zoom in for every reading")),
             qPrintable(plot->footer().text()));
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        QCOMPARE(static_cast<QwtPlotCurve *>(item)->dataSize(), size_t(0));
    // The distances' axis spans the distances, band and points alike.
    QVERIFY(shownInterval(QwtPlot::yLeft).second < 2000);

    // Zoomed around where the rings begin: the band before, every reading after.
    auto *zoomer = plot->canvas()->findChild<QwtPlotZoomer *>();
    QVERIFY(zoomer);
    // The rings hold the newest RingCapacity readings, and between n readings lie n - 1 intervals.
    // With a capacity of 5, for example, the oldest one held would be 0.8 s before the last.
    const double ringFrom = last - 0.2 * (ReadingsPage::RingCapacity - 1);
    // From 60 s before that border to 60 s after it. At 5 Hz these are about 600 readings, half of
    // them on either side, few enough for single points to be drawn.
    zoomer->zoom(QRectF(ringFrom - 60, 0, 120, 2000));
    plot->replot();
    QVERIFY(held->isVisible());
    QVERIFY2(qAbs(held->xValue() - ringFrom) < 0.01, qPrintable(QString::number(held->xValue(), 'f', 2)));
    static const QRegularExpression says(
        QStringLiteral("^before ([0-9.,]+) s: min/max of each ([0-9.]+) s; after: every reading$"));
    const auto footer = says.match(plot->footer().text());
    QVERIFY2(footer.hasMatch(), qPrintable(plot->footer().text()));
    // The footer shows the border with grouped thousands and one decimal. The commas are taken
    // out, and the expected time is rounded to the same tenth before comparing.
    QCOMPARE(footer.captured(1).remove(QLatin1Char(',')).toDouble(), std::round(ringFrom * 10) / 10);
    QVERIFY(footer.captured(2).toDouble() > 0);
    bool pointsDrawn = false;
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        pointsDrawn = pointsDrawn || static_cast<QwtPlotCurve *>(item)->dataSize() > 0;
    QVERIFY(pointsDrawn);

    // Zoomed into the first hour: the band alone, saying so, and no line.
    zoomer->zoom(0);
    zoomer->zoom(QRectF(0, 0, 3600, 2000));
    plot->replot();
    QVERIFY(!held->isVisible());
    QVERIFY2(plot->footer().text().startsWith(QStringLiteral("only the min/max of each ")),
             qPrintable(plot->footer().text()));
    QVERIFY(!page()->isFollowing());
}

// 200,000 rows load beside the window: its event loop never stands still
// long (a frozen window would hold it for the whole load).
void TstReadingsPage::largeReplayKeepsTheWindowAnswering()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.csv"));
    constexpr int Rows = 200000;
    QVERIFY(writeRangingRecording(path, Rows));
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        // The timer runs in the same event loop as the window, so a blocked loop delays its ticks.
        // Ticks at 10, 20 and 270 ms give a longest gap of 250. The gap has to be taken before
        // last is moved on.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(10);
    QVERIFY(replay(path));
    QCOMPARE(page()->statistics().answers(), qint64(Rows));
    QCOMPARE(page()->statistics().distance(0).count, qint64(Rows));
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
}

// A recording is a run of its own: offered only while the port is closed,
// and the button says why not otherwise.
void TstReadingsPage::openRecordingOnlyWhilePortClosed()
{
    auto *open = widget<QAbstractButton>("openRecordingButton");
    QVERIFY(open->isEnabled());
    QVERIFY(open->toolTip().isEmpty());
    PtyPair pty;
    QVERIFY(pty.isValid());
    openPortOn(pty.devicePath());
    QVERIFY(!open->isEnabled());
    QCOMPARE(open->toolTip(), QStringLiteral("close the port first"));
    // The same button closes the port again, and click() waits until that has settled, so the
    // state can be read on the next line.
    click("openButton");
    QVERIFY(open->isEnabled());
    QVERIFY(open->toolTip().isEmpty());
}

// corvane --open-readings FILE: the readings page shows the file at start.
void TstReadingsPage::openReadingsAtStart()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("start.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One shot as two rows 3 ms apart. The AA frame has its distances high byte first: 01 2C is
    // 300, 04 E2 is 1250 and 07 D0 is 2000. In the 0x55 frame the low byte comes first.
    file.write(CsvRecorder::header()
               + "2026-12-16T09:15:02.007+01:00,2.007,ranging,85,300,,,25,0,1,1,300,55 85 2C 01 19 E4\r\n"
               + "2026-12-16T09:15:02.010+01:00,2.010,ranging3,01,300,1250,2000,,,0,1,,AA 01 2C 04 E2 07 D0 00 94\r\n");
    file.close();
    const CommandLine line = parseCommandLine({ "corvane", "--open-readings", path });
    QVERIFY(line.run);
    QCOMPARE(line.options.readings, path);
    window.reset(new MainWindow);
    // An empty text means that the options were accepted. The page is already in front when this
    // returns, while the readings arrive later and are waited for.
    QVERIFY(applyStartOptions(*window, line.options).isEmpty());
    window->show();
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentWidget(), static_cast<QWidget *>(page()));
    QTRY_COMPARE_WITH_TIMEOUT(page()->statistics().answers(), qint64(2), 10000);
    QCOMPARE(page()->statistics().distance(0).count, qint64(1)); // one shot: counted once
    QCOMPARE(page()->statistics().distance(2).max, 2000.0);
}

void TstReadingsPage::histogramBins_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("width");
    QTest::newRow("whole metres") << QVector<double> { 300, 301, 301, 305, 296, 300 } << 0 << 1.0;
    QTest::newRow("tenths") << QVector<double> { 12.3, 12.5, 12.5, 13.1 } << 1 << 0.1;
    // One-metre bins over this range would be 65536 bars; at 500 m each about 132 are enough.
    QTest::newRow("whole metres over the whole range") << QVector<double> { 0, 1, 700, 65535 } << 0 << 500.0;
    QTest::newRow("one value") << QVector<double> { 1250 } << 0 << 1.0;
}

// Every value in exactly one bin of the width the data asks for.
void TstReadingsPage::histogramBins()
{
    QFETCH(QVector<double>, values);
    QFETCH(int, decimals);
    QFETCH(double, width);
    // The input the bins are made from: how often each value came, in rising order. The three
    // values 300, 301, 301 become 300 once and 301 twice.
    std::map<double, qint64> counts;
    for (double x : values)
        ++counts[x];
    const QVector<QwtIntervalSample> bins = HistogramBins::of(counts, decimals);
    double total = 0;
    for (const QwtIntervalSample &bin : bins) {
        QVERIFY(qAbs(bin.interval.width() - width) < 1e-9);
        total += bin.value;
    }
    QCOMPARE(total, double(values.size()));
    for (double x : values) {
        int holding = 0;
        // The lower bound belongs to the bin and the upper one does not. A value on the border of
        // two bins is thus in the upper one alone, and a gap or an overlap gives 0 or 2 here.
        for (const QwtIntervalSample &bin : bins)
            holding += x >= bin.interval.minValue() && x < bin.interval.maxValue() ? 1 : 0;
        QVERIFY2(holding == 1, qPrintable(QString::number(x)));
    }
}

// Against the simulator: each distance's bars add up to its count, the mean
// mark stands at the mean and the dashed ones one standard deviation away.
void TstReadingsPage::histogramMatchesTheStatistics()
{
    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--jitter", "5", "--seed", "8" }));
    openPortOn(sim.devicePath());
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QCOMPARE(widget<QAbstractButton>("histogramButton")->text(), QStringLiteral("histogram"));
    click("histogramButton");
    QVERIFY(rangeFifteenShots(sim));
    auto *histogram = widget<QwtPlot>("histogramPlot");
    QVERIFY(histogram->isVisible());
    const QwtPlotItemList bars = histogram->itemList(QwtPlotItem::Rtti_PlotHistogram);
    const QwtPlotItemList marks = histogram->itemList(QwtPlotItem::Rtti_PlotMarker);
    QCOMPARE(bars.size(), 3);
    QCOMPARE(marks.size(), 9);
    for (int i = 0; i < 3; ++i) {
        const auto s = page()->statistics().distance(i);
        const auto *series = static_cast<QwtPlotHistogram *>(bars.at(i))->data();
        double total = 0;
        for (size_t k = 0; k < series->size(); ++k)
            total += series->sample(k).value;
        QCOMPARE(qint64(total), s.count);
        // The marks come in threes in the order of the distances: mean, mean less one standard
        // deviation, mean plus one. For distance 2 they are marks 3, 4 and 5.
        QCOMPARE(static_cast<QwtPlotMarker *>(marks.at(3 * i))->xValue(), s.mean);
        QCOMPARE(static_cast<QwtPlotMarker *>(marks.at(3 * i + 1))->xValue(), s.mean - s.stddev);
        QCOMPARE(static_cast<QwtPlotMarker *>(marks.at(3 * i + 2))->xValue(), s.mean + s.stddev);
        // With no spread the three marks would stand in one place, and exchanged ones would go
        // unnoticed.
        QVERIFY(s.stddev > 0);
    }
    click("histogramButton");
    QVERIFY(!histogram->isVisible());
}

// Zoomed to a span of a replayed three-target run, the table gains a row per
// curve with the readings inside the span (distance 1 of a shot once);
// stepping back out of the zoom takes them away again.
void TstReadingsPage::zoomedRangeRows()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("zoom.csv"));
    constexpr int Shots = 60;
    // Both ends lie halfway between shots: shot 10 is at 2.0 s and shot 11 at 2.2, shot 30 at 6.0
    // and shot 31 at 6.2. Rounding in the zoom or in the file cannot move a shot across the
    // border, and exactly 20 are inside.
    constexpr double From = 2.1, To = 6.1; // shots 11 to 30, 200 ms apart
    QVector<double> inSpan[4];
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(CsvRecorder::header());
        ReadingSource source;
        source.restart();
        source.commandSent(Frames::commandFrame(0x04, 1, 0));
        AnswerDecoder decoder;
        for (int shot = 0; shot < Shots; ++shot) {
            const double t = 0.2 * shot;
            // The remainders give each curve its own pattern, so figures from the wrong curve or
            // the wrong span would not match. Shot 11 has 300, 1247 and 2002 m at 21 °C.
            const quint16 d[3] = { quint16(300 + (shot * 7) % 11), quint16(1250 - shot % 4), quint16(2000 + shot % 9) };
            const int temperature = 20 + shot % 5;
            const QByteArray frames = Frames::answer55(0x85, d[0], quint8(temperature)) + Frames::answerAA(d[0], d[1], d[2]);
            // All frames are made within an instant, so the elapsed time the source gives would
            // bunch them together. It is overwritten with the shot's place on the 200 ms grid, the
            // same for both answers of a shot.
            for (Reading r : source.feed(decoder, frames, QDateTime::currentDateTime())) {
                r.elapsedS = t;
                file.write(CsvRecorder::line(r));
            }
            if (t >= From && t <= To) {
                for (int i = 0; i < 3; ++i)
                    inSpan[i] << d[i];
                inSpan[3] << temperature;
            }
        }
    }
    widget<QTabWidget>("tabWidget")->setCurrentWidget(page());
    QVERIFY(replay(path));
    auto *table = widget<QTableWidget>("statisticsTable");
    QCOMPARE(table->rowCount(), 4);
    QStringList names;
    for (int i = 0; i < 4; ++i)
        names << table->verticalHeaderItem(i)->text();
    const int tableHeight = table->height();
    auto *zoomer = widget<QwtPlot>("readingsPlot")->canvas()->findChild<QwtPlotZoomer *>();
    QVERIFY(zoomer);
    // From corner to corner, 0 to 3000 m takes in every distance of the run, so time alone decides
    // which readings are inside.
    zoomer->zoom(QRectF(QPointF(From, 0), QPointF(To, 3000)));
    QVERIFY(!page()->isFollowing());
    // The zoomed span's rows in place of the run's: the table keeps its height.
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->height(), tableHeight);
    for (int i = 0; i < 4; ++i) {
        const ReferenceFigures want = twoPass(inSpan[i]);
        QCOMPARE(want.count, qint64(20));
        QCOMPARE(table->verticalHeaderItem(i)->text(), names[i]);
        QCOMPARE(table->verticalHeaderItem(i)->toolTip(), names[i] + " (zoomed)");
        QCOMPARE(table->item(i, 0)->text(), QString::number(want.count));
        // Mean and spread shown to a tenth (whole values, one decimal more).
        for (const auto &[column, value] : { std::make_pair(1, want.mean), std::make_pair(2, want.stddev) }) {
            const QString cell = table->item(i, column)->text();
            // A cell with one decimal can be off by 0.05 from the exact figure; the small addition
            // covers the error of the floating-point comparison itself.
            QVERIFY2(cell.contains(QRegularExpression("^\\d+\\.\\d$")) && std::fabs(cell.toDouble() - value) <= 0.05 + 1e-9,
                     qPrintable(QStringLiteral("%1: %2 against %3").arg(names[i], cell).arg(value)));
        }
        QCOMPARE(table->item(i, 3)->text(), QString::number(want.min, 'f', 0));
        QCOMPARE(table->item(i, 4)->text(), QString::number(want.max, 'f', 0));
    }
    QVERIFY(page()->statisticsText().contains(names[0] + " (zoomed)\t20\t"));
    QVERIFY(page()->findChild<QLabel *>("zoomMark")->isVisible());
    // Unzoomed, the rows count the whole run again.
    zoomer->zoom(0);
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->verticalHeaderItem(0)->text(), names[0]);
    QCOMPARE(table->item(0, 0)->text(), QString::number(Shots));
    QVERIFY(!page()->statisticsText().contains("(zoomed)"));
    QVERIFY(!page()->findChild<QLabel *>("zoomMark")->isVisible());
}

// Makes the main function with a QApplication and runs the private slots in the order they are
// declared. The moc output is included after it because a class with Q_OBJECT in a .cpp file needs
// its generated code in the same file.
QTEST_MAIN(TstReadingsPage)
#include "tst_readingspage.moc"
