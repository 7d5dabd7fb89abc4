// Answers written by the far end of a pseudo-terminal, possibly cut across
// several writes, reach the displays through the worker and the decoder; a
// query's answer reaches its own display only.
#include "windowfixture.h"

#include "protocol/awaitedqueries.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLCDNumber>
#include <QLineEdit>
#include <QTest>

#include <thread>

namespace {

// The check is the XOR of all bytes in head, the leading 55 included. For 55 01 c8 00 19 it runs
// 54, 9c, 9c, 85, so 85 is appended. The cast to quint8 keeps a signed char from being widened
// with its sign.
QByteArray with55Check(const QByteArray &head)
{
    quint8 x = 0;
    for (char c : head)
        x ^= quint8(c);
    return head + char(x);
}

// What the displays show; the defaults are the state after the port opened.
struct Shown
{
    // A row sets only the fields its answers should change. Those left alone are compared too, so
    // an answer that reaches a wrong display fails the row.
    int d1 = 88888, d2 = 88888, d3 = 88888;
    int emission = 0, ret = 0;
    QString temperature;
    bool alarm = false;
    int shots = 0;
    double period = 40.00;
};

} // namespace

// Lets a Shown travel as a test data column, which is held in a QVariant. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Shown)

class TstModuleAnswers : public QObject
{
    Q_OBJECT
private slots:
    void answersDriveTheDisplays_data();
    void answersDriveTheDisplays();
    void queryTakesItsOwnAnswer_data();
    void queryTakesItsOwnAnswer();
    void answerRoutingInTheWindow_data();
    void answerRoutingInTheWindow();
};

