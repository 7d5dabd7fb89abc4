// The plot's ring of points and the Qwt view on it: what is kept after the
// ring wraps (against a plain last-N list), storage that grows with the
// points up to the bound, the time window found by bisection, and the bounds
// Qwt scales by.
#include "historyseriesdata.h"
#include "readings/minmaxhistory.h"
#include "readings/samplering.h"
#include "ringseriesdata.h"

#include <QTest>

#include <deque>
#include <random>
#include <vector>

class TstSampleRing : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLastCapacityPoints_data();
    void keepsTheLastCapacityPoints();
    void lowerBoundAcrossTheWrap();
    void boundsOfARange();
    void seriesShowsOnlyTheTimeSpan();
    void seriesFollowsNewPoints();
    void historyKeepsEveryStretchsExtremes_data();
    void historyKeepsEveryStretchsExtremes();
    void bandOnlyWhereTheRingNoLongerReaches();
};

void TstSampleRing::keepsTheLastCapacityPoints_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("pushed");
    QTest::addColumn<int>("clearAt"); // -1: never
    QTest::newRow("not full") << 10 << 7 << -1;
    QTest::newRow("exactly full") << 10 << 10 << -1;
    QTest::newRow("wrapped once and a bit") << 10 << 13 << -1;
    QTest::newRow("wrapped many times") << 7 << 1000 << -1;
    QTest::newRow("capacity one") << 1 << 5 << -1;
    QTest::newRow("bound not a power of two, wrapped") << 1000 << 2500 << -1;
    QTest::newRow("large bound, few points") << 100000 << 30 << -1;
    QTest::newRow("cleared while growing") << 500 << 900 << 300;
    QTest::newRow("cleared after wrapping") << 100 << 400 << 250;
}

// Every push compared with a plain list of the last capacity points; the
// storage holds at least the points kept, at most twice as many (or the
// first small block), never more than the capacity.
void TstSampleRing::keepsTheLastCapacityPoints()
{
    QFETCH(int, capacity);
    QFETCH(int, pushed);
    QFETCH(int, clearAt);
    SampleRing ring(capacity);
    QCOMPARE(ring.capacity(), capacity);
    QCOMPARE(ring.allocated(), 0);
    std::deque<QPointF> expected;
    for (int i = 0; i < pushed; ++i) {
        if (i == clearAt) {
            const quint64 before = ring.generation();
            ring.clear();
            expected.clear();
            QVERIFY(ring.generation() != before);
            QCOMPARE(ring.size(), 0);
            QCOMPARE(ring.allocated(), 0);
        }
        const QPointF point(i, 100 + (i * 37) % 101);
        ring.push(point);
        expected.push_back(point);
        if (int(expected.size()) > capacity)
            expected.pop_front();
        QCOMPARE(ring.size(), int(expected.size()));
        QVERIFY2(ring.allocated() >= ring.size() && ring.allocated() <= capacity
                     && ring.allocated() <= std::max(64, 2 * ring.size()),
                 qPrintable(QStringLiteral("%1 points in room for %2").arg(ring.size()).arg(ring.allocated())));
        // The whole content now and then (every push would be quadratic).
        if (i % 97 == 0 || i == pushed - 1 || capacity <= 10) {
            for (int k = 0; k < ring.size(); ++k)
                QCOMPARE(ring.at(k), expected[size_t(k)]);
        }
    }
    if (ring.size() == capacity)
        QCOMPARE(ring.allocated(), capacity); // full: exactly the bound, no slack
    ring.clear();
    QCOMPARE(ring.size(), 0);
    ring.push(QPointF(-1, -1));
    QCOMPARE(ring.size(), 1);
    QCOMPARE(ring.at(0), QPointF(-1, -1));
}

