// Days of running in minutes: a fast scripted module floods the window with
// three-target shots, HEX and time stamps on and the readings page shown.
// The window's memory stays flat once its views are full (the receive and
// send views keep their last lines, the plot its rings), while saving the
// log still writes every block received since the last clear, compared here
// with what the module sent.
#include "answerframes.h"
#include "windowfixture.h"

#include "console/viewappend.h"
#include "ui/readingspage.h"

#include <QCheckBox>
#include <QFile>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer holds freed memory back in its quarantine (256 MiB by
// default), which would show here as growth the window itself does not have.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0";
}
#endif

class TstSoak : public QObject
{
    Q_OBJECT
private slots:
    void memoryFlatAndSavedLogWhole();
    void viewLinesFollowTheBox_data();
    void viewLinesFollowTheBox();
};

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// One shot of three targets, as the module gives it during 5 Hz ranging: the
// 0x55 answer with the several-echoes bit, then the AA answer.
QByteArray shot(int i)
{
    const quint16 d = quint16(1200 + i % 5);
    return TestAnswers::answer55(0x05, d, 25) + TestAnswers::answerAA(d, quint16(d + 300), quint16(d + 700));
}

// The bytes of every data line of a saved HEX log with time stamps: lines
// alternate between "[hh:mm:ss]R:" and " xx xx ...".
bool bytesOfHexLog(const QByteArray &log, QByteArray *bytes, QString *why)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]R:$"));
    const QList<QByteArray> lines = log.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines.at(i));
        if (i % 2 == 0) {
            if (!stamp.match(line).hasMatch()) {
                *why = QStringLiteral("line %1 is no time stamp: %2").arg(i + 1).arg(line.left(40));
                return false;
            }
            continue;
        }
        if (!line.startsWith(QLatin1Char(' '))) {
            *why = QStringLiteral("line %1 is no hex line").arg(i + 1);
            return false;
        }
        *bytes += QByteArray::fromHex(lines.at(i));
    }
    return true;
}

// The line a traffic view shows for block: the block itself on the receive
// view (text mode), its upper-case hex on the send view.
QString lineOf(const QByteArray &block, bool sent)
{
    return sent ? QString::fromLatin1(block.toHex(' ').toUpper()) : QString::fromUtf8(block);
}

// Makes block reach the view under test: the module sends it (receive view)
// or the operator types it as hex and presses send (send view), then waits
// until the view shows it.
bool give(WindowFixture &f, const QByteArray &block, bool sent)
{
    if (sent) {
        f.widget<QTextEdit>("sendtextEdit")->setPlainText(QString::fromLatin1(block.toHex(' ')));
        f.click("sendButton");
        const QByteArray out = f.pty.read(block.size(), 5000);
        if (out != block)
            return false;
    } else if (!f.pty.write(block)) {
        return false;
    }
    auto *view = f.widget<QTextEdit>(sent ? "SendAlltextEdit" : "recvtextEdit");
    QString last = lineOf(block, sent);
    last.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return QTest::qWaitFor([&] { return view->toPlainText().endsWith(last); }, 5000);
}

} // namespace

