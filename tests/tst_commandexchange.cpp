// The command table and the one exchange of a command with the module: which
// answers belong to it, when it ends, what is drained, against a scripted
// module that answers late, in pieces, with stale or damaged frames.
#include "answerframes.h"
#include "ptypair.h"

#include "protocol/commandtable.h"
#include "protocol/modulecommand.h"
#include "session/commandexchange.h"
#include "session/modulesession.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using Pieces = QList<QByteArray>;
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(QList<Pieces>)

namespace {

// A parse error only warns, and the command comes back as parse left it, so a misspelt row fails
// later, in the caller's comparison. Words are cut at single blanks; a doubled blank would add an
// empty word.
ModuleCommand parsed(const QString &words)
{
    ModuleCommand command;
    QString error;
    if (!ModuleCommand::parse(words.split(QLatin1Char(' ')), false, command, error))
        qWarning("%s", qPrintable(error));
    return command;
}

const QByteArray Shot300 = TestAnswers::answer55(0x81, 300, 25);          // first target, emission
// 0x85 is 0x81 with bit 0x04 added. Sent alone this shot leaves the exchange Incomplete: the AA
// frame has to follow it, whereas Shot300 completes a range by itself.
const QByteArray Shot300Echoes = TestAnswers::answer55(0x85, 300, 25);    // and several echoes
const QByteArray Echoes = TestAnswers::answerAA(300, 1250, 0);
const QByteArray AtRest = TestAnswers::answer55(0x00, 7, 25);              // no distance, no emission

} // namespace

// The frame and help tests work on the command table alone. answersBelongOrNot opens a new
// pseudo-terminal, session and exchange for each row, so no counter or stray frame carries over
// from one row to the next.
class CommandExchangeTest : public QObject
{
    Q_OBJECT
private slots:
    void tableRowsMakeTheirFrames_data();
    void tableRowsMakeTheirFrames();
    void helpNamesEveryCommand();
    void answersBelongOrNot_data();
    void answersBelongOrNot();
};

void CommandExchangeTest::tableRowsMakeTheirFrames_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("startsEmission");
    QTest::addColumn<bool>("stops");

    // The last byte is the XOR of the four before it: designate gives 55 ^ 05 ^ 09 ^ 12 = 4B.
    // Standby counts as stopping, just as stop does.
    QTest::newRow("standby") << "standby" << QByteArray::fromHex("5500000055") << false << true;
    QTest::newRow("selfcheck") << "selfcheck" << QByteArray::fromHex("5501000054") << false << false;
    QTest::newRow("range") << "range" << QByteArray::fromHex("5502010056") << false << false;
    QTest::newRow("range-continuous 1") << "range-continuous 1" << QByteArray::fromHex("5503010057") << true << false;
    QTest::newRow("range-continuous 5") << "range-continuous 5" << QByteArray::fromHex("5504010050") << true << false;
    QTest::newRow("designate") << "designate 9 18" << QByteArray::fromHex("550509124B") << true << false;
    QTest::newRow("stop") << "stop" << QByteArray::fromHex("550800005D") << false << true;
    QTest::newRow("gate") << "gate 50" << QByteArray::fromHex("550932006E") << false << false;
    QTest::newRow("shots") << "shots" << QByteArray::fromHex("550A00005F") << false << false;
    QTest::newRow("code-read") << "code-read 1" << QByteArray::fromHex("5521000074") << false << false;
    // The period goes out in hundredths, low byte first: 40.00 becomes 4000 = 0x0FA0, sent as A0
    // 0F. The code is part of the command byte, 19 for code 9.
    QTest::newRow("code-set") << "code-set 9 40.00" << QByteArray::fromHex("5519A00FE3") << false << false;
}

