// Test plans as a technician writes them: the example plan read into its
// steps, limits and statistics, and every kind of mistake refused with the
// file, line and column and what is wrong, before anything could be sent.
#include "plan/planreader.h"
#include "plan/stepjudge.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Three steps that between them use a bare number, a pair, statistics, a prompt and a run with a
// duration. The YAML comments are part of the text, so the reader has to skip them.
// readsTheExample pins the values read from here, so an edit here needs the matching edit there.
const QByteArray ExamplePlan =
    "plan: Vantor final test          # required\n"
    "on_fail: stop                    # stop (default) or continue\n"
    "steps:                           # required, run in order\n"
    "  - name: self check             # required, unique in the plan\n"
    "    command: selfcheck           # a corvane-cli command with its arguments\n"
    "    expect:\n"
    "      alarm: 0\n"
    "  - name: ranging on the 300 m board\n"
    "    prompt: Aim at the 300 m target board, then confirm   # optional\n"
    "    command: range-continuous 5\n"
    "    for: 10                      # seconds; range-continuous and designate\n"
    "    expect:\n"
    "      distance1_m: {mean: [299.5, 300.5], stddev: {at_most: 0.5}, count: {at_least: 45}}\n"
    "      temperature_c: [-20, 60]   # every reading within\n"
    "  - name: code 9 period\n"
    "    command: code-read 9\n"
    "    expect:\n"
    "      value: 5200\n";

// A plan of one step around the lines given (indented as a step's keys).
QByteArray oneStep(const QByteArray &stepLines)
{
    return "plan: p\nsteps:\n  - name: a\n" + stepLines;
}

// Fills the first distance and the temperature. With sameShot the reading becomes a further answer
// of the shot before it, which the statistics must not count again.
Reading ranging(double distance, int temperature, bool sameShot = false)
{
    Reading r;
    r.kind = sameShot ? Reading::Kind::Ranging3 : Reading::Kind::Ranging;
    r.distanceM[0] = distance;
    r.temperatureC = temperature;
    r.sameShot = sameShot;
    return r;
}

} // namespace

// Qt Test pairs slots by name: refusesMistakes_data fills a table, and refusesMistakes then runs
// once for each row of it. A renamed test needs its _data slot renamed too.
class PlanReaderTest : public QObject
{
    Q_OBJECT
private slots:
    void readsTheExample();
    void refusesMistakes_data();
    void refusesMistakes();
    void refusesHugeFiles();
    void judgesLimitsAndStatistics_data();
    void judgesLimitsAndStatistics();
};

