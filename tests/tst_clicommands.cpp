// corvane-cli's module commands, run as a script runs them against the
// simulated module (or a scripted peer where the module must misbehave in a
// way the simulator does not): the bytes on the line, the answer in words
// and as JSON, the exit code, and one line on standard error for each fault.
#include "cliprocess.h"
#include "ptypair.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Both programs are found through macros that the build has to define as string literals.
const QString Cli = QStringLiteral(CORVANE_CLI_EXE);
const QString Sim = QStringLiteral(VANTOR_SIM_EXE);

// Steady temperature, so that every answer's bytes are known.
QStringList simArguments(const QStringList &extra)
{
    return QStringList { QStringLiteral("--drift"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("1") }
           + extra;
}

// Parses one JSON object per line. A line that is no object replaces the whole result with a
// single "unparsable" entry, so that the caller's checks fail and can show the text.
QList<QJsonObject> jsonLines(const QString &out)
{
    QList<QJsonObject> objects;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return { QJsonObject { { QStringLiteral("unparsable"), line } } };
        objects << doc.object();
    }
    return objects;
}

// Every key of expected is in actual with the same value.
bool containsAll(const QJsonObject &actual, const QJsonObject &expected)
{
    // A key missing from actual reads as undefined, which equals no value in expected. An empty
    // expected matches anything, so callers must rule that out first.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (actual.value(it.key()) != it.value())
            return false;
    }
    return true;
}

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

// corvane-cli with --timeout 1 and arguments against a module the test
// plays: the frame the command sends is checked, reply is the answer.
void runAgainstReply(const QStringList &arguments, const QByteArray &sent, const QByteArray &reply, CliResult *result)
{
    // A failing QVERIFY returns from this function only, not from the test. Callers therefore ask
    // QTest::currentTestFailed() before they look at result, which is filled in at the very end.
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    cli.start(Cli, QStringList { "--port", pty.devicePath(), "--timeout", "1" } + arguments);
    QVERIFY(cli.waitForStarted());
    // Commands are five bytes long. Reading the whole command first means the reply cannot arrive
    // before the program has asked.
    QCOMPARE(pty.read(5, 5000).toHex(' ').toUpper(), sent);
    QVERIFY(pty.write(reply));
    QVERIFY(cli.waitForFinished(10000));
    result->finished = true;
    result->exitCode = cli.exitCode();
    result->out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    // The device path differs from run to run; with PORT in its place the tables can hold complete
    // messages.
    result->err = QString::fromLocal8Bit(cli.readAllStandardError()).replace(pty.devicePath(), QStringLiteral("PORT"));
}

} // namespace

// Each test starts the real program as a separate process and judges it from outside: by its
// output, its exit code and the bytes that reached the other end of the line.
class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    void commandTable_data();
    void commandTable();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void lineFaults_data();
    void lineFaults();
    void answerOfAnotherKind_data();
    void answerOfAnotherKind();
    void damagedOrHiddenAnswer_data();
    void damagedOrHiddenAnswer();
    void codeReadAmidRanging_data();
    void codeReadAmidRanging();
    void portVanishesMidCommand();
    void continuousRanging();
    void continuousRangingCancelled();
    void helpListsExitCodes();
};