void CommandExchangeTest::tableRowsMakeTheirFrames()
{
    QFETCH(QString, words);
    QFETCH(QByteArray, frame);
    QFETCH(bool, startsEmission);
    QFETCH(bool, stops);
    const ModuleCommand command = parsed(words);
    QCOMPARE(command.frame.toHex(' '), frame.toHex(' '));
    // The frame leads back to its row: the session and the readings name a
    // command from its bytes alone.
    const CommandTable::Row *row = CommandTable::forFrame(frame);
    QVERIFY(row);
    QCOMPARE(int(row->id), int(command.id));
    QCOMPARE(row->startsEmission, startsEmission);
    QCOMPARE(row->stops, stops);
    QCOMPARE(command.word, QString::fromLatin1(row->word));
}

void CommandExchangeTest::helpNamesEveryCommand()
{
    const QString help = CommandTable::helpLines();
    for (const CommandTable::Row &row : CommandTable::rows())
        QVERIFY2(help.contains(QStringLiteral("  ") + QLatin1String(row.usage)), row.usage);
    // One line each, but range-continuous takes four and code-set two.
    QCOMPARE(help.count(QLatin1Char('\n')), CommandTable::rows().size() + 4);
}

void CommandExchangeTest::answersBelongOrNot_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("forMs");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QByteArray>("before");      // on the line before the command goes out
    QTest::addColumn<QList<Pieces>>("replies");  // per command received, pieces 300 ms apart
    QTest::addColumn<CommandExchange::End>("end");
    QTest::addColumn<QList<int>>("values");      // of the readings taken (AA: distance 2)
    QTest::addColumn<int>("damaged");
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("others");
    QTest::addColumn<int>("attempts");

    using End = CommandExchange::End;
    QTest::newRow("answer") << "range" << 0 << 0 << QByteArray() << QList<Pieces> { { Shot300 } } << End::Complete
                            << QList<int> { 300 } << 0 << 0 << 0 << 1;
    QTest::newRow("AA announced, 300 ms after its shot")
        << "range" << 0 << 0 << QByteArray() << QList<Pieces> { { Shot300Echoes, Echoes } } << End::Complete
        << QList<int> { 300, 1250 } << 0 << 0 << 0 << 1;
    QTest::newRow("AA announced, never sent")
        << "range" << 0 << 0 << QByteArray() << QList<Pieces> { { Shot300Echoes } } << End::Incomplete
        << QList<int> { 300 } << 0 << 0 << 0 << 1;
    // The echoes arrive with no shot to belong to, so they count as late and their 1250 is not
    // taken. The plain shot after them announces no AA and completes the exchange.
    QTest::newRow("AA of an earlier shot before the answer")
        << "range" << 0 << 0 << QByteArray() << QList<Pieces> { { Echoes, Shot300 } } << End::Complete
        << QList<int> { 300 } << 0 << 1 << 0 << 1;
    QTest::newRow("answer left on the line before the command")
        << "range" << 0 << 0 << TestAnswers::answer55(0x81, 999, 25) << QList<Pieces> { { Shot300 } } << End::Complete
        << QList<int> { 300 } << 0 << 1 << 0 << 1;
    // The shot does not answer a self-check: it is counted under others, its 300 is left out, and
    // the exchange goes on to the 7.
    QTest::newRow("ranging answer during a self-check")
        << "selfcheck" << 0 << 0 << QByteArray() << QList<Pieces> { { Shot300, AtRest } } << End::Complete
        << QList<int> { 7 } << 0 << 0 << 1 << 1;
    QTest::newRow("damaged answer") << "range" << 0 << 0 << QByteArray()
                                    << QList<Pieces> { { TestAnswers::badCheck(Shot300) } } << End::NoAnswer
                                    << QList<int>() << 1 << 0 << 0 << 1;
    QTest::newRow("damaged AA, shot whole") << "range" << 0 << 0 << QByteArray()
                                            << QList<Pieces> { { Shot300Echoes, TestAnswers::badCheck(Echoes) } }
                                            << End::Incomplete << QList<int> { 300 } << 1 << 0 << 0 << 1;
    // The counters describe the last attempt: the damaged first answer leaves damaged at 0, and
    // only attempts = 2 shows that the command went out twice.
    QTest::newRow("damaged, then a clean repeat")
        << "range" << 0 << 1 << QByteArray() << QList<Pieces> { { TestAnswers::badCheck(Shot300) }, { Shot300 } }
        << End::Complete << QList<int> { 300 } << 0 << 0 << 0 << 2;
    // The 300 ms are up while the module is still sending its first three pieces, so the stop
    // waits to be read. Readings that arrive after it still count, as does the shot ahead of the
    // answer at rest. That answer ends the run without adding its 7, and the stop is not counted
    // as an attempt.
    QTest::newRow("run: shots until the stop's answer")
        << "range-continuous 5" << 300 << 0 << QByteArray()
        << QList<Pieces> { { Shot300, Shot300Echoes, Echoes }, { Shot300, AtRest } } << End::Complete
        << QList<int> { 300, 300, 1250, 300 } << 0 << 0 << 0 << 1;
    QTest::newRow("run: stop unanswered") << "range-continuous 5" << 300 << 0 << QByteArray()
                                          << QList<Pieces> { { Shot300 } } << End::StopUnanswered << QList<int> { 300 }
                                          << 0 << 0 << 0 << 1;
}