void TstModuleAnswers::answersDriveTheDisplays_data()
{
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<Shown>("shown");

    // Status 01, value 0x0064 = 100 with the low byte first, temperature 0x19 = 25. This frame
    // serves in many rows as the good answer that must still get through.
    const QByteArray d100 = QByteArray::fromHex("550164001929");
    const QByteArray d200 = with55Check(QByteArray::fromHex("5501c80019"));
    Shown s;

    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("distance") << QStringList() << QList<QByteArray>{d100} << s;

    s = Shown(); s.d1 = 200; s.temperature = "25"; s.ret = 1;
    // The check byte is 28 where 29 would be right. The 100 must not show, and the decoder must
    // find the start of the next frame by itself.
    QTest::newRow("bad check dropped, next decoded")
        << QStringList() << QList<QByteArray>{QByteArray::fromHex("550164001928"), d200} << s;

    // Status 10 raises the alarm and carries no distance, so the first display keeps 88888. The
    // temperature byte ff reads as -1.
    s = Shown(); s.alarm = true; s.temperature = "-1";
    QTest::newRow("alarm, no distance") << QStringList() << QList<QByteArray>{QByteArray::fromHex("55100000ffba")} << s;

    // These rows pin the edge between unsigned and signed temperatures: 0x90 is shown as 144,
    // while 0x91 is taken as 145 - 256 = -111.
    s = Shown(); s.temperature = "144";
    QTest::newRow("temperature 0x90") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000090"))} << s;
    s.temperature = "-11"; // "-111" cut to the field's three characters
    QTest::newRow("temperature 0x91") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000091"))} << s;
    s.temperature = "0";
    QTest::newRow("temperature 0x00") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000000"))} << s;

    // Three distances, high byte first: 0064, 00c8 and 012c are 100, 200 and 300. The check here
    // is a sum, not an XOR: aa+64+c8+01+2c = 203, of which the low byte 03 is sent. The answer
    // sets no temperature, so that field stays empty.
    s = Shown(); s.d1 = 100; s.d2 = 200; s.d3 = 300; s.ret = 1;
    QTest::newRow("AA answer, big-endian") << QStringList() << QList<QByteArray>{QByteArray::fromHex("aa006400c8012c0003")} << s;
    // Bits 7 and 6 of the first distance's high byte drive the status digits
    // and stay part of the number.
    s = Shown(); s.d1 = 0xC001; s.d2 = 2; s.d3 = 3; s.emission = 1; s.ret = 0;
    // The status digits are the reverse of the row above, where both bits are clear: emission 1
    // and return 0. The first distance keeps both bits and shows as 0xC001 = 49153. The sum is
    // 170, so the check is 70.
    QTest::newRow("AA answer flags")
        << QStringList() << QList<QByteArray>{QByteArray::fromHex("aac0010002000300")
                                                  + char(quint8(0xaa + 0xc0 + 0x01 + 0x02 + 0x03))} << s;

    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    // An ignored frame changes no display, so a good one follows it in the same write. The row
    // passes only if the decoder skips exactly the ignored bytes and still decodes the 100.
    QTest::newRow("long answer ignored") << QStringList() << QList<QByteArray>{QByteArray::fromHex("aa5502102032") + d100} << s;
    QTest::newRow("DD answer ignored") << QStringList() << QList<QByteArray>{QByteArray::fromHex("dd010203040506f2") + d100} << s;
    // The first write ends after the status byte. The decoder has to keep those two bytes until
    // the rest arrives in a later block.
    QTest::newRow("split across blocks") << QStringList() << QList<QByteArray>{QByteArray::fromHex("5501"), QByteArray::fromHex("64001929")} << s;

    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("a stray 0x76 before an answer") << QStringList() << QList<QByteArray>{QByteArray::fromHex("76550164001929")} << s;

    s = Shown(); s.d1 = 200; s.temperature = "25"; s.ret = 1;
    // Both frames are decoded in turn and the later one stays on the display, hence 200.
    QTest::newRow("two frames in one block") << QStringList() << QList<QByteArray>{d100 + d200} << s;

    s = Shown(); s.temperature = "25"; s.shots = 42;
    // Status 00 carries no distance, so the awaited count query takes the value 0x002a = 42 and
    // the distance display is left alone.
    QTest::newRow("shot count") << QStringList{"Btn_Button_9"}
                                << QList<QByteArray>{with55Check(QByteArray::fromHex("55002a0019"))} << s;
    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("ranging answer is not the count") << QStringList{"Btn_Button_9"} << QList<QByteArray>{d100} << s;
    // Several echoes alone carry a distance, as bits 0 and 1 do; the status
    // digits stay as they were.
    s = Shown(); s.d1 = 42; s.temperature = "25";
    QTest::newRow("a several-echoes answer is not the count")
        << QStringList{"Btn_Button_9"} << QList<QByteArray>{with55Check(QByteArray::fromHex("55042a0019"))} << s;
    // The ranging answer goes to the distance display and leaves the query waiting; the next
    // answer, with status 00, satisfies it. The return digit stays 1, so a query's answer does not
    // touch the status digits.
    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1; s.shots = 42;
    QTest::newRow("count awaited past a ranging answer")
        << QStringList{"Btn_Button_9"} << QList<QByteArray>{d100, with55Check(QByteArray::fromHex("55002a0019"))} << s;

    s = Shown(); s.temperature = "25"; s.period = 50.00;
    // The value 88 13 is 0x1388 = 5000, shown in hundredths as 50.00.
    QTest::newRow("code read") << QStringList{"Param_Set_Btn"} << QList<QByteArray>{QByteArray::fromHex("5500881319d7")} << s;
    // One answer satisfies one query, the one sent first.
    s.period = 40.00; s.shots = 5000;
    // The same answer as in the row above, but the count was asked for first: 5000 goes to the
    // shot count and the period keeps its 40.00. The temperature of 25 is carried over in s from
    // that row.
    QTest::newRow("count and code read, one answer") << QStringList{"Btn_Button_9", "Param_Set_Btn"}
                                         << QList<QByteArray>{QByteArray::fromHex("5500881319d7")} << s;
}