void PlanReaderTest::readsTheExample()
{
    TestPlan plan;
    QString error;
    QVERIFY2(PlanReader::readText(ExamplePlan, QStringLiteral("final.yaml"), plan, error), qPrintable(error));
    QCOMPARE(plan.name, QStringLiteral("Vantor final test"));
    QVERIFY(plan.stopOnFail);
    QVERIFY(plan.hasPrompts());
    QCOMPARE(plan.steps.size(), 3);

    const PlanStep &check = plan.steps.at(0);
    // The plan holds the finished frame, so the command text was already turned into bytes while
    // the plan was read, before there is a port.
    QCOMPARE(check.command.frame, QByteArray::fromHex("5501000054"));
    QVERIFY(!check.isRun());
    QCOMPARE(check.expectations.size(), 1);
    QCOMPARE(check.expectations.at(0).name(), QStringLiteral("alarm"));
    // A bare number as a limit means equality, here alarm = 0.
    QCOMPARE(check.expectations.at(0).limit.kind, Limit::Kind::Equal);

    const PlanStep &ranging = plan.steps.at(1);
    QCOMPARE(ranging.prompt, QStringLiteral("Aim at the 300 m target board, then confirm"));
    QCOMPARE(ranging.command.frame, QByteArray::fromHex("5504010050"));
    QVERIFY(ranging.isRun());
    // The plan gives seconds and the step keeps milliseconds: for: 10 becomes 10000.
    QCOMPARE(ranging.forMs, 10000);
    QStringList names;
    for (const Expectation &e : ranging.expectations)
        names << e.name() + QLatin1Char(' ') + e.limit.text();
    // Two keys under expect give four expectations, in the order of the plan, because each
    // statistic of distance1_m becomes one of its own. A statistic is named column.statistic and a
    // plain limit by its column alone. A pair reads "low to high", at_most reads "<=" and at_least
    // ">=".
    QCOMPARE(names, QStringList({ "distance1_m.mean 299.5 to 300.5", "distance1_m.stddev <= 0.5",
                                  "distance1_m.count >= 45", "temperature_c -20 to 60" }));

    const PlanStep &period = plan.steps.at(2);
    QCOMPARE(period.command.frame, QByteArray::fromHex("552900007C"));
    QCOMPARE(period.expectations.at(0).limit.text(), QStringLiteral("= 5200"));

    // on_fail: continue, a designation's own duration, --last.
    QVERIFY(PlanReader::readText("plan: p\non_fail: continue\nretry: 2\nsteps:\n  - name: d\n    command: designate 9 3\n"
                                 "    expect: {emission: 1}\n"
                                 "  - name: r\n    command: range --last\n    expect: {distance1_m: {at_least: 1}}\n",
                                 QStringLiteral("p.yaml"), plan, error));
    // The same plan object still held the example, with stopOnFail true and three steps. These
    // checks pass only if a second read replaces what the first one left.
    QVERIFY(!plan.stopOnFail);
    QCOMPARE(plan.retry, 2);
    // The step has no for, yet it gets a duration from its command: the arguments 9 3 give 3500
    // ms.
    QCOMPARE(plan.steps.at(0).forMs, 3500);
    QCOMPARE(plan.steps.at(1).command.frame, QByteArray::fromHex("5502020055"));
}