void TstSoak::memoryFlatAndSavedLogWhole()
{
    // 8 h at 5 Hz, sent a hundred shots at a time as fast as the window takes them.
    constexpr int Shots = 8 * 3600 * 5;
    constexpr int ShotsPerWrite = 100;
    constexpr int ViewLines = 100;
    WindowFixture f;
    QVERIFY(f.portOpen());
    f.widget<QCheckBox>("checkBox_hex")->setChecked(true);
    f.widget<QCheckBox>("timeZoneCheckBox")->setChecked(true);
    auto *page = f.window->findChild<ReadingsPage *>();
    f.widget<QTabWidget>("tabWidget")->setCurrentWidget(page);
    // Fewer lines than the default: each line here holds a hundred shots
    // (4,500 characters, where a line at 100 shots/s holds two), so that the
    // view holds what 10,000 lines hold on the bench and is full within the
    // first tenth.
    f.widget<QSpinBox>("viewLinesBox")->setValue(ViewLines);
    auto *view = f.widget<QTextEdit>("recvtextEdit");
    // The operator's (or a plan's) sending goes on beside it: a long block
    // each time, so that a send view keeping every line would grow by
    // megabytes over the run.
    auto *sendView = f.widget<QTextEdit>("SendAlltextEdit");
    const QByteArray command(1000, 'S');

    // Made whole beforehand, so that the test's own memory stays as it is.
    QByteArray sent;
    for (int i = 0; i < Shots; ++i)
        sent += shot(i);
    const int shotBytes = sent.size() / Shots;
    qint64 firstTenth = 0, half = 0;
    for (int next = 0; next < Shots; next += ShotsPerWrite) {
        QVERIFY(f.pty.write(sent.mid(next * shotBytes, ShotsPerWrite * shotBytes)));
        // Two readings a shot; the window is never more than one write behind.
        const qint64 expected = 2 * qint64(next + ShotsPerWrite);
        QVERIFY2(QTest::qWaitFor([&] { return page->statistics().answers() == expected; }, 20000),
                 qPrintable(QStringLiteral("%1 of %2 answers").arg(page->statistics().answers()).arg(expected)));
        QVERIFY(give(f, command, true));
        if (firstTenth == 0 && next + ShotsPerWrite >= Shots / 10)
            firstTenth = residentBytes();
        if (half == 0 && next + ShotsPerWrite >= Shots / 2)
            half = residentBytes();
    }
    page->refresh();
    QCoreApplication::processEvents();
    const qint64 atEnd = residentBytes();
    QVERIFY(firstTenth > 0 && atEnd > 0);
    qInfo("window RSS: %.1f MiB at the first tenth, %.1f MiB half-way, %.1f MiB at the end",
          firstTenth / 1048576.0, half / 1048576.0, atEnd / 1048576.0);
    QVERIFY2(atEnd - firstTenth <= 5 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 KiB").arg((atEnd - firstTenth) / 1024)));
    // The plot's rings are full long before half-way: from there on, flat.
    QVERIFY2(atEnd - half <= 2 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 KiB after half-way").arg((atEnd - half) / 1024)));
    QVERIFY(view->document()->blockCount() <= ViewLines);
    QCOMPARE(sendView->document()->blockCount(), ViewLines);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("soak.txt"));
    QMetaObject::invokeMethod(f.window.get(), "saveTextByIODevice", Q_ARG(QString, path));
    QTRY_COMPARE(f.boxes->count(), 1);
    QCOMPARE(f.boxes->texts.first(), QStringLiteral("save complete"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray received;
    QString why;
    QVERIFY2(bytesOfHexLog(saved.readAll(), &received, &why), qPrintable(why));
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

void TstSoak::viewLinesFollowTheBox_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("clearButton");
    QTest::addColumn<QString>("afterClear");
    // save logs writes the receive log, whole; the send view is not saved.
    QTest::newRow("receive view") << false << QStringLiteral("Btn_clear_Rec") << QStringLiteral("after\nclear");
    QTest::newRow("send view") << true << QStringLiteral("Btn_clear_Send")
                               << QStringLiteral("61 66 74 65 72 0D 63 6C 65 61 72");
}

// The box sets how many lines each view keeps, the oldest going first, and
// still does after clear all; clear all empties the receive log too, and a
// saved log is then only what came after.
void TstSoak::viewLinesFollowTheBox()
{
    QFETCH(bool, sent);
    QFETCH(QString, clearButton);
    QFETCH(QString, afterClear);
    WindowFixture f;
    QVERIFY(f.portOpen());
    auto *box = f.widget<QSpinBox>("viewLinesBox");
    QCOMPARE(box->value(), DefaultViewLines);
    QVERIFY(!box->toolTip().isEmpty());
    box->setValue(100);
    auto *view = f.widget<QTextEdit>(sent ? "SendAlltextEdit" : "recvtextEdit");
    QStringList lines;
    for (int i = 0; i < 150; ++i) {
        QVERIFY2(give(f, QByteArray::number(i), sent), qPrintable(QString::number(i)));
        lines << lineOf(QByteArray::number(i), sent);
    }
    QCOMPARE(view->document()->blockCount(), 100);
    QCOMPARE(view->toPlainText(), lines.mid(50).join('\n'));

    QTemporaryDir folder;
    const QString whole = folder.filePath(QStringLiteral("whole.txt"));
    QMetaObject::invokeMethod(f.window.get(), "saveTextByIODevice", Q_ARG(QString, whole));
    QTRY_COMPARE(f.boxes->count(), 1);
    QFile wholeFile(whole);
    QVERIFY(wholeFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(wholeFile.readAll()), sent ? QString() : lines.join('\n'));

    f.click(clearButton.toLatin1().constData());
    QVERIFY(view->toPlainText().isEmpty());
    QVERIFY(give(f, QByteArray("after\rclear"), sent));
    const QString after = folder.filePath(QStringLiteral("after.txt"));
    QMetaObject::invokeMethod(f.window.get(), "saveTextByIODevice", Q_ARG(QString, after));
    QTRY_COMPARE(f.boxes->count(), 2);
    QFile afterFile(after);
    QVERIFY(afterFile.open(QIODevice::ReadOnly));
    // As the view holds it: a received CR broke the line.
    QCOMPARE(view->toPlainText(), afterClear);
    QCOMPARE(QString::fromUtf8(afterFile.readAll()), sent ? QString() : afterClear);
    QCOMPARE(view->document()->maximumBlockCount(), 100);
}

QTEST_MAIN(TstSoak)
#include "tst_soak.moc"