void TstModuleAnswers::answersDriveTheDisplays()
{
    QFETCH(QStringList, queries);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(Shown, shown);

    WindowFixture f;
    QVERIFY(f.portOpen());
    for (const QString &query : queries)
        f.click(query.toLatin1().constData());
    // Drains the query frames from the line, so the queries have gone out before the first answer
    // is written. An answer ahead of its query would find nothing awaited.
    f.pty.readUntilQuiet(100, 1000);

    for (const QByteArray &piece : writes) {
        QVERIFY(f.pty.write(piece));
        // Longer than a receive window, so each piece arrives as its own block.
        QTest::qWait(80);
    }
    // A fixed wait rather than polling: several rows expect a display not to change, and a poll
    // for that would succeed before the answer had been handled.
    QTest::qWait(100);

    QCOMPARE(f.widget<QLCDNumber>("lcddistance1")->intValue(), shown.d1);
    QCOMPARE(f.widget<QLCDNumber>("lcddistance2")->intValue(), shown.d2);
    QCOMPARE(f.widget<QLCDNumber>("lcddistance3")->intValue(), shown.d3);
    QCOMPARE(f.widget<QLCDNumber>("lcdstatus_C")->intValue(), shown.emission);
    QCOMPARE(f.widget<QLCDNumber>("lcdstatus_H")->intValue(), shown.ret);
    QCOMPARE(f.widget<QLineEdit>("TempEdit")->text(), shown.temperature);
    QCOMPARE(f.widget<QLabel>("label_warning")->styleSheet().endsWith(
                 shown.alarm ? QStringLiteral("rgb(255,0,0)") : QStringLiteral("rgb(0,255,0)")),
             true);
    QCOMPARE(f.widget<QLCDNumber>("LaserNum")->intValue(), shown.shots);
    QCOMPARE(f.widget<QDoubleSpinBox>("Period_Para_spbox")->value(), shown.period);
}

// The routing rule alone, with the clock given in ms. Steps: "code@T" and
// "count@T" send a query at T ms, "SS@T" is a valid 0x55 answer with status
// byte SS (hex) at T, "AA@T" an AA answer, "lapse" the port closed or opened.
// taken lists, for each answer in turn, the query it satisfied or "-".
void TstModuleAnswers::queryTakesItsOwnAnswer_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("taken");

    QTest::newRow("count, code read: answered in order")
        << QStringList{"count@0", "code@1", "00@10", "00@11"} << QStringList{"count", "code"};
    QTest::newRow("code read, count: answered in order")
        << QStringList{"code@0", "count@1", "00@10", "00@11"} << QStringList{"code", "count"};
    // Bit 0 or bit 1 of the status marks a distance: 81 and 01 have the first, 02 the second, c3
    // both. These answers and the AA one leave both queries waiting for the two plain ones at the
    // end.
    QTest::newRow("ranging answers satisfy neither")
        << QStringList{"code@0", "count@0", "81@5", "01@6", "02@7", "c3@8", "AA@9", "00@10", "00@11"}
        << QStringList{"-", "-", "-", "-", "-", "code", "count"};
    QTest::newRow("several echoes carry a distance: neither query")
        << QStringList{"code@0", "04@5", "count@6", "04@7", "00@8", "00@9"} << QStringList{"-", "-", "code", "count"};
    // d0 and 50 have only bits from 4 upwards set. With bits 0 to 2 clear they carry no distance
    // and count as answers to a query.
    QTest::newRow("alarm and return bits do not matter")
        << QStringList{"code@0", "count@0", "d0@5", "50@6"} << QStringList{"code", "count"};
    QTest::newRow("one answer per query")
        << QStringList{"code@0", "00@5", "00@6"} << QStringList{"code", "-"};
    QTest::newRow("nothing awaited") << QStringList{"00@5"} << QStringList{"-"};
    // The age is 3099 - 100 = 2999 ms. The next row has 3000 ms, which is already too old, so the
    // limit itself is outside.
    QTest::newRow("answered just before 3 s")
        << QStringList{"code@100", "00@3099"} << QStringList{"code"};
    QTest::newRow("lapsed at 3 s")
        << QStringList{"code@100", "00@3100", "00@3101"} << QStringList{"-", "-"};
    // At 3500 ms the code read is 3500 ms old and gone, the count 1500 ms old and still awaited. A
    // lapsed query must not block the ones behind it.
    QTest::newRow("a lapsed query is passed over for a live one")
        << QStringList{"code@0", "count@2000", "00@3500"} << QStringList{"count"};
    // Shows that the oldest query is taken first. The answer at 200 takes the one from 0, and the
    // one from 100 is 2950 ms old at 3050 and still good. Had the newer been taken first, the
    // other would have lapsed by then.
    QTest::newRow("the same query twice")
        << QStringList{"code@0", "code@100", "00@200", "00@3050", "00@3060"} << QStringList{"code", "code", "-"};
    QTest::newRow("port closed or opened")
        << QStringList{"code@0", "count@0", "lapse", "00@1", "count@2", "00@3"} << QStringList{"-", "count"};
}