// Each row is a plan text, the line:column where the error must point, both counted from 1, and a
// part of the message. A wrong value is reported where the value starts, an unknown or repeated
// key at the key, and a missing key at the start of the mapping that lacks it.
void PlanReaderTest::refusesMistakes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("what");

    QTest::newRow("empty file") << QByteArray() << "1:1" << "the file is empty";
    QTest::newRow("only blanks") << QByteArray("  \n\n") << "1:1" << "the file is empty";
    QTest::newRow("not YAML") << QByteArray("plan: [unclosed\nsteps: {\n") << "2:6" << "not valid YAML";
    // The length is given because a QByteArray made from a plain C string would end at the NUL.
    // Eight bytes of text, the three escapes and the literal's own terminator make 12.
    QTest::newRow("binary") << QByteArray("plan: x\n\0\1\2", 12) << "2:1" << "NUL byte";
    QTest::newRow("a list, not a plan") << QByteArray("- a\n- b\n") << "1:1" << "must be a mapping";
    QTest::newRow("no plan name") << QByteArray("steps:\n  - name: a\n    command: stop\n") << "1:1" << "needs a name";
    QTest::newRow("no steps") << QByteArray("plan: p\n") << "1:1" << "needs steps";
    QTest::newRow("empty steps") << QByteArray("plan: p\nsteps: []\n") << "2:8" << "at least one step";
    QTest::newRow("unknown key in the plan")
        << QByteArray("plan: p\ncolour: red\nsteps:\n  - name: a\n    command: stop\n") << "2:1" << "unknown key 'colour'";
    QTest::newRow("unknown key in a step") << oneStep("    comand: stop\n") << "4:5" << "unknown key 'comand'";
    QTest::newRow("step without command") << oneStep("    prompt: go\n") << "3:5" << "needs a command";
    QTest::newRow("unknown command") << oneStep("    command: fly 3\n") << "4:14" << "unknown command 'fly'";
    // The position is that of the whole command value. The argument 17 itself starts at column 24,
    // but the message quotes it instead.
    QTest::newRow("bad argument") << oneStep("    command: code-read 17\n") << "4:14" << "pulse code '17' is not one of 1-16";
    QTest::newRow("send is no step") << oneStep("    command: send 55 0A\n") << "4:14" << "send cannot be a step";
    QTest::newRow("upgrade is no step") << oneStep("    command: upgrade fw.bin\n") << "4:14" << "an upgrade is a step of its own, upgrade: FILE";
    QTest::newRow("missing for") << oneStep("    command: range-continuous 5\n") << "3:5" << "needs for";
    QTest::newRow("for on a single command") << oneStep("    command: range\n    for: 3\n") << "5:10" << "for applies only";
    QTest::newRow("for not a number") << oneStep("    command: range-continuous 1\n    for: ten\n") << "5:10" << "must be a number";
    QTest::newRow("limit not a number") << oneStep("    command: selfcheck\n    expect:\n      alarm: zero\n")
                                        << "6:14" << "alarm must be a number, not 'zero'";
    QTest::newRow("range limit not numbers")
        << oneStep("    command: range\n    expect:\n      distance1_m: [low, 300]\n") << "6:21" << "must be a number";
    // A fault of the pair as a whole, such as its length or its order, is reported at the bracket
    // in column 20. A single bad end, as in the row before, is reported at its own place in column
    // 21.
    QTest::newRow("range of three") << oneStep("    command: range\n    expect:\n      distance1_m: [1, 2, 3]\n")
                                    << "6:20" << "two numbers";
    QTest::newRow("range upside down") << oneStep("    command: range\n    expect:\n      distance1_m: [300, 200]\n")
                                       << "6:20" << "above the high end";
    QTest::newRow("unknown column") << oneStep("    command: range\n    expect:\n      distance4_m: 3\n")
                                    << "6:7" << "unknown column 'distance4_m'";
    // range gives a single answer, so there is nothing to take a mean of. The reader refuses this
    // rather than leaving it to the judging.
    QTest::newRow("statistic of one answer")
        << oneStep("    command: range\n    expect:\n      distance1_m: {mean: 300}\n") << "6:20" << "need a run";
    QTest::newRow("unknown statistic")
        << oneStep("    command: range-continuous 1\n    for: 2\n    expect:\n      distance1_m: {median: 300}\n")
        << "7:21" << "unknown key 'median'";
    QTest::newRow("limit key misspelt")
        << oneStep("    command: range-continuous 1\n    for: 2\n    expect:\n      distance1_m: {mean: {at_lest: 3}}\n")
        << "7:28" << "unknown key 'at_lest'";
    QTest::newRow("duplicate step name")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    command: selfcheck\n    expect: {alarm: 0}\n"
                      "  - name: a\n    command: shots\n    expect: {value: {at_least: 0}}\n")
        << "6:11" << "'a' is used twice";
    QTest::newRow("bad on_fail") << QByteArray("plan: p\non_fail: retry\nsteps:\n  - name: a\n    command: stop\n")
                                 << "2:10" << "on_fail must be stop or continue";
    // The doubled backslash leaves the escape for YAML to resolve, so the raw text is all
    // printable. The character exists only in the parsed value, and a check of the raw bytes alone
    // would miss it. The three rows after this work the same way.
    QTest::newRow("control character in a name")
        << QByteArray("plan: p\nsteps:\n  - name: \"a\\x07b\"\n    command: stop\n") << "3:11" << "control or invisible character (U+0007)";
    QTest::newRow("right-to-left override in a name")
        << QByteArray("plan: p\nsteps:\n  - name: \"a\\u202Eb\"\n    command: stop\n") << "3:11" << "(U+202E)";
    QTest::newRow("zero-width space in a name")
        << QByteArray("plan: p\nsteps:\n  - name: \"a\\u200Bb\"\n    command: stop\n") << "3:11" << "(U+200B)";
    QTest::newRow("line separator in a name")
        << QByteArray("plan: p\nsteps:\n  - name: \"a\\u2028b\"\n    command: stop\n") << "3:11" << "(U+2028)";
    // A key given twice: yaml-cpp would keep one of them and drop the other.
    QTest::newRow("steps twice")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    command: selfcheck\n    expect: {alarm: 0}\n"
                      "steps:\n  - name: b\n    command: shots\n    expect: {value: 1}\n")
        << "6:1" << "the key 'steps' is given twice";
    QTest::newRow("expect twice in a step")
        << oneStep("    command: selfcheck\n    expect: {alarm: 0}\n    expect: {alarm: 1}\n") << "6:5"
        << "the key 'expect' is given twice";
    QTest::newRow("command twice in a step")
        << oneStep("    command: selfcheck\n    command: range\n    expect: {alarm: 0}\n") << "5:5"
        << "the key 'command' is given twice";
    QTest::newRow("column twice in expect")
        << oneStep("    command: range\n    expect:\n      distance1_m: [1, 2]\n      distance1_m: [3, 4]\n") << "7:7"
        << "the key 'distance1_m' is given twice";
    // The first at_least starts at column 28 and the second at column 41. The error must name the
    // second, which shows that positions are right inside a mapping written on one line.
    QTest::newRow("limit key twice in a flow mapping")
        << oneStep("    command: range\n    expect: {distance1_m: {at_least: 1, at_least: 2}}\n") << "5:41"
        << "the key 'at_least' is given twice";
    QTest::newRow("empty limit") << oneStep("    command: range-continuous 1\n    for: 2\n    expect: {distance1_m: {}}\n")
                                 << "6:27" << "distance1_m: the limit is empty";
    QTest::newRow("empty statistic limit")
        << oneStep("    command: range-continuous 1\n    for: 2\n    expect: {distance1_m: {mean: {}}}\n") << "6:34"
        << "distance1_m.mean: the limit is empty";
    QTest::newRow("empty expect") << oneStep("    command: range\n    expect: {}\n") << "5:13" << "expect is empty";
    QTest::newRow("no expect") << oneStep("    command: range\n") << "3:5" << "step 'a' needs expect";
    // The quotes make this a string in YAML even though it looks like a number. The message puts
    // it in double quotes to set it apart from an unquoted word such as 'zero' above.
    QTest::newRow("limit written as a string")
        << oneStep("    command: selfcheck\n    expect:\n      alarm: \"0\"\n") << "6:14"
        << "alarm must be a number, not the text \"0\"";
    QTest::newRow("range end written as a string")
        << oneStep("    command: range\n    expect:\n      distance1_m: [1, '300']\n") << "6:24"
        << "distance1_m must be a number, not the text \"300\"";
    // The literal is split because the f of fung is a hex digit and would otherwise be read as
    // part of the escape \xfc. The bad byte is the ninth of the line.
    QTest::newRow("Latin-1 text") << QByteArray("plan: Pr\xfc" "fung\nsteps:\n  - name: a\n    command: stop\n")
                                  << "1:9" << "the byte 0xfc is not UTF-8";
    QTest::newRow("a second document")
        << QByteArray("plan: p\nsteps:\n  - name: a\n    command: selfcheck\n    expect: {alarm: 0}\n---\nplan: q\n")
        << "1:1" << "more than one YAML document";
    QTest::newRow("retry as text") << QByteArray("plan: p\nretry: \"2\"\nsteps:\n  - name: a\n    command: stop\n")
                                   << "2:8" << "retry must be a number";
    // The allowed range includes both ends, so 11 is the first whole number above it.
    QTest::newRow("retry out of range") << QByteArray("plan: p\nretry: 11\nsteps:\n  - name: a\n    command: stop\n")
                                        << "2:8" << "retry must be a whole number from 0 to 10";
    // The image is looked for while the plan is read, so a missing file stops the plan before its
    // first step instead of halfway through.
    QTest::newRow("upgrade image missing") << oneStep("    upgrade: no-such-image.bin\n") << "4:14"
                                           << "the firmware image";
    QTest::newRow("upgrade with a command") << oneStep("    upgrade: plan.yaml\n    command: stop\n") << "5:14"
                                            << "an upgrade step has no command";
    // The first bracket is at column 8, so column 24 is the 17th: sixteen levels are let through
    // and the next is refused. Stopping there matters because a parser that recurses for each
    // bracket could exhaust the stack on 100000 of them.
    QTest::newRow("deeply nested brackets")
        << QByteArray("plan: p\nsteps: ") + QByteArray(100000, '[') << "2:24" << "nested too deeply";
    QByteArray deepBlocks = "plan: p\nsteps:\n";
    for (int level = 0; level < 200; ++level)
        deepBlocks += QByteArray(level * 2, ' ') + "- \n";
    QTest::newRow("deeply nested blocks") << deepBlocks << "36:67" << "nested too deeply";
}

