// The window's readings from a scripted module that misbehaves: damaged
// frames and stray header bytes mixed into the answers. Every valid answer
// after the damage is counted, each shot's distance 1 once, and the dropped
// count says how many frames were really lost.
#include "protocol/frames.h"
#include "ui/readingspage.h"
#include "windowfixture.h"

#include <QApplication>
#include <QTest>

namespace {

// A ranging answer for the first target that announces an AA answer
// (several echoes), with emission: 55 85 ..., and the shot's AA answer.
QByteArray shot55(quint16 d1) { return Frames::answer55(0x85, d1, 25); }
QByteArray shotAA(quint16 d1) { return Frames::answerAA(d1, 1250, 2000); }

QByteArray damaged(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

// What the module writes for one shot: blocks, each written whole, with
// the pause before it in ms.
struct Block
{
    int pauseMs;
    QByteArray bytes;
};
using Script = QVector<Block>;

} // namespace

Q_DECLARE_METATYPE(Script)

class TestWindowCounting : public QObject
{
    Q_OBJECT

private slots:
    void everyValidAnswerCountedOnce_data();
    void everyValidAnswerCountedOnce();
};

void TestWindowCounting::everyValidAnswerCountedOnce_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("distances");
    QTest::addColumn<int>("dropped");

    Script badThenGood, badBetween, strayAA, strayAA55, longGarbage;
    for (int i = 0; i < 6; ++i) {
        const quint16 d = quint16(300 + i);
        // A frame with a bad check and the shot's 0x55 answer in one write,
        // its AA answer 60 ms later.
        badThenGood << Block { 120, damaged(shot55(999)) + shot55(d) } << Block { 60, shotAA(d) };
    }
    for (int i = 0; i < 4; ++i) {
        const quint16 d = quint16(400 + i);
        // A damaged frame of the 0x55 layout between a shot's two answers.
        badBetween << Block { 120, shot55(d) } << Block { 20, damaged(Frames::answer55(0x00, 7, 25)) }
                   << Block { 40, shotAA(d) };
    }
    for (int i = 0; i < 20; ++i) {
        const quint16 d = quint16(500 + i);
        const QByteArray stray = i == 3 ? QByteArray("\xAA", 1) : QByteArray();
        strayAA << Block { 100, stray + shot55(d) + shotAA(d) };
        const QByteArray strayLong = i == 5 ? QByteArray("\xAA\x55", 2) : QByteArray();
        strayAA55 << Block { 100, strayLong + shot55(d) + shotAA(d) };
    }
    // A long frame's header with the largest length, then bytes that are no
    // header, then twelve shots: all twelve count. What looked like a long
    // frame held valid answers, so its header was stray; the 55 FF 11 ... in
    // it is a 0x55 frame with a bad check and nothing valid inside: one drop.
    longGarbage << Block { 50, QByteArray::fromHex("AA55FF") + QByteArray(40, '\x11') };
    for (int i = 0; i < 12; ++i)
        longGarbage << Block { 100, shot55(quint16(600 + i)) + shotAA(quint16(600 + i)) };

    QTest::newRow("bad frame and answer in one block, AA later") << badThenGood << 6 << 6;
    QTest::newRow("bad 0x55 frame between a shot's answers") << badBetween << 4 << 4;
    QTest::newRow("stray AA before an answer") << strayAA << 20 << 0;
    QTest::newRow("stray AA 55 before an answer") << strayAA55 << 20 << 0;
    QTest::newRow("AA 55 FF and garbage before answers") << longGarbage << 12 << 1;
}

void TestWindowCounting::everyValidAnswerCountedOnce()
{
    QFETCH(Script, script);
    QFETCH(int, distances);
    QFETCH(int, dropped);

    WindowFixture f;
    QVERIFY(f.portOpen());
    auto *page = f.window->findChild<ReadingsPage *>();
    QVERIFY(page);
    for (const Block &block : script) {
        QTest::qWait(block.pauseMs);
        QVERIFY(f.pty.write(block.bytes));
    }
    QTRY_COMPARE_WITH_TIMEOUT(page->statistics().distance(0).count, qint64(distances), 5000);
    // Nothing counted late, nothing counted twice.
    QTest::qWait(500);
    QCOMPARE(page->statistics().distance(0).count, qint64(distances));
    QCOMPARE(page->statistics().dropped(), qint64(dropped));
    QCOMPARE(page->statistics().distance(1).count, qint64(distances));
}

QTEST_MAIN(TestWindowCounting)
#include "tst_windowcounting.moc"
