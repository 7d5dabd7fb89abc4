// The statistics view on its own, on a fixed run: the table and the rates
// in the application's locale, the copy in the C locale with the rates and
// the dropped count, and the zoomed span's rows standing in for the run's
// and giving way to them again, the table keeping its rows and height.
#include "translation.h"
#include "ui/statisticsview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTranslator>

namespace {

// Two shots 0.4 s apart, the second with an AA answer of the same shot
// (its distance 1 counted once, its distance 2 alone), and 1,234 frames
// dropped for a bad check byte.
RunStatistics fixedRun()
{
    RunStatistics run;
    const double distance1[] = { 1250.5, 1252.5 };
    for (int shot = 0; shot < 2; ++shot) {
        Reading r;
        r.kind = Reading::Kind::Ranging;
        r.frame = QByteArray("\x55", 1);
        r.elapsedS = 0.4 * shot;
        r.distanceM[0] = distance1[shot];
        r.temperatureC = 25 + shot;
        run.add(r);
    }
    Reading aa;
    aa.kind = Reading::Kind::Ranging3;
    aa.frame = QByteArray("\xAA", 1);
    aa.elapsedS = 0.4;
    aa.sameShot = true;
    aa.distanceM[0] = 1252.5;
    aa.distanceM[1] = 2000;
    run.add(aa);
    for (int i = 0; i < 1234; ++i)
        run.addDropped();
    return run;
}

QStringList rowOf(const QTableWidget *table, int row)
{
    QStringList cells { table->verticalHeaderItem(row)->text() };
    for (int column = 0; column < table->columnCount(); ++column)
        cells << table->item(row, column)->text();
    return cells;
}

} // namespace

class TstStatisticsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runShownAndCopied();
    void zoomedRowsStandInForTheRun();
    void numbersAreNeverCut_data();
    void numbersAreNeverCut();

private:
    QTranslator translator;
};

void TstStatisticsView::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    // A locale with digit grouping and a decimal comma: the table shows
    // them, the copy must not.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TstStatisticsView::runShownAndCopied()
{
    const RunStatistics run = fixedRun();
    StatisticsView view(&run);
    view.refresh();
    auto *table = view.findChild<QTableWidget *>(QStringLiteral("statisticsTable"));
    QVERIFY(table);
    // Mean and spread one decimal finer than the values; no spread of one value.
    QCOMPARE(rowOf(table, 0), QStringList({ "Distance1", "2", "1.251,50", "1,41", "1.250,5", "1.252,5" }));
    QCOMPARE(rowOf(table, 1), QStringList({ "Distance2", "1", "2.000,0", "", "2.000", "2.000" }));
    QCOMPARE(rowOf(table, 2), QStringList({ "Distance3", "0", "", "", "", "" }));
    QCOMPARE(rowOf(table, 3), QStringList({ "temperature", "2", "25,5", "0,7", "25", "26" }));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("shotsPerSecondLabel"))->text(), QStringLiteral("2,5"));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("rateValue"))->text(), QStringLiteral("2,5"));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("droppedValue"))->text(), QStringLiteral("1.234"));

    const QString text = QStringLiteral("\tcount\tmean\tstd dev\tmin\tmax\n"
                                        "Distance1\t2\t1251.50\t1.41\t1250.5\t1252.5\n"
                                        "Distance2\t1\t2000.0\t\t2000\t2000\n"
                                        "Distance3\t0\t\t\t\t\n"
                                        "temperature\t2\t25.5\t0.7\t25\t26\n"
                                        "shots per second\t2.5\n"
                                        "answers per second\t2.5\n"
                                        "bad-check frames dropped\t1234\n");
    QCOMPARE(view.statisticsText(), text);
    QApplication::clipboard()->clear();
    view.findChild<QAbstractButton *>(QStringLiteral("copyStatisticsButton"))->click();
    QCOMPARE(QApplication::clipboard()->text(), text);
}