void PlanReaderTest::refusesMistakes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QFETCH(QString, what);
    TestPlan plan;
    QString error;
    QVERIFY(!PlanReader::readText(text, QStringLiteral("plan.yaml"), plan, error));
    // The colon and space after the position are part of the comparison. Without them an expected
    // 4:1 would also accept 4:14.
    QVERIFY2(error.startsWith(QStringLiteral("plan.yaml:%1: ").arg(where)), qPrintable(error));
    QVERIFY2(error.contains(what), qPrintable(error));
    // One mistake gives one line of output, even where the parser's own message or the quoted text
    // might carry a line break.
    QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

void PlanReaderTest::refusesHugeFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.yaml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray line = "# a comment line that makes the file long, as a pasted log would\n";
    // Whole lines of 65 bytes are written until 10 MiB is reached, which ends at 10485800 bytes,
    // just above it. The content is nothing but YAML comments, so the refusal has to come from the
    // size and not from the syntax.
    for (qint64 written = 0; written < 10 * 1024 * 1024; written += line.size())
        file.write(line);
    // Closing writes out what QFile still buffers, so that the reader sees the full size.
    file.close();
    TestPlan plan;
    QString error;
    QVERIFY(!PlanReader::readFile(path, plan, error));
    QVERIFY2(error.startsWith(path + QStringLiteral(":1:1: ")) && error.contains(QStringLiteral("at most")),
             qPrintable(error));
    // The folder and the missing file reuse plan and error, so each call has to put its own reason
    // in place of the one before.
    QVERIFY(!PlanReader::readFile(dir.path(), plan, error));
    QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));
    QVERIFY(!PlanReader::readFile(dir.filePath(QStringLiteral("missing.yaml")), plan, error));
    QVERIFY2(error.contains(QStringLiteral("no such file")), qPrintable(error));
}