// A command is 55, a command byte, two parameter bytes and the XOR of those four: 55 02 01 00
// gives 56. The answer rows follow from the simulator's fixed temperature of 25 C unless simExtra
// changes it.
void TestCliCommands::commandTable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<QStringList>("sent");    // as the module received it
    QTest::addColumn<QStringList>("answers"); // lines printed in words
    QTest::addColumn<QString>("json");        // keys of the first JSON answer

    QTest::newRow("standby") << QStringList { "standby" } << QStringList {} << QStringList { "55 00 00 00 55" }
        << QStringList { "answer 55 00 00 00 19 4C: value 0, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"frame":"55","status":0,"status_bits":[],"value":0,"temperature":25,"alarm":false,"emission":0,"return":1})";
    // At 60 C the self-check still succeeds as a command: status 10 is the alarm bit, printed as
    // words and, in decimal, as 16 in JSON.
    QTest::newRow("selfcheck over temperature") << QStringList { "selfcheck" } << QStringList { "--temperature", "60" }
        << QStringList { "55 01 00 00 54" }
        << QStringList { "answer 55 10 01 00 3C 78: value 1, status 10 (alarm), emission 0, return 1, "
                         "temperature 60 C, alarm on" }
        << R"({"status":16,"status_bits":["alarm"],"value":1,"temperature":60,"alarm":true})";
    // Negative temperatures travel as 256 plus the value: -20 is 236, or EC.
    QTest::newRow("standby below zero") << QStringList { "standby" } << QStringList { "--temperature", "-20" }
        << QStringList { "55 00 00 00 55" }
        << QStringList { "answer 55 00 00 00 EC B9: value 0, status 00 (no bits set), emission 0, return 1, "
                         "temperature -20 C, alarm off" }
        << R"({"temperature":-20})";
    // The distance comes low byte first: E2 04 is 0x04E2 = 1250. Status 81 is bit 0 (first target)
    // plus bit 7 (emission).
    QTest::newRow("range") << QStringList { "range" } << QStringList { "--scene", "1250" }
        << QStringList { "55 02 01 00 56" }
        << QStringList { "answer 55 81 E2 04 19 2B: distance 1250 m, status 81 (first target, emission), "
                         "emission 1, return 1, temperature 25 C, alarm off" }
        << R"({"frame":"55","status":129,"status_bits":["first target","emission"],"distance":1250})";
    // Three echoes bring two answers to one command: a 0x55 answer with the last distance and an
    // AA answer with all three, farthest first. The JSON keys are those of the 0x55 answer, which
    // comes first.
    QTest::newRow("range --last, three echoes") << QStringList { "range", "--last" }
        << QStringList { "--scene", "300,1250,2000" } << QStringList { "55 02 02 00 55" }
        << QStringList { "answer 55 86 D0 07 19 1D: distance 2000 m, status 86 (last target, several echoes, "
                         "emission), emission 1, return 1, temperature 25 C, alarm off",
                         "answer AA 07 D0 04 E2 01 2C 00 94: distances 2000 m, 1250 m, 300 m, emission 0, return 1" }
        << R"({"distance":2000,"status_bits":["last target","several echoes","emission"]})";
    // Code and duration are sent as plain bytes: 9 is 09 and 18 s is 12.
    QTest::newRow("designate 9 18") << QStringList { "designate", "9", "18" } << QStringList {}
        << QStringList { "55 05 09 12 4B" }
        << QStringList { "answer 55 80 01 00 19 CD: value 1, status 80 (emission), emission 1, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"status":128,"status_bits":["emission"],"emission":1})";
    QTest::newRow("stop") << QStringList { "stop" } << QStringList {} << QStringList { "55 08 00 00 5D" }
        << QStringList { "answer 55 00 00 00 19 4C: value 0, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"status":0})";
    QTest::newRow("gate 50") << QStringList { "gate", "50" } << QStringList {} << QStringList { "55 09 32 00 6E" }
        << QStringList { "answer 55 00 32 00 19 7E: value 50, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":50})";
    // The upper limit needs both parameter bytes: 20000 is 0x4E20, sent as 20 4E. The row before
    // uses the lower limit of 50.
    QTest::newRow("gate 20000") << QStringList { "gate", "20000" } << QStringList {} << QStringList { "55 09 20 4E 32" }
        << QStringList { "answer 55 00 20 4E 19 22: value 20000, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":20000})";
    // The same value field is shown as a shot count because of the command that was sent; JSON
    // carries it under both names.
    QTest::newRow("shots") << QStringList { "shots" } << QStringList { "--shots", "42" }
        << QStringList { "55 0A 00 00 5F" }
        << QStringList { "answer 55 00 2A 00 19 66: shot count 42, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"shot_count":42,"value":42})";
    // The command byte is 0x20 plus the code, so code 1 is 21 and code 16 is 30. The value A0 0F
    // is 0x0FA0 = 4000, shown as 40.00 ms.
    QTest::newRow("code-read 1") << QStringList { "code-read", "1" } << QStringList {} << QStringList { "55 21 00 00 74" }
        << QStringList { "answer 55 00 A0 0F 19 E3: period 40.00 ms, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"period_ms":40,"value":4000})";
    QTest::newRow("code-read 16") << QStringList { "code-read", "16" } << QStringList {}
        << QStringList { "55 30 00 00 65" }
        << QStringList { "answer 55 00 6A 18 19 3E: period 62.50 ms, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"period_ms":62.5})";
    // The period as the window's two-decimal box holds it: 40.05 is 4005.
    QTest::newRow("code-set 9 40.05") << QStringList { "code-set", "9", "40.05" } << QStringList {}
        << QStringList { "55 19 A5 0F E6" }
        << QStringList { "answer 55 00 A5 0F 19 E6: value 4005, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":4005})";
    // 40.056 ms is 4005.6 hundredths and goes out as 4006, or A6 0F; cutting off the fraction
    // would give A5 0F as in the row before.
    QTest::newRow("code-set 9 40.056 rounds") << QStringList { "code-set", "9", "40.056" } << QStringList {}
        << QStringList { "55 19 A6 0F E5" }
        << QStringList { "answer 55 00 A6 0F 19 E5: value 4006, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":4006})";
    // Setting uses 0x10 plus the code, so code 16 becomes 20, just below the 21 that reads code 1.
    QTest::newRow("code-set 16 63") << QStringList { "code-set", "16", "63" } << QStringList {}
        << QStringList { "55 20 9C 18 F1" }
        << QStringList { "answer 55 00 9C 18 19 C8: value 6300, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":6300})";
    // The hexadecimal arguments are joined into one frame, whatever their spacing and letter case.
    // A raw send prints the bytes as received and also the answer decoded from them.
    QTest::newRow("send, listening") << QStringList { "send", "55 0a", "00005F", "--listen", "0.5" }
        << QStringList { "--shots", "7" } << QStringList { "55 0A 00 00 5F" }
        << QStringList { "received 55 00 07 00 19 4B",
                         "answer 55 00 07 00 19 4B: value 7, status 00 (no bits set), emission 0, return 1, "
                         "temperature 25 C, alarm off" }
        << R"({"value":7})";
}

