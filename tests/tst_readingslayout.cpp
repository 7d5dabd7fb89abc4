// The readings page on a laptop screen, with a real X server's fonts and
// screen size: with the histogram shown and after three zooms the time plot
// keeps at least half the page's height and its axis titles whole, the
// statistics table keeps its height, and the temperature curve runs where
// no emission or alarm strokes are drawn. CORVANE_SCREENSHOT_DIR, when set,
// gets a picture of the window to look at.
// XVFB_SCREENS "1366x768"
#include "answerframes.h"
#include "mainwindow.h"
#include "readings/csvrecorder.h"
#include "translation.h"
#include "ui/readingspage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTranslator>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_widget.h>

class TstReadingsLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void plotKeepsItsRoom();

private:
    QTranslator translator;
};

void TstReadingsLayout::initTestCase()
{
    QVERIFY(Translation::load(translator));
    qApp->installTranslator(&translator);
    QCOMPARE(QApplication::primaryScreen()->size(), QSize(1366, 768));
}

void TstReadingsLayout::plotKeepsItsRoom()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *page = window.findChild<ReadingsPage *>();
    window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentWidget(page);
    // A minute of 5 Hz ranging with emission at a steady 25 °C, replayed.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("minute.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(CsvRecorder::header());
        Reading r;
        r.time = QDateTime::currentDateTime();
        r.kind = Reading::Kind::Ranging;
        r.status = 0x85;
        r.temperatureC = 25;
        r.emission = 1;
        for (int i = 0; i < 300; ++i) {
            r.elapsedS = 0.2 * i;
            r.distanceM[0] = 1200 + i % 9;
            r.frame = TestAnswers::answer55(0x85, quint16(1200 + i % 9), 25);
            file.write(CsvRecorder::line(r));
        }
    }
    QVERIFY(page->openRecording(path));
    QTRY_COMPARE_WITH_TIMEOUT(page->statistics().answers(), qint64(300), 10000);
    window.findChild<QComboBox *>(QStringLiteral("followSpanBox"))->setCurrentIndex(3);
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("statisticsTable"));
    const int tableHeight = table->height();
    window.findChild<QAbstractButton *>(QStringLiteral("histogramButton"))->click();
    auto *plot = window.findChild<QwtPlot *>(QStringLiteral("readingsPlot"));
    auto *zoomer = plot->canvas()->findChild<QwtPlotZoomer *>();
    page->refresh();
    QCoreApplication::processEvents();
    const QRectF whole = zoomer->zoomRect();
    for (int i = 1; i <= 3; ++i) {
        const double shrink = whole.width() * 0.1 * i;
        zoomer->zoom(whole.adjusted(shrink, 0, -shrink, 0));
        QCoreApplication::processEvents();
    }
    QCOMPARE(zoomer->zoomRectIndex(), 3u);
    QTest::qWait(100);

    QVERIFY2(plot->height() * 2 >= page->height(),
             qPrintable(QStringLiteral("plot %1 px of a page of %2").arg(plot->height()).arg(page->height())));
    QCOMPARE(table->height(), tableHeight);
    QVERIFY(table->mapTo(page, table->rect().bottomLeft()).y() <= page->height());
    // Every axis title whole, and inside its axis.
    const struct
    {
        int axis;
        const char *title;
    } titles[] = { { QwtPlot::yLeft, "distance (m)" }, { QwtPlot::yRight, "temperature (°C)" },
                   { QwtPlot::xBottom, "time (s)" } };
    for (const auto &t : titles) {
        QwtScaleWidget *axis = plot->axisWidget(t.axis);
        QCOMPARE(axis->title().text(), QString::fromUtf8(t.title));
        const int room = t.axis == QwtPlot::xBottom ? axis->width() : axis->height();
        QVERIFY2(axis->fontMetrics().horizontalAdvance(axis->title().text()) <= room,
                 qPrintable(QStringLiteral("%1 in %2 px").arg(t.title).arg(room)));
    }
    // The steady temperature lies above the strokes along the canvas's
    // bottom (three rows of 7 px, 2 px apart).
    const int canvasHeight = plot->canvas()->height();
    const double celsiusY = plot->transform(QwtPlot::yRight, 25.0);
    QVERIFY2(celsiusY < canvasHeight - 3 * 9 - 2, qPrintable(QStringLiteral("%1 of %2").arg(celsiusY).arg(canvasHeight)));
    QVERIFY(celsiusY > 0);

    const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(window.grab().save(QDir(shots).filePath(QStringLiteral("readings-1366x768.png"))));
}

QTEST_MAIN(TstReadingsLayout)
#include "tst_readingslayout.moc"
