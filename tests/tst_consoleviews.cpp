/*
 * Checks how the console's two text views grow: echoSentBlock() for sent bytes and
 * insertReceivedBlock() for received ones, by plain text, paragraph count and scroll position.
 * Sent blocks go side by side into a second view, which a simple rewrite of the whole text keeps
 * as reference, and are then compared with fixed text. Received blocks are compared with
 * written-out paragraphs, using one fixed time so that the stamps are predictable. Both functions
 * continue from what the view already holds, so the order of blocks within a test matters.
 */
#include "console/receiveview.h"
#include "console/sendview.h"
#include "protocol/hextext.h"

#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

namespace {

// The echo exactly as the window has always done it: whole text through
// hextospacestr, clear, append.
void literalEcho(QTextEdit *view, const QByteArray &block)
{
    // The old text has to be read before clear(), because the new text is built from it. append()
    // on the emptied view then fills its first paragraph, so no blank line comes first.
    const QString text = hextospacestr(block, view->toPlainText());
    view->clear();
    view->append(text);
}

// Hour and minute have a single digit, so the expected "[09:05:31]" also checks the padding with
// zeros.
const QDateTime stamp(QDate(2024, 5, 1), QTime(9, 5, 31));

} // namespace

class TestConsoleViews : public QObject
{
    Q_OBJECT
private slots:
    void echoMatchesWholeTextRewrite_data();
    void echoMatchesWholeTextRewrite();
    void echoScrollsToLastLine();
    void receivedParagraphs_data();
    void receivedParagraphs();
    void firstParagraphFillsEmptyView();
    void receiveViewFollowsNewestLine();
};

void TestConsoleViews::echoMatchesWholeTextRewrite_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("expected");
    const QByteArray standby = QByteArray::fromHex("5500000055");
    const QByteArray ranging = QByteArray::fromHex("5502010056");
    QTest::newRow("one frame") << QList<QByteArray>{standby} << QStringLiteral("55 00 00 00 55");
    QTest::newRow("two frames") << QList<QByteArray>{standby, ranging}
                                << QStringLiteral("55 00 00 00 55\n55 02 01 00 56");
    // An empty block leaves an empty view empty, however often it comes, and the first frame after
    // it gets no line break in front.
    QTest::newRow("empty block on empty view") << QList<QByteArray>{QByteArray()} << QString();
    QTest::newRow("empty blocks on empty view") << QList<QByteArray>{QByteArray(), QByteArray()} << QString();
    QTest::newRow("empty block then frame") << QList<QByteArray>{QByteArray(), standby}
                                            << QStringLiteral("55 00 00 00 55");
    // Once a line is there, an empty block does add a line. The next frame goes below that line
    // instead of filling it, as the following rows show.
    QTest::newRow("empty block after a line") << QList<QByteArray>{standby, QByteArray()}
                                              << QStringLiteral("55 00 00 00 55\n");
    QTest::newRow("empty line stays between") << QList<QByteArray>{standby, QByteArray(), ranging}
                                              << QStringLiteral("55 00 00 00 55\n\n55 02 01 00 56");
    QTest::newRow("two empty lines") << QList<QByteArray>{standby, QByteArray(), QByteArray(), ranging}
                                     << QStringLiteral("55 00 00 00 55\n\n\n55 02 01 00 56");
    // Text bytes are echoed as hex too: "2" and the line feed become 32 0A, and the line feed does
    // not break the line.
    QTest::newRow("upgrade blocks") << QList<QByteArray>{QByteArray::fromHex("aa55047000000074"), QByteArray("2\n")}
                                    << QStringLiteral("AA 55 04 70 00 00 00 74\n32 0A");
}

void TestConsoleViews::echoMatchesWholeTextRewrite()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, expected);
    QTextEdit ours;
    QTextEdit reference;
    ours.setReadOnly(true);
    reference.setReadOnly(true);
    for (const QByteArray &block : blocks) {
        echoSentBlock(&ours, block);
        literalEcho(&reference, block);
        // Compared after each block, so a difference shows up at the step that causes it. The
        // fixed text after the loop catches a change that alters both views alike.
        QCOMPARE(ours.toPlainText(), reference.toPlainText());
    }
    QCOMPARE(ours.toPlainText(), expected);

    // A cleared view starts over the same way.
    ours.clear();
    // The second pass fails if the echo remembers anything outside the view, such as that a line
    // was already written.
    reference.clear();
    for (const QByteArray &block : blocks) {
        echoSentBlock(&ours, block);
        literalEcho(&reference, block);
    }
    QCOMPARE(ours.toPlainText(), reference.toPlainText());
}