void TstSampleRing::lowerBoundAcrossTheWrap()
{
    SampleRing ring(8);
    // x = 0, 0.5, 1, ... 9.5: the ring keeps 6.0 .. 9.5, starting mid-array.
    for (int i = 0; i < 20; ++i)
        ring.push(QPointF(i * 0.5, i));
    QCOMPARE(ring.at(0).x(), 6.0);
    QCOMPARE(ring.lowerBound(-100), 0);
    QCOMPARE(ring.lowerBound(6.0), 0);
    QCOMPARE(ring.lowerBound(6.1), 1);
    QCOMPARE(ring.lowerBound(8.0), 4);
    QCOMPARE(ring.lowerBound(9.5), 7);
    QCOMPARE(ring.lowerBound(9.6), 8);
    // Equal times (two answers in one millisecond) keep their order.
    SampleRing same(4);
    for (double x : { 1.0, 2.0, 2.0, 2.0 })
        same.push(QPointF(x, 0));
    QCOMPARE(same.lowerBound(2.0), 1);
}

void TstSampleRing::boundsOfARange()
{
    SampleRing ring(5);
    const double ys[] = { 4, -3, 10, 2, 7, 1, 5 };
    for (int i = 0; i < 7; ++i)
        ring.push(QPointF(i, ys[i]));
    // Kept: (2,10) (3,2) (4,7) (5,1) (6,5)
    QCOMPARE(ring.bounds(0, 5), QRectF(QPointF(2, 1), QPointF(6, 10)));
    QCOMPARE(ring.bounds(1, 3), QRectF(QPointF(3, 2), QPointF(4, 7)));
    QCOMPARE(ring.bounds(-4, 99), ring.bounds(0, 5));
    QVERIFY(!ring.bounds(3, 3).isValid());
    QVERIFY(!SampleRing(3).bounds(0, 3).isValid());
}

void TstSampleRing::seriesShowsOnlyTheTimeSpan()
{
    SampleRing ring(1000);
    for (int i = 0; i < 1000; ++i)
        ring.push(QPointF(i * 0.25, i % 50));
    RingSeriesData series(&ring);
    QCOMPARE(series.size(), size_t(1000));
    // 100 s to 110 s: points 400..440, and the one before for the left edge.
    series.setTimeSpan(100.0, 110.0);
    QCOMPARE(series.size(), size_t(42));
    QCOMPARE(series.sample(0), ring.at(399));
    QCOMPARE(series.sample(41), ring.at(440));
    QCOMPARE(series.boundingRect(), ring.bounds(399, 441));
    // A span ending between two points takes the first one beyond it.
    series.setTimeSpan(100.1, 109.9);
    QCOMPARE(series.size(), size_t(41));
    QCOMPARE(series.sample(0), ring.at(400));
    QCOMPARE(series.sample(40), ring.at(440));
    // Before every point and past the last: at most the edge point.
    series.setTimeSpan(-50.0, -10.0);
    QCOMPARE(series.size(), size_t(1));
    series.setTimeSpan(500.0, 600.0);
    QCOMPARE(series.size(), size_t(1));
    QCOMPARE(series.sample(0), ring.at(999));
    // Qwt hands the span over as its rectangle of interest.
    series.setRectOfInterest(QRectF(QPointF(0.0, -5.0), QPointF(1.0, 5.0)));
    QCOMPARE(series.size(), size_t(5));
    QCOMPARE(series.sample(0), ring.at(0));
}

void TstSampleRing::seriesFollowsNewPoints()
{
    SampleRing ring(4);
    RingSeriesData series(&ring);
    series.setTimeSpan(0.0, 100.0);
    QCOMPARE(series.size(), size_t(0));
    ring.push(QPointF(1, 1));
    ring.push(QPointF(2, 3));
    QCOMPARE(series.size(), size_t(2));
    for (int i = 3; i <= 6; ++i)
        ring.push(QPointF(i, i));
    QCOMPARE(series.size(), size_t(4));
    QCOMPARE(series.sample(0), QPointF(3, 3));
    ring.clear();
    QCOMPARE(series.size(), size_t(0));
}

void TstSampleRing::historyKeepsEveryStretchsExtremes_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("stepS");
    QTest::newRow("short run, no merge") << 64 << 40 << 0.05;
    QTest::newRow("merged a few times") << 64 << 1000 << 0.2;
    QTest::newRow("8 h at 5 Hz") << MinMaxHistory::DefaultCapacity << 8 * 3600 * 5 << 0.2;
    QTest::newRow("10^6 points, three per shot") << MinMaxHistory::DefaultCapacity << 1000000 << 0.01;
    QTest::newRow("an odd capacity") << 7 << 500 << 0.3;
}