// Each row gives one expectation, the name it must get, the value that must be shown for it and
// whether it passes. The value is checked on failing rows too, since it is what the technician
// reads.
void PlanReaderTest::judgesLimitsAndStatistics_data()
{
    QTest::addColumn<QByteArray>("expect");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("passed");

    // Readings: distance 1 of 299, 300, 301, 304 and an AA answer of the last
    // shot (counted once); temperatures 20, 22, 24, 26.
    QTest::newRow("mean within") << QByteArray("distance1_m: {mean: [300, 302]}") << "distance1_m.mean" << 301.0 << true;
    // The mean is (299 + 300 + 301 + 304) / 4 = 301. Counting the second answer of the last shot
    // would make it 1508 / 5 = 301.6.
    QTest::newRow("mean outside") << QByteArray("distance1_m: {mean: [299.5, 300.5]}") << "distance1_m.mean" << 301.0 << false;
    QTest::newRow("count of shots, not answers") << QByteArray("distance1_m: {count: 4}") << "distance1_m.count" << 4.0 << true;
    // The squared distances from 301 are 4, 1, 0 and 9, together 14. Divided by n - 1 = 3 the root
    // is 2.16, which is above 2. Dividing by n = 4 would give 1.87 and wrongly pass, so this row
    // tells the two formulas apart.
    QTest::newRow("sample stddev") << QByteArray("distance1_m: {stddev: {at_most: 2}}") << "distance1_m.stddev"
                                   << 2.160246899469287 << false;
    QTest::newRow("min is a statistic") << QByteArray("distance1_m: {min: [299, 301]}") << "distance1_m.min" << 299.0 << true;
    QTest::newRow("max is a statistic") << QByteArray("distance1_m: {max: {at_most: 303}}") << "distance1_m.max" << 304.0 << false;
    QTest::newRow("every reading, one outside") << QByteArray("temperature_c: [21, 30]") << "temperature_c" << 20.0 << false;
    // When all readings pass, the one closest to a limit is shown: 20 is 1 away from 19, while 26
    // is 14 away from 40. In the row before, the value shown is 20, the reading that fails.
    QTest::newRow("every reading within, nearest shown") << QByteArray("temperature_c: [19, 40]") << "temperature_c"
                                                         << 20.0 << true;
    // A reading equal to its limit passes.
    QTest::newRow("every reading at most") << QByteArray("temperature_c: {at_most: 26}") << "temperature_c" << 26.0 << true;
}