// Runs each command twice against one simulator, first for the words and then for the JSON, and
// checks that exactly the expected frame reached the module.
void TestCliCommands::commandTable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, simExtra);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, answers);
    QFETCH(QString, json);

    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments(simExtra)));
    const QStringList common { "--port", sim.devicePath() };

    const CliResult words = runCliProcess(Cli, common + arguments);
    QVERIFY2(words.finished, qPrintable(words.err));
    QCOMPARE(words.exitCode, 0);
    QCOMPARE(words.err, QString());
    // Read before the second run, which sends the same frame again and would double the list.
    QCOMPARE(moduleReceived(sim.trace()), sent);
    const QStringList lines = words.outLines();
    QVERIFY2(!lines.isEmpty() && lines.first().startsWith("sent " + sent.first() + " ("), qPrintable(words.out));
    // The lines are gathered by prefix, which loses their order on the screen, so both lists are
    // sorted and only their contents are compared.
    QStringList printed = linesStartingWith(lines, "answer ") + linesStartingWith(lines, "received ");
    std::sort(printed.begin(), printed.end());
    std::sort(answers.begin(), answers.end());
    QCOMPARE(printed, answers);

    const CliResult asJson = runCliProcess(Cli, common + arguments + QStringList { "--json" });
    QCOMPARE(asJson.exitCode, 0);
    const QList<QJsonObject> objects = jsonLines(asJson.out);
    QVERIFY2(!objects.isEmpty(), qPrintable(asJson.out));
    QCOMPARE(objects.first().value("type").toString(), QString("sent"));
    QCOMPARE(objects.first().value("bytes").toString(), sent.first());
    // A typing error in the table's JSON would parse to an empty object, which containsAll()
    // accepts for any answer; the next check stops that.
    const QJsonObject expected = QJsonDocument::fromJson(json.toUtf8()).object();
    QVERIFY(!expected.isEmpty());
    bool found = false;
    // Only the first answer is compared. Where a command brings two, as range --last does, the
    // second is left to the check of the printed words.
    for (const QJsonObject &o : objects) {
        if (o.value("type") == "answer") {
            QVERIFY2(containsAll(o, expected), QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
            found = true;
            break;
        }
    }
    QVERIFY2(found, qPrintable(asJson.out));
}

