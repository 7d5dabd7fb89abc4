// Each command button, with the values of its group's inputs, puts exactly its
// frame on the line (read at the far end of a pseudo-terminal) and echoes it
// in the send view.
#include "windowfixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTest>

using Inputs = QMap<QString, QVariant>;
// Keys are the object names of the input widgets, and each value is converted to suit the widget's
// type when the row runs.
Q_DECLARE_METATYPE(Inputs)

class TstModuleCommands : public QObject
{
    Q_OBJECT
private slots:
    void buttonSendsItsFrame_data();
    void buttonSendsItsFrame();
    void codeSetForFixedPulseCodesSendsNothing_data();
    void codeSetForFixedPulseCodesSendsNothing();
};

void TstModuleCommands::buttonSendsItsFrame_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Inputs>("inputs");
    QTest::addColumn<QByteArray>("frame");

    // Each frame is 55, a command byte, two parameter bytes and the XOR of those four: for standby
    // 55 ^ 00 ^ 00 ^ 00 = 55, for self-check 55 ^ 01 = 54.
    QTest::newRow("standby") << "Btn_Button_1" << Inputs() << QByteArray::fromHex("5500000055");
    QTest::newRow("self-check") << "Btn_Button_2" << Inputs() << QByteArray::fromHex("5501000054");
    QTest::newRow("stop") << "Btn_Button_7" << Inputs() << QByteArray::fromHex("550800005d");
    // The box's index is sent plus one: index 0 goes out as 01 and index 1 as 02.
    QTest::newRow("single, first target") << "Btn_Button_3" << Inputs{{"HeadTailbox", 0}} << QByteArray::fromHex("5502010056");
    QTest::newRow("single, last target") << "Btn_Button_3" << Inputs{{"HeadTailbox", 1}} << QByteArray::fromHex("5502020055");
    QTest::newRow("1 Hz, first target") << "Btn_Button_4" << Inputs{{"HeadTailbox", 0}} << QByteArray::fromHex("5503010057");
    QTest::newRow("1 Hz, last target") << "Btn_Button_4" << Inputs{{"HeadTailbox", 1}} << QByteArray::fromHex("5503020054");
    QTest::newRow("5 Hz, first target") << "Btn_Button_5" << Inputs{{"HeadTailbox", 0}} << QByteArray::fromHex("5504010050");
    QTest::newRow("5 Hz, last target") << "Btn_Button_5" << Inputs{{"HeadTailbox", 1}} << QByteArray::fromHex("5504020053");
    // Without inputs the row relies on the window's own start values: 09 is code 9 and 0x12 is 18
    // s.
    QTest::newRow("designate, defaults") << "Btn_Button_6" << Inputs() << QByteArray::fromHex("550509124b");
    QTest::newRow("designate 16 for 60 s") << "Btn_Button_6" << Inputs{{"code_set_spbox", 16}, {"timef_set_spbox", 60}}
                                           << QByteArray::fromHex("5505103c7c");
    // The gate goes out low byte first: 50 is 32 00, and 20000 = 0x4e20 is 20 4e.
    QTest::newRow("range gate 50") << "Btn_Button_8" << Inputs{{"select_spbox", 50}} << QByteArray::fromHex("550932006e");
    QTest::newRow("range gate 20000") << "Btn_Button_8" << Inputs{{"select_spbox", 20000}} << QByteArray::fromHex("5509204e32");
    QTest::newRow("shot count") << "Btn_Button_9" << Inputs() << QByteArray::fromHex("550a00005f");
    // The code is part of the command byte: reading code n sends 0x20 + n, setting it 0x10 + n.
    // Set 16 is thus 0x20 and read 1 is 0x21, next to each other without overlapping. For a set,
    // the period follows in hundredths, low byte first: 63.00 is 6300 = 0x189c, sent as 9c 18.
    QTest::newRow("code read 1") << "Param_Set_Btn" << Inputs{{"Edit_Cd_Spbx", 1}} << QByteArray::fromHex("5521000074");
    QTest::newRow("code read 16") << "Param_Set_Btn" << Inputs{{"Edit_Cd_Spbx", 16}} << QByteArray::fromHex("5530000065");
    QTest::newRow("code set 9, 40.00") << "Param_Chg_Btn" << Inputs{{"Edit_Cd_Spbx", 9}, {"Period_Para_spbox", 40.00}}
                                       << QByteArray::fromHex("5519a00fe3");
    // The period the box shows goes out: 40.05 is 4005 (A5 0F), not 4004.
    QTest::newRow("code set 9, 40.05") << "Param_Chg_Btn" << Inputs{{"Edit_Cd_Spbx", 9}, {"Period_Para_spbox", 40.05}}
                                       << QByteArray::fromHex("5519a50fe6");
    QTest::newRow("code set 16, 63.00") << "Param_Chg_Btn" << Inputs{{"Edit_Cd_Spbx", 16}, {"Period_Para_spbox", 63.00}}
                                        << QByteArray::fromHex("55209c18f1");
}

void TstModuleCommands::buttonSendsItsFrame()
{
    QFETCH(QString, button);
    QFETCH(Inputs, inputs);
    QFETCH(QByteArray, frame);

    // A new window for each row, so the inputs start at their defaults and the send view starts
    // empty.
    WindowFixture f;
    QVERIFY(f.portOpen());
    // QMap iterates in key order, so Edit_Cd_Spbx is set before Period_Para_spbox, whatever order
    // a row lists them in.
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        QWidget *input = f.window->findChild<QWidget *>(it.key());
        QVERIFY(input);
        if (auto *combo = qobject_cast<QComboBox *>(input))
            combo->setCurrentIndex(it.value().toInt());
        else if (auto *spin = qobject_cast<QSpinBox *>(input))
            spin->setValue(it.value().toInt());
        else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(input))
            dspin->setValue(it.value().toDouble());
    }
    f.click(button.toLatin1().constData());
    // Reading until the line falls quiet, and not just five bytes, lets any extra byte fail the
    // comparison.
    QCOMPARE(f.pty.readUntilQuiet(200, 3000), frame);
    QCOMPARE(f.sendView(), QString::fromLatin1(frame.toHex(' ').toUpper()));

    // A second click sends the same frame again and adds a second line.
    f.click(button.toLatin1().constData());
    QCOMPARE(f.pty.readUntilQuiet(200, 3000), frame);
    const QString line = QString::fromLatin1(frame.toHex(' ').toUpper());
    QCOMPARE(f.sendView(), line + QLatin1Char('\n') + line);
    QCOMPARE(f.boxes->count(), 0);
}

void TstModuleCommands::codeSetForFixedPulseCodesSendsNothing_data()
{
    QTest::addColumn<int>("code");
    // Code 9 is the lowest one for which the table above expects a set frame; 1 to 8 are all tried
    // here.
    for (int code = 1; code <= 8; ++code)
        QTest::newRow(qPrintable(QString("pulse code %1").arg(code))) << code;
}

void TstModuleCommands::codeSetForFixedPulseCodesSendsNothing()
{
    QFETCH(int, code);
    WindowFixture f;
    QVERIFY(f.portOpen());
    f.widget<QSpinBox>("Edit_Cd_Spbx")->setValue(code);
    f.click("Param_Chg_Btn");
    // Sending nothing can only be seen by waiting: the read has to end with no bytes. The empty
    // send view then shows that no frame was echoed either.
    QCOMPARE(f.pty.readUntilQuiet(150, 1000), QByteArray());
    QVERIFY(f.sendView().isEmpty());
}

QTEST_MAIN(TstModuleCommands)
#include "tst_modulecommands.moc"
