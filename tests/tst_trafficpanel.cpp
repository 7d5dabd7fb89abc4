// The traffic panel in the window: received blocks in the receive view, the
// manual send of typed hex, the clear buttons and saving the receive log.
#include "windowfixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLCDNumber>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

// The tests drive a real window through a pseudo terminal: bytes written to the pty arrive as if
// from the module, and what the window sends is read back from it. WindowFixture gives each test a
// fresh window and also records the message boxes and file dialogs that open. Received bytes reach
// the window through the event loop, so a test has to wait with QTRY before it looks at the views
// or displays.
class TstTrafficPanel : public QObject
{
    Q_OBJECT
private slots:
    void hexWithTimestampShowsTwoLines();
    void hiddenBlocksAreStillDecoded();
    void markupArrivesAsCharacters();
    void clearButtons();
    void manualSend_data();
    void manualSend();
    void saveWritesTheReceiveView();
    void saveCancelledWritesNothing();
    void saveFailureIsReported_data();
    void saveFailureIsReported();
};

void TstTrafficPanel::hexWithTimestampShowsTwoLines()
{
    WindowFixture f;
    f.widget<QCheckBox>("checkBox_hex")->setChecked(true);
    f.widget<QCheckBox>("timeZoneCheckBox")->setChecked(true);
    QVERIFY(f.pty.write(QByteArray::fromHex("550a")));
    QTRY_VERIFY(!f.receiveView().isEmpty());
    // Expected are the time in brackets, "R:", then on a second line a blank and the bytes as
    // lower-case hex pairs.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]R:\\n 55 0a$")).match(f.receiveView()).hasMatch(),
             qPrintable(f.receiveView()));
}

void TstTrafficPanel::hiddenBlocksAreStillDecoded()
{
    WindowFixture f;
    f.widget<QCheckBox>("checkBox_Show")->setChecked(false);
    // The distance is sent low byte first: 64 00 is 0x0064, or 100. The last byte is the XOR of
    // the five before it, 0x29.
    QVERIFY(f.pty.write(QByteArray::fromHex("550164001929")));
    QTRY_COMPARE(f.widget<QLCDNumber>("lcddistance1")->intValue(), 100);
    // Checked only after the distance has appeared; before that an empty view would prove nothing.
    QVERIFY(f.receiveView().isEmpty());
}

void TstTrafficPanel::markupArrivesAsCharacters()
{
    WindowFixture f;
    const QByteArray markup = "<b>x</b><img src=\"file:///etc/passwd\">&amp;";
    QVERIFY(f.pty.write(markup));
    QTRY_VERIFY(!f.receiveView().isEmpty());
    QCOMPARE(f.receiveView(), QString::fromUtf8(markup));
}

void TstTrafficPanel::clearButtons()
{
    WindowFixture f;
    // The click sends a command, which puts a line in the send view for the clear button to
    // remove.
    f.click("Btn_Button_1");
    // The status byte 81 differs from the 01 used above in its top bit, and the check changes with
    // it to A9.
    QVERIFY(f.pty.write(QByteArray::fromHex("5581640019a9")));
    QTRY_COMPARE(f.widget<QLCDNumber>("lcddistance1")->intValue(), 100);
    QCOMPARE(f.widget<QLCDNumber>("lcdstatus_C")->intValue(), 1);
    QCOMPARE(f.widget<QLCDNumber>("lcdstatus_H")->intValue(), 1);

    f.click("Btn_clear_Rec");
    // This button empties the receive view alone; the distance and the send view have to survive
    // it.
    QVERIFY(f.receiveView().isEmpty());
    QCOMPARE(f.widget<QLCDNumber>("lcddistance1")->intValue(), 100);
    QVERIFY(!f.sendView().isEmpty());

    f.click("Btn_clear_Send");
    QVERIFY(f.sendView().isEmpty());
    // After clearing, 88888 stands in the distance displays, while the status displays return to
    // 0.
    for (const char *name : { "lcddistance1", "lcddistance2", "lcddistance3" })
        QCOMPARE(f.widget<QLCDNumber>(name)->intValue(), 88888);
    for (const char *name : { "lcdstatus_C", "lcdstatus_H", "lcdstatus_more" })
        QCOMPARE(f.widget<QLCDNumber>(name)->intValue(), 0);
}