// The message column is a part of the expected error line, not the whole. Number rows sit just
// outside the limits that commandTable shows being accepted.
void TestCliCommands::refusedBeforeSending_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --port
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command") << QStringList { "fire" } << "unknown command 'fire'";
    QTest::newRow("no command") << QStringList {} << "no command given";
    QTest::newRow("extra argument") << QStringList { "standby", "now" } << "standby: unexpected argument 'now'";
    QTest::newRow("designate code 17") << QStringList { "designate", "17", "5" } << "designate: pulse code '17' is not one of 1-16";
    QTest::newRow("designate 0 s") << QStringList { "designate", "9", "0" } << "designate: duration '0' is not one of 1-60 s";
    QTest::newRow("code-read 0") << QStringList { "code-read", "0" } << "code-read: pulse code '0' is not one of 1-16";
    // Codes 9 and 16 are accepted in commandTable, so 8 and 17 are the nearest refused ones,
    // although code-read takes codes from 1.
    QTest::newRow("code-set fixed code 8") << QStringList { "code-set", "8", "50" } << "pulse code '8' cannot be set";
    QTest::newRow("code-set code 17") << QStringList { "code-set", "17", "50" } << "pulse code '17' cannot be set";
    QTest::newRow("period 39.99") << QStringList { "code-set", "9", "39.99" } << "period '39.99' is not within 40.00-63.00 ms";
    QTest::newRow("period 63.01") << QStringList { "code-set", "9", "63.01" } << "period '63.01' is not within 40.00-63.00 ms";
    // As a floating-point number 4e1 would be 40 and within range, so the row shows that exponent
    // notation is refused by its form.
    QTest::newRow("period not a number") << QStringList { "code-set", "9", "4e1" } << "period '4e1' is not within";
    QTest::newRow("gate 49") << QStringList { "gate", "49" } << "gate: range gate '49' is not one of 50-20000 m";
    QTest::newRow("rate 3") << QStringList { "range-continuous", "3", "--for", "1" } << "the rate must be 1 or 5";
    QTest::newRow("no --for") << QStringList { "range-continuous", "1" } << "range-continuous needs --for SECONDS";
    QTest::newRow("--last on standby") << QStringList { "standby", "--last" } << "--last applies only to range";
    // A printable character is quoted together with its code point; for the escape character two
    // rows below only the code point appears.
    QTest::newRow("hex with a G") << QStringList { "send", "55", "0G" } << "character 'G' (U+0047) is not a hexadecimal digit";
    QTest::newRow("hex odd digit") << QStringList { "send", "55 0" } << "has no second digit";
    QTest::newRow("hex with an escape") << QStringList { "send", "55\x1b" } << "character U+001B is not";
    // Typed names are shown as text: a control character cannot move the
    // cursor, clear the terminal or break the message into two lines.
    QTest::newRow("name with an escape") << QStringList { "upgrade", "fw\x1b[2J.bin" }
                                         << "cannot use 'fw\\x1b[2J.bin'";
    QTest::newRow("command with a line break") << QStringList { "fire\nnow" } << "unknown command 'fire\\x0anow'";
    QTest::newRow("timeout 0") << QStringList { "standby", "--timeout", "0" } << "--timeout: '0' is not";
    QTest::newRow("baud 1234") << QStringList { "standby", "--baud", "1234" } << "baud rate '1234' is not one of";
    QTest::newRow("unknown option") << QStringList { "standby", "--fast" } << "Unknown option 'fast'";
    // The word FIFO is a placeholder, replaced in refusedBeforeSending() by the path of a real one
    // made for that run.
    QTest::newRow("firmware is a FIFO") << QStringList { "upgrade", "FIFO" } << "is not a regular file";
    QTest::newRow("firmware is a directory") << QStringList { "upgrade", "." } << "'.' is not a regular file";
    QTest::newRow("firmware missing") << QStringList { "upgrade", "no-such-file.bin" } << "cannot use 'no-such-file.bin'";
}

// A refused command must end with exit code 2, a single error line, nothing on standard output and
// not one byte on the line. The simulator runs only to prove the last point.
void TestCliCommands::refusedBeforeSending()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // A FIFO without a writer: opening it to read would block for good.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fw.bin");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The anchors limit the replacement to an argument that is exactly FIFO.
    arguments.replaceInStrings(QRegularExpression("^FIFO$"), fifo);

    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({})));
    // With the 10 s limit, a program stuck opening the FIFO is seen as unfinished and fails the
    // next check instead of hanging the test.
    const CliResult result = runCliProcess(Cli, QStringList { "--port", sim.devicePath() } + arguments, 10000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    // This also covers the row with a line break in the command name: printed raw, it would make
    // two lines.
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.err.startsWith("corvane-cli: ") && result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.out, QString());
    QTest::qWait(300); // anything written would have reached the module by now
    QCOMPARE(moduleReceived(sim.trace()), QStringList());
}

