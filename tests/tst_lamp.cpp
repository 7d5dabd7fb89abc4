/*
 * Checks a label used as a round lamp, first as style sheet text and then as pixels. The text
 * tests compare lampStyleSheet with a sheet built here, while the others let paintLamp set up a
 * label, show its window and read the pixel in the middle. Widgets need an application object,
 * hence QTEST_MAIN.
 */
#include "ui/lamp.h"

#include <QLabel>
#include <QtTest>

namespace {

// Each arg call replaces the lowest marker still present wherever it occurs, so the first one
// fills all four %1 with the size.
QString sheetFor(int size, int radius, const QString &colour)
{
    return QStringLiteral("min-width: %1px;min-height: %1px;max-width: %1px;max-height: %1px;"
                          "border-radius: %2px;border:1px solid black;background-color:%3")
        .arg(size)
        .arg(radius)
        .arg(colour);
}

QColor centre(QLabel &label)
{
    // The middle is taken from the image and not from the label, because a grab has more pixels
    // than the label on a scaled screen.
    const QImage image = label.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestLamp : public QObject
{
    Q_OBJECT
private slots:
    void sheet_data();
    void sheet();
    void paintedLamp_data();
    void paintedLamp();
    void repaintReplaces();
};

void TestLamp::sheet_data()
{
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("grey") << 0 << 16 << sheetFor(16, 8, QStringLiteral("rgb(190,190,190)"));
    QTest::newRow("red") << 1 << 16 << sheetFor(16, 8, QStringLiteral("rgb(255,0,0)"));
    QTest::newRow("green") << 2 << 16 << sheetFor(16, 8, QStringLiteral("rgb(0,255,0)"));
    QTest::newRow("yellow") << 3 << 16 << sheetFor(16, 8, QStringLiteral("rgb(255,255,0)"));
    // A code without a colour leaves the value after "background-color:" empty.
    QTest::newRow("unknown code") << 7 << 16 << sheetFor(16, 8, QString());
    QTest::newRow("negative code") << -1 << 16 << sheetFor(16, 8, QString());
    // The radius is half the size in whole numbers: 15 / 2 gives 7.
    QTest::newRow("odd size") << 1 << 15 << sheetFor(15, 7, QStringLiteral("rgb(255,0,0)"));
}

void TestLamp::sheet()
{
    QFETCH(int, color);
    QFETCH(int, size);
    QFETCH(QString, expected);
    QCOMPARE(lampStyleSheet(color, size), expected);
}

void TestLamp::paintedLamp_data()
{
    QTest::addColumn<int>("color");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("grey") << 0 << QColor(190, 190, 190);
    QTest::newRow("red") << 1 << QColor(255, 0, 0);
    QTest::newRow("green") << 2 << QColor(0, 255, 0);
    QTest::newRow("yellow") << 3 << QColor(255, 255, 0);
}

void TestLamp::paintedLamp()
{
    QFETCH(int, color);
    QFETCH(QColor, fill);
    QWidget window;
    // Text and an unsuitable size are set first, so the test shows that painting removes the one
    // and overrides the other.
    QLabel label(QStringLiteral("报 警"), &window);
    label.resize(100, 40);
    paintLamp(&label, color, 16);
    QVERIFY(label.text().isEmpty());
    QCOMPARE(label.styleSheet(), lampStyleSheet(color, 16));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The layout can neither stretch nor shrink it: 16 px of content and the rim.
    QCOMPARE(label.size(), QSize(18, 18));
    QCOMPARE(centre(label), fill);
}

void TestLamp::repaintReplaces()
{
    QWidget window;
    QLabel label(&window);
    paintLamp(&label, 1, 16);
    paintLamp(&label, 2, 16);
    QCOMPARE(label.styleSheet(), lampStyleSheet(2, 16));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(centre(label), QColor(0, 255, 0));

    // An unknown code keeps size and rim but paints no fill of its own.
    paintLamp(&label, 7, 16);
    QVERIFY(label.styleSheet().endsWith(QLatin1String("background-color:")));
    QCOMPARE(label.size(), QSize(18, 18));
    // Without a fill of its own the label must not keep the green of the call before.
    QVERIFY(centre(label) != QColor(0, 255, 0));
}

QTEST_MAIN(TestLamp)
#include "tst_lamp.moc"
