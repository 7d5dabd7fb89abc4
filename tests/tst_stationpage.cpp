// The window's station page, a window of its own, with eight sockets, each a vantor-sim on a
// pseudo-terminal, on a laptop screen: every row's name, serial, step or
// reason, verdict and buttons are on the screen at once, the verdicts large
// and whole; a scan goes to the next empty socket; start all runs every
// socket, a missing port and a silent module end only their own rows,
// retest failed runs those two again, and abort ends one socket's run.
// Font metrics and the screen size must be those of a real X server:
// XVFB_SCREENS "1366x768"
#include "mainwindow.h"
#include "cliprocess.h"
#include "simprocess.h"

#include "plan/stationfile.h"
#include "station/stationcontroller.h"
#include "ui/stationpage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {

const QString Sim = QStringLiteral(VANTOR_SIM_EXE);
constexpr int Sockets = 8;
// Socket 3 has no device, socket 6's module falls silent.
constexpr int Absent = 2;
constexpr int Silent = 5;
constexpr int TitleBarAllowance = 40;

const QByteArray Plan =
    "plan: station page\n"
    "steps:\n"
    "  - name: self check\n"
    "    command: selfcheck\n"
    "    expect: {alarm: 0, value: 0}\n"
    "  - name: single ranging\n"
    "    command: range\n"
    "    expect: {distance1_m: [290, 310]}\n"
    "  - name: ranging\n"
    "    command: range-continuous 5\n"
    "    for: 1.5\n"
    "    expect:\n"
    "      distance1_m: {mean: [290, 310]}\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class StationPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyRowIsReadableAtOnce();
    void scansFillTheNextEmptySocket();
    void socketsRunAndEndOnTheirOwn();
    void abortEndsOneSocket();
    void cleanupTestCase();

private:
    template <typename T>
    T *child(const QString &name) const
    {
        T *w = window->findChild<T *>(name);
        if (!w)
            qFatal("no widget %s", qPrintable(name));
        return w;
    }
    QString verdict(int row) const { return child<QLabel>(QStringLiteral("stationVerdict%1").arg(row))->text(); }

    QTemporaryDir dir;
    QTranslator english;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::unique_ptr<MainWindow> window;
    StationPage *page = nullptr;
};

void StationPageTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // The window's unit history goes to a file of the test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    QVERIFY(english.load(QStringLiteral(":/i18n/language/i18n/Corvane_yin_en.qm")));
    QCoreApplication::installTranslator(&english);
    StationFile station;
    station.station = QStringLiteral("final-3");
    station.line = QStringLiteral("L1");
    station.fixture = QStringLiteral("rack-8");
    for (int i = 0; i < Sockets; ++i) {
        auto sim = std::make_unique<SimProcess>();
        QString port = dir.filePath(QStringLiteral("absent"));
        if (i != Absent) {
            QStringList arguments { "--drift", "0", "--scene", "300" };
            if (i == Silent)
                arguments << "--silent-after" << "2";
            QVERIFY(sim->start(Sim, arguments));
            port = sim->devicePath();
        }
        sims.push_back(std::move(sim));
        station.sockets << StationSocket { QString(QChar('A' + i)), port, 115200, false };
    }
    window = std::make_unique<MainWindow>();
    window->show();
    window->openStation(station);
    // Maximized on the screen, less what a title bar takes (Xvfb has no
    // window manager to do it).
    auto *stationWindow = child<QWidget>(QStringLiteral("stationWindow"));
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    stationWindow->setGeometry(screen.adjusted(0, TitleBarAllowance, 0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(stationWindow));
    auto *scroll = child<QScrollArea>(QStringLiteral("stationScrollArea"));
    page = qobject_cast<StationPage *>(scroll->widget());
    QVERIFY(page);
    const QString planFile = dir.filePath(QStringLiteral("plan.yaml"));
    QVERIFY(writeFile(planFile, Plan));
    page->setPlanPath(planFile);
    page->setRecordsFolder(dir.path());
    QVERIFY2(child<QLabel>(QStringLiteral("stationMessage"))->text().isEmpty(),
             qPrintable(child<QLabel>(QStringLiteral("stationMessage"))->text()));
    // Laid out at the screen's size.
    QTRY_COMPARE(stationWindow->width(), screen.width());
}