// The codes tell the faults apart: 3 when the port cannot be used, 4 when nothing came back, 5
// when something came back damaged. In the first two rows the command did go out, in the rest it
// did not.
void TestCliCommands::lineFaults_data()
{
    QTest::addColumn<QStringList>("simExtra");
    QTest::addColumn<QString>("port"); // empty: the simulator's
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("frameSent");

    QTest::newRow("mute module") << QStringList { "--mute" } << QString() << 4
                                 << "no answer from %1 within 0.5 s" << true;
    // The correct check for 55 00 00 00 19 is 4C; B3 is that byte with its bits inverted.
    QTest::newRow("corrupted check") << QStringList { "--corrupt-check", "1" } << QString() << 5
                                     << "dropped an answer with a bad check byte: 55 00 00 00 19 B3" << true;
    // The simulator runs here too, but the program is pointed at another path, so the module must
    // receive nothing.
    QTest::newRow("no such port") << QStringList {} << "/dev/corvane-no-such-port" << 3
                                  << "corvane-cli: /dev/corvane-no-such-port does not exist" << false;
    QTest::newRow("not a serial device") << QStringList {} << "/dev/null" << 3
                                         << "corvane-cli: /dev/null is not a serial device" << false;
    QTest::newRow("directory") << QStringList {} << "/dev" << 3
                               << "corvane-cli: /dev is a directory, not a serial device" << false;
}

void TestCliCommands::lineFaults()
{
    QFETCH(QStringList, simExtra);
    QFETCH(QString, port);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, frameSent);

    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments(simExtra)));
    // The simulator's path is known only once it runs, so the table leaves the cell empty and it
    // is filled in here, before the message is built from it.
    if (port.isEmpty())
        port = sim.devicePath();
    const CliResult result = runCliProcess(Cli, { "--port", port, "--timeout", "0.5", "standby" }, 10000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.errLines().size(), 1);
    // arg() is applied only to messages with a %1, since QString warns about an argument that has
    // no place marker.
    QVERIFY2(result.err.contains(message.contains("%1") ? message.arg(port) : message), qPrintable(result.err));
    QCOMPARE(linesStartingWith(result.outLines(), "answer "), QStringList());
    // Also compares what reached the module, so a fault found while opening the port is told apart
    // from one found after sending.
    QCOMPARE(moduleReceived(sim.trace()), frameSent ? QStringList { "55 00 00 00 55" } : QStringList());
}

void TestCliCommands::answerOfAnotherKind_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("words");

    // E2 04 is 0x04E2 = 1250 with status 81. A shots command that took any valid answer would
    // report a shot count of 1250.
    QTest::newRow("first target") << QByteArray::fromHex("5581E204192B") << "distance 1250 m, status 81 (first target";
    QTest::newRow("several echoes alone") << QByteArray::fromHex("5504E20419AE")
                                          << "distance 1250 m, status 04 (several echoes), emission 0";
}

// A valid answer that is not the one awaited: an answer carrying a distance
// (any of status bits 0 to 2) is never the shot count.
void TestCliCommands::answerOfAnotherKind()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, words);

    CliResult result;
    runAgainstReply({ "shots" }, "55 0A 00 00 5F", reply, &result);
    // A failure inside runAgainstReply() does not end this function, and result would then be
    // unset.
    if (QTest::currentTestFailed())
        return;
    // Exit code 5, not 4: an answer did arrive, only not the one the command asked for. It is
    // still printed, marked as another answer.
    QCOMPARE(result.exitCode, 5);
    const QString bytes = QString::fromLatin1(reply.toHex(' ').toUpper());
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY2(result.err.contains("unexpected answer: " + bytes), qPrintable(result.err));
    QVERIFY2(result.out.contains("other answer " + bytes + ": " + words), qPrintable(result.out));
}