void CommandExchangeTest::answersBelongOrNot()
{
    QFETCH(QString, command);
    QFETCH(int, forMs);
    QFETCH(int, retry);
    QFETCH(QByteArray, before);
    QFETCH(QList<Pieces>, replies);
    QFETCH(CommandExchange::End, end);
    QFETCH(QList<int>, values);
    QFETCH(int, damaged);
    QFETCH(int, late);
    QFETCH(int, others);
    QFETCH(int, attempts);

    PtyPair module;
    QVERIFY(module.isValid());
    ModuleSession session;
    session.setWaitsForReturn(false);
    QSignalSpy opened(&session, &ModuleSession::opened);
    session.open(module.devicePath(), 115200);
    QVERIFY(opened.wait(5000));
    CommandExchange exchange(session);
    exchange.setAnswerTimeoutMs(1500);
    exchange.setRetry(retry);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    if (!before.isEmpty()) {
        // The wait lets the stale frame arrive before the command goes out; sent later, it would
        // pass for the answer to it.
        QVERIFY(module.write(before));
        QTest::qWait(300);
    }
    exchange.start(parsed(command), forMs);

    // The scripted module: each command it hears gets the next reply.
    QByteArray heard;
    int replied = 0;
    QElapsedTimer clock;
    clock.start();
    // The exchange lives in this thread, so its signals and timers move only while processEvents
    // or qWait runs the event loop. The 20 s limit turns an exchange that never ends into a
    // failure instead of a hang.
    while (finished.isEmpty()) {
        QVERIFY2(clock.elapsed() < 20000, "the exchange never ended");
        heard += module.read(1, 10);
        QCoreApplication::processEvents();
        if (heard.size() < 5)
            continue;
        // One 5-byte command is taken off per pass, so a stop that came in while pieces were being
        // written is kept for the next pass.
        heard.remove(0, 5);
        // Past the end of the script value() gives an empty list, and the module stays silent. The
        // row with the unanswered stop relies on this.
        for (const QByteArray &piece : replies.value(replied)) {
            QVERIFY(module.write(piece));
            QTest::qWait(300);
        }
        ++replied;
    }
    const CommandExchange::Result result = finished.first().first().value<CommandExchange::Result>();
    QCOMPARE(result.end, end);
    QList<int> taken;
    // AA frames are read by their second distance, so Echoes shows as 1250 and not as the 300 it
    // shares with the shot. A missing number becomes -1, which no row expects.
    for (const Reading &r : result.readings)
        taken << (r.kind == Reading::Kind::Ranging3 ? int(r.distanceM[1].value_or(-1)) : int(r.value.value_or(-1)));
    QCOMPARE(taken, values);
    QCOMPARE(result.damaged, damaged);
    QCOMPARE(result.late, late);
    QCOMPARE(result.others, others);
    QCOMPARE(result.attempts, attempts);
}

QTEST_GUILESS_MAIN(CommandExchangeTest)
#include "tst_commandexchange.moc"