void PlanReaderTest::judgesLimitsAndStatistics()
{
    QFETCH(QByteArray, expect);
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(bool, passed);
    TestPlan plan;
    QString error;
    // The command is a run with a duration because the reader refuses statistics for a single
    // answer. The row's text goes inside the braces and gives exactly one expectation.
    QVERIFY2(PlanReader::readText(oneStep("    command: range-continuous 5\n    for: 1\n    expect: {" + expect + "}\n"),
                                  QStringLiteral("p.yaml"), plan, error),
             qPrintable(error));
    const QVector<Reading> readings { ranging(299, 20), ranging(300, 22), ranging(301, 24), ranging(304, 26),
                                      ranging(304, 0, true) };
    QVector<Reading> withAA = readings;
    // The helper had to give this answer some temperature, and 0 would fail a limit such as [19,
    // 40]. Cleared, it stands for an answer without that column, which must be passed over.
    withAA.last().temperatureC.reset();
    const QVector<Measurement> measured = StepJudge::judge(plan.steps.at(0), withAA);
    QCOMPARE(measured.size(), 1);
    QCOMPARE(measured.at(0).expectation.name(), name);
    // QVERIFY leaves the test when there is no value, so the dereference on the next line is
    // reached only with one.
    QVERIFY(measured.at(0).value);
    QCOMPARE(*measured.at(0).value, value);
    QCOMPARE(measured.at(0).passed, passed);

    // The spread of one reading is undefined: measured nothing, never a pass.
    if (plan.steps.at(0).expectations.at(0).statistic == Expectation::Statistic::Stddev) {
        const QVector<Measurement> one = StepJudge::judge(plan.steps.at(0), { ranging(300, 20) });
        QVERIFY(!one.at(0).value);
        QVERIFY(!one.at(0).passed);
    }

    // A single answer without the column measured nothing: never a pass.
    PlanStep single = plan.steps.at(0);
    // The kind is changed by hand on a copy, since the reader would not accept for on a single
    // command. The test on Each below keeps statistics out, as they have no meaning for one
    // answer.
    single.command.kind = ModuleCommand::Kind::Single;
    if (single.expectations.at(0).statistic == Expectation::Statistic::Each) {
        const QVector<Measurement> none = StepJudge::judge(single, { Reading() });
        QVERIFY(!none.at(0).value);
        QVERIFY(!none.at(0).passed);
    }
}

// The tests need no window system, so this main creates a QCoreApplication. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(PlanReaderTest)
#include "tst_planreader.moc"