void StationPageTest::everyRowIsReadableAtOnce()
{
    auto *scroll = child<QScrollArea>(QStringLiteral("stationScrollArea"));
    const QRect viewport = scroll->viewport()->rect();
    int lastBottom = -1;
    for (int i = 0; i < Sockets; ++i) {
        for (const char *name : { "stationName", "stationSerial", "stationStep", "stationVerdict", "stationStart",
                                  "stationAbort", "stationLamp", "stationRecord", "stationProgress" }) {
            auto *w = child<QWidget>(QLatin1String(name) + QString::number(i));
            QVERIFY2(w->isVisible(), name);
            const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            // On the screen without scrolling, and not squeezed away.
            QVERIFY2(viewport.contains(shown), qPrintable(QStringLiteral("%1%2 at %3,%4 %5x%6 outside %7x%8")
                                                                 .arg(name).arg(i).arg(shown.x()).arg(shown.y())
                                                                 .arg(shown.width()).arg(shown.height())
                                                                 .arg(viewport.width()).arg(viewport.height())));
            QVERIFY2(shown.height() >= 16 && shown.width() >= 16, name);
        }
        auto *label = child<QLabel>(QStringLiteral("stationVerdict%1").arg(i));
        // Large enough to read from two metres, and every verdict whole.
        QVERIFY2(QFontInfo(label->font()).pixelSize() >= 26, qPrintable(QString::number(QFontInfo(label->font()).pixelSize())));
        for (const QString &word : { QStringLiteral("ERROR"), QStringLiteral("PASS"), QStringLiteral("FAIL"),
                                     QStringLiteral("unusable"), QStringLiteral("running") })
            QVERIFY2(label->fontMetrics().horizontalAdvance(word) <= label->contentsRect().width(), qPrintable(word));
        QVERIFY(label->height() >= label->fontMetrics().height());
        const QRect shown(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        QVERIFY(shown.top() >= lastBottom);
        lastBottom = shown.bottom();
        auto *step = child<QWidget>(QStringLiteral("stationStep%1").arg(i));
        QVERIFY2(step->width() >= 200, qPrintable(QString::number(step->width())));
    }
}

void StationPageTest::scansFillTheNextEmptySocket()
{
    auto *scan = child<QLineEdit>(QStringLiteral("stationScanEdit"));
    auto *second = child<QLineEdit>(QStringLiteral("stationSerial1"));
    // The operator typed socket B's serial by hand.
    second->setText(QStringLiteral("VT-2"));
    QMetaObject::invokeMethod(second, "editingFinished");
    const QStringList scanned { "VT-1", "VT-3", "VT-4", "VT-5", "VT-6", "VT-7", "VT-8" };
    for (const QString &serial : scanned) {
        scan->setFocus();
        QTest::keyClicks(scan, serial);
        QTest::keyClick(scan, Qt::Key_Return);
        QVERIFY(scan->text().isEmpty());
    }
    for (int i = 0; i < Sockets; ++i) {
        QCOMPARE(child<QLineEdit>(QStringLiteral("stationSerial%1").arg(i))->text(), QStringLiteral("VT-%1").arg(i + 1));
        QCOMPARE(verdict(i), QStringLiteral("ready"));
    }
    // A ninth unit has no socket; one already in a socket is refused.
    QTest::keyClicks(scan, QStringLiteral("VT-9"));
    QTest::keyClick(scan, Qt::Key_Return);
    QVERIFY2(child<QLabel>(QStringLiteral("stationMessage"))->text().contains(QStringLiteral("no socket is empty")),
             qPrintable(child<QLabel>(QStringLiteral("stationMessage"))->text()));
}

void StationPageTest::socketsRunAndEndOnTheirOwn()
{
    QTest::mouseClick(child<QPushButton>(QStringLiteral("stationStartAllButton")), Qt::LeftButton);
    for (int i = 0; i < Sockets; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(verdict(i) != QStringLiteral("running") && verdict(i) != QStringLiteral("opening")
                                     && verdict(i) != QStringLiteral("ready"),
                                 30000);
    }
    for (int i = 0; i < Sockets; ++i) {
        const QString step = child<QWidget>(QStringLiteral("stationStep%1").arg(i))->toolTip();
        const QString record = child<QLabel>(QStringLiteral("stationRecord%1").arg(i))->toolTip();
        if (i == Absent) {
            QCOMPARE(verdict(i), QStringLiteral("unusable"));
            QVERIFY2(step.contains(QStringLiteral("absent")), qPrintable(step));
        } else if (i == Silent) {
            QCOMPARE(verdict(i), QStringLiteral("ERROR"));
            QVERIFY2(!step.isEmpty(), qPrintable(step));
            QVERIFY2(record.endsWith(QStringLiteral("_ERROR.jsonl")), qPrintable(record));
        } else {
            QCOMPARE(verdict(i), QStringLiteral("PASS"));
            QVERIFY2(record.endsWith(QStringLiteral("_PASS.jsonl")) && QFile::exists(record), qPrintable(record));
            QCOMPARE(child<QProgressBar>(QStringLiteral("stationProgress%1").arg(i))->value(), 3);
        }
    }
    // Retest failed runs the two again, and only them.
    const QStringList before = QDir(dir.path()).entryList({ "*.jsonl" }, QDir::Files);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("stationRetestButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(dir.path()).entryList({ "*.jsonl" }, QDir::Files).size(), before.size() + 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(verdict(Silent) == QStringLiteral("ERROR") && verdict(Absent) == QStringLiteral("unusable"),
                             30000);
    const QStringList after = QDir(dir.path()).entryList({ "*.jsonl" }, QDir::Files);
    QCOMPARE(after.filter(QStringLiteral("VT-6_")).size(), 2);
    QCOMPARE(after.filter(QStringLiteral("VT-3_")).size(), 2);
    QCOMPARE(after.filter(QStringLiteral("VT-1_")).size(), 1);
}

void StationPageTest::abortEndsOneSocket()
{
    auto *serial = child<QLineEdit>(QStringLiteral("stationSerial0"));
    // A new unit in the finished socket, while the others stay as they are.
    serial->setText(QStringLiteral("VT-11"));
    QMetaObject::invokeMethod(serial, "editingFinished");
    QTest::mouseClick(child<QPushButton>(QStringLiteral("stationStart0")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(verdict(0), QStringLiteral("running"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(QStringLiteral("stationStep0"))->toolTip() == QStringLiteral("ranging"),
                             10000);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("stationAbort0")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(verdict(0), QStringLiteral("ERROR"), 10000);
    QVERIFY(child<QLabel>(QStringLiteral("stationRecord0"))->toolTip().contains(QStringLiteral("VT-11_")));
    QCOMPARE(verdict(1), QStringLiteral("PASS"));
    // The module was told to stop.
    QTRY_VERIFY_WITH_TIMEOUT(moduleReceived(sims.at(0)->trace()).contains(QStringLiteral("55 08 00 00 5D")), 10000);
}

void StationPageTest::cleanupTestCase()
{
    window.reset();
    QCoreApplication::removeTranslator(&english);
}

QTEST_MAIN(StationPageTest)
#include "tst_stationpage.moc"