void TstModuleAnswers::queryTakesItsOwnAnswer()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, taken);

    AwaitedQueries queries;
    QStringList seen;
    for (const QString &step : steps) {
        if (step == QLatin1String("lapse")) {
            // Sends and lapses add nothing to seen, so taken has one entry for each answer, not
            // for each step.
            queries.lapseAll();
            continue;
        }
        const QString what = step.section(QLatin1Char('@'), 0, 0);
        const qint64 at = step.section(QLatin1Char('@'), 1).toLongLong();
        if (what == QLatin1String("code") || what == QLatin1String("count")) {
            const auto query = what == QLatin1String("code") ? AwaitedQueries::CodeRead : AwaitedQueries::ShotCount;
            queries.await(query, at);
            QVERIFY(queries.isAwaited(query, at));
            continue;
        }
        // An 0x55 step sets only the status and relies on the default kind of a DecodedAnswer; the
        // AA step sets only the kind.
        DecodedAnswer answer;
        if (what == QLatin1String("AA"))
            answer.kind = DecodedAnswer::AnswerAA;
        else
            answer.status = quint8(what.toUInt(nullptr, 16));
        // Counted before and after at the same time, so no query can lapse in between. A take that
        // succeeds must remove exactly one query, and one that fails none.
        const int before = queries.count(at);
        AwaitedQueries::Query query;
        const bool took = queries.take(answer, at, &query);
        QCOMPARE(queries.count(at), took ? before - 1 : before);
        // The query is not initialised above, so it is read only when take reported success.
        seen << (!took ? QStringLiteral("-") : query == AwaitedQueries::CodeRead ? QStringLiteral("code")
                                                                                 : QStringLiteral("count"));
    }
    QCOMPARE(seen, taken);
}

namespace {

// A 0x55 answer: status, 16-bit value, temperature byte, check.
QByteArray answer55(quint8 status, quint16 value, quint8 temperature)
{
    // Builds the low byte first: 5500 is 0x157c and goes out as 7c 15.
    QByteArray head;
    head += char(0x55);
    head += char(status);
    head += char(value & 0xff);
    head += char(value >> 8);
    head += char(temperature);
    return with55Check(head);
}

} // namespace