void TestCliCommands::damagedOrHiddenAnswer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed"); // a line on standard output
    QTest::addColumn<QString>("error");   // standard error, empty for none

    // The XOR of 55 00 07 00 19 is 4B, so 48 marks damage. The program reports it on both streams
    // and ends with 5 once the time limit has passed without a good answer.
    QTest::newRow("bad check byte") << QByteArray::fromHex("550007001948") << 5
                                    << "dropped 55 00 07 00 19 48: bad check byte"
                                    << "no answer from PORT within 1 s; dropped an answer with a bad check byte: 55 00 07 00 19 48";
    // Three of six bytes arrive and nothing more. The exit code is the same as for a bad check
    // byte; only the wording tells the two apart.
    QTest::newRow("cut short, then quiet") << QByteArray::fromHex("550007") << 5 << "dropped 55 00 07: cut short"
                                           << "no answer from PORT within 1 s; dropped an answer cut short: 55 00 07";
    // AA 55 00 reads as a long frame without payload, four bytes in all. It ends inside the reply
    // and fails, and the stop's answer is then found one byte after the AA, with no error
    // reported.
    QTest::newRow("behind a stray 0xAA") << QByteArray::fromHex("AA55000700194B") << 0
                                         << "answer 55 00 07 00 19 4B: value 7, status 00 (no bits set)" << QString();
    // AA 55 85 seems to start a long frame; the quiet line gives it up.
    QTest::newRow("a ranging answer behind a stray 0xAA, then quiet")
        << QByteArray::fromHex("AA5581E204192B55000700194B") << 0
        << "answer 55 00 07 00 19 4B: value 7, status 00 (no bits set)" << QString();
}

// The stop's answer damaged, cut short or hidden behind a stray byte.
void TestCliCommands::damagedOrHiddenAnswer()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    QFETCH(QString, error);

    CliResult result;
    runAgainstReply({ "stop" }, "55 08 00 00 5D", reply, &result);
    if (QTest::currentTestFailed())
        return;
    // Written with QVERIFY2 so that a wrong exit code shows the program's own error text.
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    // Standard error is compared whole: where the table has no error, even a warning would fail
    // the row.
    QCOMPARE(result.err.trimmed(), error.isEmpty() ? error : "corvane-cli: " + error);
    QVERIFY2(result.out.contains(printed), qPrintable(result.out));
}

void TestCliCommands::codeReadAmidRanging_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("others");

    // 1250 m from continuous ranging still running, an AA answer, and the
    // answer to the code read (4300: 43.00 ms).
    const QByteArray ranging = QByteArray::fromHex("5581E204192B");
    // Distances 1250, 2000 and 3000 m, high byte first.
    const QByteArray three = QByteArray::fromHex("AA04E207D00BB8002A");
    const QByteArray period = QByteArray::fromHex("5500CC101990");
    const QString periodLine = QStringLiteral("answer 55 00 CC 10 19 90: period 43.00 ms, status 00 (no bits set), "
                                              "emission 0, return 1, temperature 25 C, alarm off");
    // The three answers ahead of the period carry distances, so they are printed as others, and
    // the command goes on waiting until 5500CC101990 arrives.
    QTest::newRow("ranging answers before the period")
        << ranging + three + ranging + period << 0 << QStringList { periodLine } << 3;
    // The query is over with the first period. The distance and even the identical second period
    // count as others, which makes two.
    QTest::newRow("ranging answers after the period, and a second answer without distance")
        << period + ranging + period << 0 << QStringList { periodLine } << 2;
    // Without a period the command runs into its time limit and ends with 5, as valid answers came
    // but none that fits.
    QTest::newRow("ranging answers only") << ranging + three + ranging << 5 << QStringList() << 3;
}

// corvane-cli code-read while the module still ranges: a distance is never
// taken for the period, and the query takes one answer.
void TestCliCommands::codeReadAmidRanging()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QStringList, answers);
    QFETCH(int, others);

    CliResult result;
    runAgainstReply({ "code-read", "3" }, "55 23 00 00 76", reply, &result);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result.exitCode, exitCode);
    const QStringList lines = result.outLines();
    QCOMPARE(linesStartingWith(lines, "answer "), answers);
    QCOMPARE(linesStartingWith(lines, "other answer ").size(), others);
    // Were a distance read as a period, 1250 would show up as 12.50 ms; the word itself must not
    // appear in these lines.
    for (const QString &line : linesStartingWith(lines, "other answer "))
        QVERIFY2(!line.contains("period"), qPrintable(line));
    if (exitCode == 0)
        QCOMPARE(result.err, QString());
    else
        QVERIFY2(result.err.contains("unexpected answer"), qPrintable(result.err));
}