void TestConsoleViews::echoScrollsToLastLine()
{
    QTextEdit view;
    view.setReadOnly(true);
    // Small enough that 300 lines cannot fit, and shown below so that the layout and the scroll
    // bar's range are real.
    view.resize(300, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 300; ++i)
        echoSentBlock(&view, QByteArray::fromHex("5502010056"));
    QScrollBar *bar = view.verticalScrollBar();
    // With a range of zero, value and maximum would be equal without any scrolling, and the next
    // check would prove nothing.
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(view.document()->blockCount(), 300);
}

void TestConsoleViews::receivedParagraphs_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<QStringList>("paragraphs");
    // The stamp takes a paragraph of its own. Received hex is in lower case with a blank before
    // each byte, unlike the upper-case echo of sent blocks.
    QTest::newRow("hex with time stamp") << QByteArray::fromHex("550a") << true << true
                                         << QStringList{QStringLiteral("[09:05:31]R:"), QStringLiteral(" 55 0a")};
    QTest::newRow("hex lower case") << QByteArray::fromHex("550aff00") << true << false
                                    << QStringList{QStringLiteral(" 55 0a ff 00")};
    QTest::newRow("hex empty block") << QByteArray() << true << false << QStringList{QString()};
    // The length is given because the constructor would otherwise stop at the zero byte itself,
    // and the cut would not be tested.
    QTest::newRow("text cut at zero") << QByteArray("AB\0CD", 5) << false << false << QStringList{QStringLiteral("AB")};
    QTest::newRow("text starting with zero") << QByteArray("\0AB", 3) << false << false << QStringList{QString()};
    QTest::newRow("text with time stamp") << QByteArray("ok") << false << true
                                          << QStringList{QStringLiteral("[09:05:31]R:"), QStringLiteral("ok")};
    // Markup in received text must appear as typed, tags and entities included, and not be
    // rendered as rich text.
    QTest::newRow("bold markup") << QByteArray("<b>x</b>") << false << false << QStringList{QStringLiteral("<b>x</b>")};
    QTest::newRow("image markup") << QByteArray("<img src=x>") << false << true
                                  << QStringList{QStringLiteral("[09:05:31]R:"), QStringLiteral("<img src=x>")};
    QTest::newRow("entity and table") << QByteArray("&lt;<table><tr><td>1</td></tr></table>") << false << false
                                      << QStringList{QStringLiteral("&lt;<table><tr><td>1</td></tr></table>")};
    QTest::newRow("UTF-8 Chinese") << QStringLiteral("温度 25℃").toUtf8() << false << false
                                   << QStringList{QStringLiteral("温度 25℃")};
    // A CR LF pair counts as one break, so this gives three paragraphs and no empty one.
    QTest::newRow("line breaks") << QByteArray("a\r\nb\nc") << false << false
                                 << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
}

void TestConsoleViews::receivedParagraphs()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, hex);
    QFETCH(bool, timestamp);
    QFETCH(QStringList, paragraphs);
    QTextEdit view;
    view.setReadOnly(true);
    // Puts a line in first, so each row tests adding to existing text;
    // firstParagraphFillsEmptyView() covers the empty view.
    insertReceivedBlock(&view, QByteArray("earlier"), false, false, stamp);
    insertReceivedBlock(&view, block, hex, timestamp, stamp);
    QCOMPARE(view.toPlainText(), QStringLiteral("earlier\n") + paragraphs.join(QLatin1Char('\n')));
    // toPlainText() also turns a line separator within a paragraph into a newline, so the text
    // alone does not prove that these are separate paragraphs. A stamped "ok" makes 1 + 2 = 3.
    QCOMPARE(view.document()->blockCount(), 1 + paragraphs.size());
}

void TestConsoleViews::firstParagraphFillsEmptyView()
{
    QTextEdit view;
    insertReceivedBlock(&view, QByteArray::fromHex("550a"), true, true, stamp);
    QCOMPARE(view.toPlainText(), QStringLiteral("[09:05:31]R:\n 55 0a"));
    // A cleared view must count as empty again: the next block starts in the first paragraph, with
    // no line break before it.
    view.clear();
    insertReceivedBlock(&view, QByteArray("x"), false, false, stamp);
    QCOMPARE(view.toPlainText(), QStringLiteral("x"));
}

void TestConsoleViews::receiveViewFollowsNewestLine()
{
    QTextEdit view;
    view.setReadOnly(true);
    view.resize(300, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 500; ++i)
        insertReceivedBlock(&view, QByteArray::fromHex("550164001929"), true, true, stamp);
    // Each call adds a stamp and a hex paragraph, 500 x 2 = 1000. The very first stamp fills the
    // paragraph an empty document already has, so there is no extra one.
    QCOMPARE(view.document()->blockCount(), 1000);
    QVERIFY(view.textCursor().atEnd());
    QScrollBar *bar = view.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(TestConsoleViews)
#include "tst_consoleviews.moc"