void TstTrafficPanel::manualSend_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("spaced") << "AA 55" << true << QByteArray::fromHex("aa55");
    QTest::newRow("joined lower case") << "aa55" << true << QByteArray::fromHex("aa55");
    QTest::newRow("extra blanks") << " AA  55 " << true << QByteArray::fromHex("aa55");
    QTest::newRow("tabs and line breaks") << "AA\t55\n01\n02" << true << QByteArray::fromHex("aa550102");
    QTest::newRow("not hex") << "GZ" << false << QByteArray();
    // The valid pair "12" must not be sent on its own: one bad digit rejects the whole text.
    QTest::newRow("lone digit") << "123" << false << QByteArray();
    // The two digits of a byte have to touch, although blanks between bytes are free.
    QTest::newRow("digit cut by blank") << "A 5" << false << QByteArray();
    QTest::newRow("markup") << "<b>AA</b>" << false << QByteArray();
}

void TstTrafficPanel::manualSend()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, bytes);

    WindowFixture f;
    f.widget<QTextEdit>("sendtextEdit")->setPlainText(typed);
    f.click("sendButton");
    // For refused text this waits until the line stays quiet, which shows that not a single byte
    // went out.
    QCOMPARE(f.pty.readUntilQuiet(150, 2000), bytes);
    QCOMPARE(f.widget<QTextEdit>("sendtextEdit")->toPlainText(), typed);
    if (accepted) {
        // The send view shows upper-case pairs with a blank between them, however the text was
        // typed: "aa55" appears as "AA 55".
        QCOMPARE(f.sendView(), QString::fromLatin1(bytes.toHex(' ').toUpper()));
        QCOMPARE(f.boxes->count(), 0);
    } else {
        QVERIFY(f.sendView().isEmpty());
        QTRY_COMPARE(f.boxes->count(), 1);
        QCOMPARE(f.boxes->titles.first(), QStringLiteral("warning"));
        QVERIFY(!f.boxes->texts.first().isEmpty());
    }
}

void TstTrafficPanel::saveWritesTheReceiveView()
{
    WindowFixture f;
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file is much longer than the new text, so any part that was not cut off would show
    // in the final comparison.
    old.write(QByteArray(10000, 'x'));
    old.close();

    QVERIFY(f.pty.write(QStringLiteral("测距 <i>ok</i>").toUtf8()));
    QTRY_VERIFY(!f.receiveView().isEmpty());
    f.boxes->fileAnswer = path;
    f.click("saveDataButton");
    QTRY_VERIFY(f.boxes->count() >= 1);
    // The replace-confirmation of the dialog may come first; the last box is ours.
    QCOMPARE(f.boxes->texts.last(), QStringLiteral("save complete"));
    QCOMPARE(f.boxes->dialogTitles, QStringList{ QStringLiteral("test document") });
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.\\d{3}-\\w+$"))
                 .match(f.boxes->proposedNames.value(0)).hasMatch(),
             qPrintable(f.boxes->proposedNames.value(0)));
    // No temporary or backup file may be left beside the saved one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{ QStringLiteral("traffic.txt") });
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), QStringLiteral("测距 <i>ok</i>"));
}

void TstTrafficPanel::saveCancelledWritesNothing()
{
    WindowFixture f;
    QTemporaryDir dir;
    f.boxes->fileAnswer.clear();
    f.click("saveDataButton");
    QTRY_COMPARE(f.boxes->dialogTitles.size(), 1);
    // A box that came late would be missed without this pause.
    QTest::qWait(100);
    QCOMPARE(f.boxes->count(), 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TstTrafficPanel::saveFailureIsReported_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent-folder/log.txt");
    // Linux lets /dev/full be opened but refuses every write for lack of space, so this failure
    // shows up after the open has succeeded.
    QTest::newRow("full device") << QStringLiteral("/dev/full");
}

void TstTrafficPanel::saveFailureIsReported()
{
    QFETCH(QString, target);
    WindowFixture f;
    QVERIFY(f.pty.write(QByteArray(5000, 'A')));
    QTRY_VERIFY(!f.receiveView().isEmpty());
    // The call goes by name and skips the file dialog, so the method must stay known to Qt's
    // meta-object system under this name and with one QString argument.
    QMetaObject::invokeMethod(f.window.get(), "saveTextByIODevice", Q_ARG(QString, target));
    QTRY_COMPARE(f.boxes->count(), 1);
    QVERIFY(f.boxes->texts.first() != QStringLiteral("save complete"));
    QVERIFY2(f.boxes->texts.first().contains(target), qPrintable(f.boxes->texts.first()));
}

QTEST_MAIN(TstTrafficPanel)
#include "tst_trafficpanel.moc"