// Against the points themselves: however often the buckets merged, each
// holds the least and greatest of the points in its stretch and their count,
// the buckets start at the first point and reach the last, and there are
// never more than the capacity.
void TstSampleRing::historyKeepsEveryStretchsExtremes()
{
    QFETCH(int, capacity);
    QFETCH(int, points);
    QFETCH(double, stepS);
    MinMaxHistory history(capacity);
    std::mt19937 random(31);
    std::uniform_real_distribution<float> value(100, 3000);
    std::vector<std::pair<double, float>> pushed;
    const double first = 12.5;
    for (int i = 0; i < points; ++i) {
        // Now and then a stretch without readings.
        const double x = first + i * stepS + (i > points / 2 ? 40.0 : 0.0);
        const float y = value(random);
        history.push(x, y);
        pushed.emplace_back(x, y);
        QVERIFY(history.size() <= capacity);
    }
    QCOMPARE(history.pointCount(), qint64(points));
    QCOMPARE(history.start(), first);
    QCOMPARE(history.lastX(), pushed.back().first);
    QVERIFY(history.bucketStart(history.size() - 1) <= history.lastX());
    QVERIFY(history.bucketStart(history.size() - 1) + history.width() > history.lastX());
    std::vector<MinMaxHistory::Bucket> expected(size_t(history.size()));
    for (const auto &p : pushed) {
        MinMaxHistory::Bucket &b = expected[size_t(history.bucketOf(p.first))];
        b.min = b.count ? std::min(b.min, p.second) : p.second;
        b.max = b.count ? std::max(b.max, p.second) : p.second;
        ++b.count;
    }
    for (int i = 0; i < history.size(); ++i) {
        QCOMPARE(history.at(i).count, expected[size_t(i)].count);
        if (expected[size_t(i)].count) {
            QCOMPARE(history.at(i).min, expected[size_t(i)].min);
            QCOMPARE(history.at(i).max, expected[size_t(i)].max);
        }
    }
    history.clear();
    QVERIFY(history.isEmpty());
    QCOMPARE(history.size(), 0);
}

// The band covers the run before the ring's oldest point, and nothing while
// the ring still holds the whole run; a paused plot's band ends at the pause.
void TstSampleRing::bandOnlyWhereTheRingNoLongerReaches()
{
    SampleRing ring(100);
    MinMaxHistory history(16);
    HistorySeriesData band(&history, &ring);
    for (int i = 0; i < 100; ++i) {
        ring.push(QPointF(i, 10 + i % 3));
        history.push(i, 10 + i % 3);
    }
    QCOMPARE(band.size(), size_t(0));
    QVERIFY(band.area().width() < 0);
    for (int i = 100; i < 1000; ++i) {
        ring.push(QPointF(i, i < 500 ? 5000 : 10 + i % 3));
        history.push(i, i < 500 ? 5000 : 10 + i % 3);
    }
    QCOMPARE(ring.xAt(0), 900.0);
    QCOMPARE(band.heldFrom(), 900.0);
    QVERIFY(band.size() > 0 && band.size() <= 16);
    QVERIFY(band.sample(0).value < history.width());
    QVERIFY(band.sample(band.size() - 1).value - history.width() / 2 < 900.0);
    const QRectF bounds = band.area();
    QCOMPARE(bounds.left(), 0.0);
    QCOMPARE(bounds.top(), 10.0);
    QCOMPARE(bounds.bottom(), 5000.0);
    // Qwt's way round for intervals: the values across, the time up.
    QCOMPARE(band.boundingRect(), QRectF(bounds.y(), bounds.x(), bounds.height(), bounds.width()));
    band.setUntil(300);
    QVERIFY(band.sample(band.size() - 1).value - history.width() / 2 < 300.0);
    QCOMPARE(band.area().bottom(), 5000.0);
    band.setUntil(-1);
    QCOMPARE(band.size(), size_t(0));
}

QTEST_GUILESS_MAIN(TstSampleRing)
#include "tst_samplering.moc"
