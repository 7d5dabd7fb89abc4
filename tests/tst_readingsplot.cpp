// The time plot on its own, as the page uses it: a zoom pauses it and says
// so, and the zoomed span's figures count each shot's distance 1 once, with
// the decimals the readings have, and none of the readings after a pause.
#include "ui/readingsplot.h"

#include <QSignalSpy>
#include <QTest>
#include <qwt_plot_canvas.h>
#include <qwt_plot_zoomer.h>

namespace {

// A three-target shot at t: its 0x55 answer, then the AA answer of the same
// shot (distance 1 again, and distance 2).
void addShot(ReadingsPlot &plot, double t)
{
    Reading r;
    r.kind = Reading::Kind::Ranging;
    r.elapsedS = t;
    r.distanceM[0] = 300.7 + t;
    r.temperatureC = 25;
    plot.addReading(r);
    Reading aa;
    aa.kind = Reading::Kind::Ranging3;
    aa.elapsedS = t;
    aa.sameShot = true;
    aa.distanceM[0] = r.distanceM[0];
    aa.distanceM[1] = 1250;
    plot.addReading(aa);
}

} // namespace

class TstReadingsPlot : public QObject
{
    Q_OBJECT

private slots:
    void zoomPausesAndCountsTheHeldSpan();
    void zoomBeforeTheHeldReadingsSaysFromWhen_data();
    void zoomBeforeTheHeldReadingsSaysFromWhen();
};

void TstReadingsPlot::zoomPausesAndCountsTheHeldSpan()
{
    ReadingsPlot plot;
    plot.resize(800, 400);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    QSignalSpy following(&plot, &ReadingsPlot::followingChanged);
    QSignalSpy zoomedSpan(&plot, &ReadingsPlot::zoomedSpanChanged);
    auto *zoomer = plot.canvas()->findChild<QwtPlotZoomer *>();
    QVERIFY(zoomer);

    for (int t = 0; t < 10; ++t)
        addShot(plot, t);
    plot.showLatest();
    QVERIFY(plot.isFollowing());
    QVERIFY(!plot.isZoomed());
    QCOMPARE(following.count(), 0);

    // Zoomed over seconds 2 to 12: paused at once, so the shots that come
    // later (10 to 14) lie inside the span but are not counted.
    zoomer->zoom(QRectF(QPointF(2, 0), QPointF(12, 2000)));
    QVERIFY(plot.isZoomed());
    QVERIFY(!plot.isFollowing());
    QCOMPARE(following.count(), 1);
    QCOMPARE(following.first().first().toBool(), false);
    QVERIFY(zoomedSpan.count() >= 1);
    for (int t = 10; t < 15; ++t)
        addShot(plot, t);
    const ReadingsPlot::Summaries zoomed = plot.zoomedSummaries();
    const RunStatistics::Summary distance1 = zoomed[ReadingCurves::Distance1];
    QCOMPARE(distance1.count, qint64(8));
    QCOMPARE(distance1.decimals, 1);
    QCOMPARE(distance1.min, 302.7);
    QCOMPARE(distance1.max, 309.7);
    QCOMPARE(zoomed[ReadingCurves::Distance2].count, qint64(8));
    QCOMPARE(zoomed[ReadingCurves::Distance3].count, qint64(0));
    QCOMPARE(zoomed[ReadingCurves::Temperature].count, qint64(8));

    // Stepping out of the zoom says so; following again is the owner's call.
    zoomedSpan.clear();
    zoomer->zoom(0);
    QVERIFY(!plot.isZoomed());
    QVERIFY(zoomedSpan.count() >= 1);
    QVERIFY(!plot.isFollowing());
    plot.setFollowing(true);
    QCOMPARE(following.count(), 2);
    QCOMPARE(following.last().first().toBool(), true);
    // Following again shows every reading: the later shots count too.
    plot.showLatest();
    zoomer->zoom(QRectF(QPointF(2, 0), QPointF(12, 2000)));
    QCOMPARE(plot.zoomedSummaries()[ReadingCurves::Distance1].count, qint64(11));
}

void TstReadingsPlot::zoomBeforeTheHeldReadingsSaysFromWhen_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("partly");
    // A shot every 0.2 s for longer than the rings hold: the first 2,000
    // shots (400 s) are kept only as bands.
    QTest::newRow("all bands") << 10.0 << 100.0 << true;
    QTest::newRow("across the boundary") << 300.0 << 500.0 << true;
    QTest::newRow("all held") << 1000.0 << 2000.0 << false;
}

// Zoomed where the ring no longer holds the readings, the zoomed figures
// count only those still held, and the plot says from when.
void TstReadingsPlot::zoomBeforeTheHeldReadingsSaysFromWhen()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, partly);
    ReadingsPlot plot;
    plot.resize(800, 400);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    const int shots = ReadingsPlot::RingCapacity + 2000;
    for (int shot = 0; shot < shots; ++shot) {
        Reading r;
        r.kind = Reading::Kind::Ranging;
        r.elapsedS = 0.2 * shot;
        r.distanceM[0] = 500;
        r.temperatureC = 25;
        plot.addReading(r);
    }
    plot.showLatest();
    plot.canvas()->findChild<QwtPlotZoomer *>()->zoom(QRectF(QPointF(from, 0), QPointF(to, 2000)));
    QVERIFY(plot.isZoomed());
    const std::optional<double> countedFrom = plot.zoomedCountedFrom();
    QCOMPARE(countedFrom.has_value(), partly);
    const qint64 counted = plot.zoomedSummaries()[ReadingCurves::Distance1].count;
    if (partly) {
        QCOMPARE(*countedFrom, 0.2 * 2000);
        QCOMPARE(counted, std::max<qint64>(0, qRound64((to - *countedFrom) / 0.2) + 1));
    } else {
        QCOMPARE(counted, qRound64((to - from) / 0.2) + 1);
    }
}

QTEST_MAIN(TstReadingsPlot)
#include "tst_readingsplot.moc"