void TestCliCommands::portVanishesMidCommand()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    cli.start(Cli, { "--port", pty.devicePath(), "--timeout", "20", "selfcheck" });
    QVERIFY(cli.waitForStarted());
    // Waiting for the whole command makes sure the port is lost while the program awaits the
    // answer, not while it is still opening the port.
    QCOMPARE(pty.read(5, 5000).toHex(' ').toUpper(), QByteArray("55 01 00 00 54"));
    // The test's own handle on the device side goes first, so that it does not keep that side open
    // when closing the master hangs up the line.
    pty.closeSlave();
    pty.closeMaster(); // the adapter is pulled
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cli.waitForFinished(10000));
    // The program was given 20 s to wait, so ending within 8 s can only come from noticing the
    // loss.
    QVERIFY2(clock.elapsed() < 8000, "ended by the loss, not by its 20 s time limit");
    QCOMPARE(cli.exitCode(), 6);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("corvane-cli: the port " + pty.devicePath() + " went away"), qPrintable(err));
    // A self-check leaves nothing running.
    QVERIFY2(!err.contains("may still be"), qPrintable(err));
}

// Runs 5 Hz ranging for a limited time and expects exactly two commands on the line: the start and
// the stop that the program sends by itself.
void TestCliCommands::continuousRanging()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({ "--scene", "800" })));
    const CliResult result =
        runCliProcess(Cli, { "--port", sim.devicePath(), "range-continuous", "5", "--for", "1.1", "--json" });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    // Ranging, then stop once the time is up.
    QCOMPARE(moduleReceived(sim.trace()), QStringList({ "55 04 01 00 50", "55 08 00 00 5D" }));
    int ranging = 0;
    QStringList sentBytes;
    for (const QJsonObject &o : jsonLines(result.out)) {
        if (o.value("type") == "sent")
            sentBytes << o.value("bytes").toString();
        // The stop's answer carries no distance, so only real ranging answers are counted.
        if (o.value("type") == "answer" && o.value("distance") == 800)
            ++ranging;
    }
    // The program's own report of what it sent must match what the module received above.
    QCOMPARE(sentBytes, QStringList({ "55 04 01 00 50", "55 08 00 00 5D" }));
    // 5 Hz for 1.1 s: the first answer at once and about five more; a slow
    // machine may deliver fewer, never none.
    QVERIFY2(ranging >= 2 && ranging <= 7, qPrintable(result.out));
}

void TestCliCommands::continuousRangingCancelled()
{
    SimProcess sim;
    QVERIFY(sim.start(Sim, simArguments({ "--scene", "800" })));
    QProcess cli;
    // The rate picks the command byte: 1 Hz is sent as 03 where 5 Hz is 04. The 60 s are far
    // longer than the test lets it run, so only the signal can end it.
    cli.start(Cli, { "--port", sim.devicePath(), "range-continuous", "1", "--for", "60" });
    QVERIFY(cli.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // The signal must come while ranging is under way, so the loop waits for a first distance. The
    // output it reads is used up, which does no harm as only standard error is examined later.
    while (!cli.readAllStandardOutput().contains("distance 800 m") && clock.elapsed() < 10000)
        cli.waitForReadyRead(50);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    // A normal exit means the program handled SIGINT and left by itself; a process killed by the
    // signal would be reported as crashed and could not have sent the stop.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // By shell convention this is 128 plus the signal number, and SIGINT is 2.
    QCOMPARE(cli.exitCode(), 130);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QCOMPARE(err, QString("corvane-cli: cancelled by the operator\n"));
    // Not left ranging: stop went out.
    QCOMPARE(moduleReceived(sim.trace()), QStringList({ "55 03 01 00 57", "55 08 00 00 5D" }));
}

void TestCliCommands::helpListsExitCodes()
{
    // Neither this call nor the one for the version names a port, so both must succeed without
    // one.
    const CliResult help = runCliProcess(Cli, { "--help" });
    QCOMPARE(help.exitCode, 0);
    // The entries are matched with their leading spaces and column gap, so a change in the layout
    // of the help text fails here as well as a missing code.
    for (const char *line : { "  0    success", "  2    usage", "  3    the port cannot be opened",
                              "  4    no answer", "  5    bad check byte or unexpected answer",
                              "  6    the port went away", "  7    upgrade failed", "  8    upgrade cancelled by the module",
                              "  130  cancelled by the operator" })
        QVERIFY2(help.out.contains(QLatin1String(line)), line);
    const CliResult version = runCliProcess(Cli, { "--version" });
    QCOMPARE(version.exitCode, 0);
    // Only the major version is fixed, so minor releases do not break the test.
    QVERIFY(version.out.startsWith("corvane-cli 1."));
}

// Creates a QCoreApplication without any GUI, which is enough for the processes and waits used
// here and needs no display.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_clicommands.moc"