// Steps against the window: "click NAME"; "answer SS VALUE TT" writes a 0x55
// answer (status hex, value decimal, temperature byte hex) and waits until the
// window has applied it (the temperature field shows TT, so every answer of a
// row has its own); "raw HEX" writes bytes as they are; "wait MS"; "reopen"
// closes and opens the port.
void TstModuleAnswers::answerRoutingInTheWindow_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<double>("period");
    QTest::addColumn<int>("shots");
    QTest::addColumn<int>("distance");

    // The order of the answers decides, not their values: 42 goes to the count, which was asked
    // for first, and 5000 to the period as 50.00. Neither carries a distance, so 88888 stays.
    QTest::newRow("count, then code read")
        << QStringList{"click Btn_Button_9", "click Param_Set_Btn", "answer 00 42 19", "answer 00 5000 1a"}
        << 50.00 << 42 << 88888;
    QTest::newRow("code read, then count")
        << QStringList{"click Param_Set_Btn", "click Btn_Button_9", "answer 00 5000 19", "answer 00 42 1a"}
        << 50.00 << 42 << 88888;
    // A 5500 m distance read as a period would be 55.00.
    QTest::newRow("code read during continuous ranging")
        << QStringList{"click Btn_Button_4", "click Param_Set_Btn", "answer 81 5500 19",
                       "raw aa157c04e207d00094", "answer 81 5500 1a", "answer 00 4300 1b", "answer 81 5500 1c"}
        << 43.00 << 0 << 5500;
    // Status 82 has bit 1 set, so these answers feed the distance display before and after the
    // count arrives and never the shot count.
    QTest::newRow("count during continuous ranging")
        << QStringList{"click Btn_Button_5", "click Btn_Button_9", "answer 82 5500 19", "answer 00 42 1a",
                       "answer 82 5500 1b"}
        << 40.00 << 42 << 5500;
    // The second query is sent while the first still waits. The plain answers are handed out in
    // the order of sending, 4300 as the period 43.00 and then 42 as the count, however many
    // ranging answers lie between.
    QTest::newRow("both queries during continuous ranging")
        << QStringList{"click Btn_Button_4", "click Param_Set_Btn", "answer 81 5500 19", "click Btn_Button_9",
                       "answer 81 5500 1a", "answer 00 4300 1b", "answer 81 5500 1c", "answer 00 42 1d"}
        << 43.00 << 42 << 5500;
    // 3200 ms is past the limit of 3 s, so the 5000 finds no query and the period keeps 40.00. The
    // ranging answer after it shows that the display still works.
    QTest::newRow("code read unanswered, an answer after 3 s")
        << QStringList{"click Param_Set_Btn", "wait 3200", "answer 00 5000 19", "answer 81 5500 1a"}
        << 40.00 << 0 << 5500;
    QTest::newRow("code read unanswered, an answer after close and open")
        << QStringList{"click Param_Set_Btn", "click Btn_Button_9", "reopen", "answer 00 5000 19",
                       "answer 00 42 1a"}
        << 40.00 << 0 << 88888;
    // Closing the port drops the first query for good. The late 5000 is lost, and only the query
    // sent after the reopening gets its value, 4300 as 43.00.
    QTest::newRow("a lapsed code read, then one answered")
        << QStringList{"click Param_Set_Btn", "reopen", "answer 00 5000 19", "click Param_Set_Btn",
                       "answer 00 4300 1a"}
        << 43.00 << 0 << 88888;
    QTest::newRow("a code read takes one answer")
        << QStringList{"click Param_Set_Btn", "answer 00 4300 19", "answer 00 5000 1a"}
        << 43.00 << 0 << 88888;
}

void TstModuleAnswers::answerRoutingInTheWindow()
{
    QFETCH(QStringList, steps);
    QFETCH(double, period);
    QFETCH(int, shots);
    QFETCH(int, distance);

    WindowFixture f;
    QVERIFY(f.portOpen());
    auto *temperature = f.widget<QLineEdit>("TempEdit");
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words.first();
        if (verb == QLatin1String("click")) {
            f.click(words.at(1).toLatin1().constData());
            // The frame reaches the far end before any answer to it.
            QVERIFY(!f.pty.read(5, 5000).isEmpty());
        } else if (verb == QLatin1String("answer")) {
            const quint8 t = quint8(words.at(3).toUInt(nullptr, 16));
            QVERIFY(f.pty.write(answer55(quint8(words.at(1).toUInt(nullptr, 16)), quint16(words.at(2).toUInt()), t)));
            QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), AnswerDisplay::temperatureText(t), 5000);
        } else if (verb == QLatin1String("raw")) {
            // Does not wait for the window. Bytes arrive in the order written, so the next answer
            // step, which does wait, also covers these.
            QVERIFY(f.pty.write(QByteArray::fromHex(words.at(1).toLatin1())));
        } else if (verb == QLatin1String("wait")) {
            // The event loop keeps running here, and the age of a query grows by the real clock.
            QTest::qWait(words.at(1).toInt());
        } else if (verb == QLatin1String("reopen")) {
            f.click("openButton");
            QVERIFY(!f.portOpen());
            f.click("openButton");
            QVERIFY(f.portOpen());
        } else {
            // Ends the row at once, so a misspelt step cannot be passed over and leave a test that
            // checks less than it says.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    // Looked at only after the last step, so the three values are what remains once all answers of
    // the row have been handled. A later answer that wrongly overwrote a display shows here.
    QCOMPARE(f.widget<QDoubleSpinBox>("Period_Para_spbox")->value(), period);
    QCOMPARE(f.widget<QLCDNumber>("LaserNum")->intValue(), shots);
    QCOMPARE(f.widget<QLCDNumber>("lcddistance1")->intValue(), distance);
}

QTEST_MAIN(TstModuleAnswers)
#include "tst_moduleanswers.moc"