void TstStatisticsView::zoomedRowsStandInForTheRun()
{
    const RunStatistics run = fixedRun();
    StatisticsView view(&run);
    view.refresh();
    auto *table = view.findChild<QTableWidget *>(QStringLiteral("statisticsTable"));
    const int height = table->height();
    const QStringList runRow = rowOf(table, 0);

    StatisticsView::Summaries zoomed {};
    RunStatistics::Accumulator span;
    span.add(1251.5);
    zoomed[ReadingCurves::Distance1] = span.summary();
    view.setZoomedRows(zoomed);
    view.refresh();
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->height(), height);
    QCOMPARE(rowOf(table, 0), QStringList({ "Distance1", "1", "1.251,50", "", "1.251,5", "1.251,5" }));
    QCOMPARE(rowOf(table, 3), QStringList({ "temperature", "0", "", "", "", "" }));
    QCOMPARE(table->verticalHeaderItem(0)->toolTip(), QStringLiteral("Distance1 (zoomed)"));
    QVERIFY(view.findChild<QLabel *>(QStringLiteral("zoomMark"))->isVisibleTo(&view));
    // The rates and the dropped count stay the run's.
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("droppedValue"))->text(), QStringLiteral("1.234"));
    const QStringList lines = view.statisticsText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(1), QStringLiteral("Distance1 (zoomed)\t1\t1251.50\t\t1251.5\t1251.5"));
    QCOMPARE(lines.value(7), QStringLiteral("bad-check frames dropped\t1234"));

    // Reaching back before the readings still held: the corner and the copy
    // say from when the rows count.
    view.setZoomedRows(zoomed, 1234.5);
    view.refresh();
    auto *mark = view.findChild<QLabel *>(QStringLiteral("zoomMark"));
    QCOMPARE(mark->text(), QStringLiteral("from 1.234,5 s"));
    QVERIFY(mark->toolTip().contains(QStringLiteral("from 1.234,5 s on")));
    QCOMPARE(view.statisticsText().split(QLatin1Char('\n')).value(8), QStringLiteral("zoomed rows counted from (s)\t1234.5"));
    view.setZoomedRows(zoomed);
    QCOMPARE(mark->text(), QStringLiteral("zoomed"));
    QVERIFY(!view.statisticsText().contains(QStringLiteral("counted from")));

    view.setZoomedRows(std::nullopt);
    view.refresh();
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->height(), height);
    QCOMPARE(rowOf(table, 0), runRow);
    QVERIFY(!view.statisticsText().contains(QStringLiteral("(zoomed)")));
    QVERIFY(!view.findChild<QLabel *>(QStringLiteral("zoomMark"))->isVisibleTo(&view));
}

void TstStatisticsView::numbersAreNeverCut_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("zoomed");
    // About the view's width at 1366 x 768, and on a wide screen.
    QTest::newRow("laptop, the run") << 700 << false;
    QTest::newRow("laptop, zoomed") << 700 << true;
    QTest::newRow("wide, zoomed") << 1200 << true;
}

// The widest figures the module gives (distances near 20 km, with decimals
// and a wide spread): each number shown whole in its column, zoomed or not,
// and the row names at least as wide as the zoomed mark.
void TstStatisticsView::numbersAreNeverCut()
{
    QFETCH(int, width);
    QFETCH(bool, zoomed);
    RunStatistics run;
    for (int shot = 0; shot < 3; ++shot) {
        Reading r;
        r.kind = Reading::Kind::Ranging3;
        r.frame = QByteArray("\xAA", 1);
        r.elapsedS = 0.2 * shot;
        for (int echo = 0; echo < 3; ++echo)
            r.distanceM[echo] = 19999.9 - 9876.5 * shot + echo;
        r.temperatureC = -40 + 120 * shot;
        run.add(r);
    }
    StatisticsView view(&run);
    view.resize(width, view.sizeHint().height());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (zoomed) {
        StatisticsView::Summaries rows {};
        for (int curve = 0; curve < ReadingCurves::Count; ++curve)
            rows[size_t(curve)] = curve == ReadingCurves::Temperature ? run.temperature() : run.distance(curve);
        view.setZoomedRows(rows);
    }
    view.refresh();
    QCoreApplication::processEvents();
    auto *table = view.findChild<QTableWidget *>(QStringLiteral("statisticsTable"));
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString text = table->item(row, column)->text();
            QVERIFY2(metrics.horizontalAdvance(text) < table->columnWidth(column),
                     qPrintable(QStringLiteral("%1 in %2 px").arg(text).arg(table->columnWidth(column))));
        }
    }
    const QString wideMean = table->item(0, 1)->text();
    QVERIFY2(wideMean.size() >= 9, qPrintable(wideMean)); // "13.416,57": the fixture is as wide as meant
    auto *mark = view.findChild<QLabel *>(QStringLiteral("zoomMark"));
    QCOMPARE(mark->isVisible(), zoomed);
    QVERIFY(table->verticalHeader()->width() >= mark->fontMetrics().horizontalAdvance(mark->text()));
}

QTEST_MAIN(TstStatisticsView)
#include "tst_statisticsview.moc"
