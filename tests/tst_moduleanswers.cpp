// Answers written by the far end of a pseudo-terminal, possibly cut across
// several writes, reach the displays through the worker and the decoder.
#include "windowfixture.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLCDNumber>
#include <QLineEdit>
#include <QTest>

#include <thread>

namespace {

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
    int d1 = 88888, d2 = 88888, d3 = 88888;
    int emission = 0, ret = 0;
    QString temperature;
    bool alarm = false;
    int shots = 0;
    double period = 40.00;
};

} // namespace

Q_DECLARE_METATYPE(Shown)

class TstModuleAnswers : public QObject
{
    Q_OBJECT
private slots:
    void answersDriveTheDisplays_data();
    void answersDriveTheDisplays();
};

void TstModuleAnswers::answersDriveTheDisplays_data()
{
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<Shown>("shown");

    const QByteArray d100 = QByteArray::fromHex("550164001929");
    const QByteArray d200 = with55Check(QByteArray::fromHex("5501c80019"));
    Shown s;

    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("distance") << QStringList() << QList<QByteArray>{d100} << s;

    s = Shown(); s.d1 = 200; s.temperature = "25"; s.ret = 1;
    QTest::newRow("bad check dropped, next decoded")
        << QStringList() << QList<QByteArray>{QByteArray::fromHex("550164001928"), d200} << s;

    s = Shown(); s.alarm = true; s.temperature = "-1";
    QTest::newRow("alarm, no distance") << QStringList() << QList<QByteArray>{QByteArray::fromHex("55100000ffba")} << s;

    s = Shown(); s.temperature = "144";
    QTest::newRow("temperature 0x90") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000090"))} << s;
    s.temperature = "-11"; // "-111" cut to the field's three characters
    QTest::newRow("temperature 0x91") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000091"))} << s;
    s.temperature = "0";
    QTest::newRow("temperature 0x00") << QStringList() << QList<QByteArray>{with55Check(QByteArray::fromHex("5500000000"))} << s;

    s = Shown(); s.d1 = 100; s.d2 = 200; s.d3 = 300; s.ret = 1;
    QTest::newRow("AA answer, big-endian") << QStringList() << QList<QByteArray>{QByteArray::fromHex("aa006400c8012c0003")} << s;
    // Bits 7 and 6 of the first distance's high byte drive the status digits
    // and stay part of the number.
    s = Shown(); s.d1 = 0xC001; s.d2 = 2; s.d3 = 3; s.emission = 1; s.ret = 0;
    QTest::newRow("AA answer flags")
        << QStringList() << QList<QByteArray>{QByteArray::fromHex("aac0010002000300")
                                                  + char(quint8(0xaa + 0xc0 + 0x01 + 0x02 + 0x03))} << s;

    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("long answer ignored") << QStringList() << QList<QByteArray>{QByteArray::fromHex("aa5502102032") + d100} << s;
    QTest::newRow("DD answer ignored") << QStringList() << QList<QByteArray>{QByteArray::fromHex("dd010203040506f2") + d100} << s;
    QTest::newRow("split across blocks") << QStringList() << QList<QByteArray>{QByteArray::fromHex("5501"), QByteArray::fromHex("64001929")} << s;

    s = Shown();
    QTest::newRow("0x76 swallows the header") << QStringList() << QList<QByteArray>{QByteArray::fromHex("76550164001929")} << s;

    s = Shown(); s.d1 = 200; s.temperature = "25"; s.ret = 1;
    QTest::newRow("two frames in one block") << QStringList() << QList<QByteArray>{d100 + d200} << s;

    s = Shown(); s.temperature = "25"; s.shots = 42;
    QTest::newRow("shot count") << QStringList{"Btn_Button_9"}
                                << QList<QByteArray>{with55Check(QByteArray::fromHex("55002a0019"))} << s;
    s = Shown(); s.d1 = 100; s.temperature = "25"; s.ret = 1;
    QTest::newRow("ranging answer is not the count") << QStringList{"Btn_Button_9"} << QList<QByteArray>{d100} << s;
    s.shots = 42;
    QTest::newRow("count awaited past a ranging answer")
        << QStringList{"Btn_Button_9"} << QList<QByteArray>{d100, with55Check(QByteArray::fromHex("55002a0019"))} << s;

    s = Shown(); s.temperature = "25"; s.period = 50.00;
    QTest::newRow("code read") << QStringList{"Param_Set_Btn"} << QList<QByteArray>{QByteArray::fromHex("5500881319d7")} << s;
    s.shots = 5000;
    QTest::newRow("code read and count") << QStringList{"Btn_Button_9", "Param_Set_Btn"}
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
    f.pty.readUntilQuiet(100, 1000);

    for (const QByteArray &piece : writes) {
        QVERIFY(f.pty.write(piece));
        // Longer than a receive window, so each piece arrives as its own block.
        QTest::qWait(80);
    }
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

QTEST_MAIN(TstModuleAnswers)
#include "tst_moduleanswers.moc"
