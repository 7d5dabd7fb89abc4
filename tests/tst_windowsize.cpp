// The window on a laptop screen: where it opens, its minimum size, and that
// at each size every text and every display is whole, in English and in
// Chinese. Font metrics and screen sizes must be those of a real X server
// (the offscreen platform has other fonts and a fixed 800 x 600 screen), so
// CTest runs this suite under Xvfb on a 1366 x 720 screen, where the whole
// window fits, and on a 1024 x 600 one, where the module page has to scroll:
// XVFB_SCREENS "1366x720;1024x600"
#include "mainwindow.h"
#include "ui/readingspage.h"
#include "translation.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLCDNumber>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

namespace {

// What a title bar may take of the screen's height; the window manager adds
// it around the window.
constexpr int titleBarAllowance = 40;

// The largest value each display must show whole: a 16-bit count or distance,
// a single status digit.
int largestValue(const QLCDNumber *lcd)
{
    return lcd->digitCount() == 1 ? 9 : 65535;
}

// The smallest segment, in pixels, that still reads as a digit.
constexpr int readableSegment = 8;

QString describe(const QWidget *w, const QString &what, const QSize &need)
{
    return QStringLiteral("%1 \"%2\": %3x%4, needs %5x%6")
        .arg(w->objectName(), what).arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height());
}

// A button's text is drawn inside its frame: it needs its own size, the
// frame (and a default button's indicator) on each side, and a pixel of air.
QSize buttonNeeds(const QAbstractButton *button)
{
    QStyleOption option;
    option.initFrom(button);
    int edge = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button) + 1;
    auto *push = qobject_cast<const QPushButton *>(button);
    if (push && push->autoDefault())
        edge += button->style()->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, button);
    return button->fontMetrics().size(Qt::TextShowMnemonic, button->text()) + QSize(2 * edge, 2 * edge);
}

// A combo box draws its current item in its edit field, a pixel in from
// each side: the size it needs is its own less the room the text lacks there.
QSize comboBoxNeeds(const QComboBox *box)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = box->currentText();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const QFontMetrics fm = box->fontMetrics();
    const int lacking = fm.horizontalAdvance(box->currentText()) + 2 - field.width();
    return QSize(box->width() + lacking, fm.height());
}

// A short field must hold its longest text, drawn in its widest digits.
QSize lineEditNeeds(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QFontMetrics fm = edit->fontMetrics();
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps a horizontal margin of 2 pixels on each side of its text.
    const QSize text(fm.horizontalAdvance(QString(edit->maxLength(), QLatin1Char('8'))) + 4 + margins.left()
                         + margins.right(),
                     fm.height() + margins.top() + margins.bottom());
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit);
}

// Where QLCDNumber draws its digits: a segment length from the widget's size,
// the digits centred (the arithmetic of QLCDNumber's own painting).
QRect lcdDigitsRect(const QLCDNumber *lcd, int *segment)
{
    const int n = lcd->digitCount();
    const int digitSpace = lcd->smallDecimalPoint() ? 2 : 1;
    const int xSegLen = lcd->width() * 5 / (n * (5 + digitSpace) + digitSpace);
    const int ySegLen = lcd->height() * 5 / 12;
    const int segLen = qMin(xSegLen, ySegLen);
    const int xAdvance = segLen * (5 + digitSpace) / 5;
    const int xOffset = (lcd->width() - n * xAdvance + segLen / 5) / 2;
    const int yOffset = (lcd->height() - segLen * 2) / 2;
    *segment = segLen;
    return QRect(xOffset, yOffset, n * xAdvance - segLen / 5, segLen * 2);
}

QStringList lcdFaults(const QLCDNumber *lcd)
{
    QStringList out;
    const QString what = QString::number(largestValue(lcd));
    if (lcd->checkOverflow(largestValue(lcd)))
        out << describe(lcd, what, QSize()) + QStringLiteral(", too few digits");
    int segment = 0;
    const QRect digits = lcdDigitsRect(lcd, &segment);
    if (segment < readableSegment || !lcd->contentsRect().contains(digits))
        out << describe(lcd, what, QSize())
                   + QStringLiteral(", segments of %1 px, digits at %2,%3 %4x%5 in the frame's inside %6,%7 %8x%9")
                         .arg(segment).arg(digits.x()).arg(digits.y()).arg(digits.width()).arg(digits.height())
                         .arg(lcd->contentsRect().x()).arg(lcd->contentsRect().y())
                         .arg(lcd->contentsRect().width()).arg(lcd->contentsRect().height());
    return out;
}

// Every visible control of the window whose text or digits do not fit it, or
// that sticks out of the widget holding it (the module page's contents may
// stick out of the page's view when the page is meant to scroll).
QStringList clippedControls(QWidget *window, bool pageMayScroll)
{
    QStringList out;
    auto *pageContents = window->findChild<QScrollArea *>(QStringLiteral("moduleScrollArea"))->widget();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QSize need;
        QString what;
        if (auto *b = qobject_cast<QCheckBox *>(w)) {
            need = b->sizeHint();
            what = b->text();
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            if (b->text().isEmpty())
                continue;  // the tab bar's scroll buttons
            need = buttonNeeds(b);
            what = b->text();
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            if (l->text().isEmpty())
                continue;  // the lamps and the blank notice label
            need = l->sizeHint();
            what = l->text();
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            if (g->title().isEmpty())
                continue;
            need = g->minimumSizeHint();
            what = g->title();
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            need = comboBoxNeeds(c);
            what = c->currentText();
        } else if (auto *s = qobject_cast<QAbstractSpinBox *>(w)) {
            need = s->minimumSizeHint();
            what = s->text();
        } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
            if (e->maxLength() > 32 || e->parentWidget()->inherits("QAbstractSpinBox"))
                continue;  // long fields scroll their text by design
            need = lineEditNeeds(e);
            what = e->text();
        } else if (auto *lcd = qobject_cast<QLCDNumber *>(w)) {
            out << lcdFaults(lcd);
        } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            // Tabs lie side by side at their own widths; scroll buttons
            // appear when they do not fit.
            const QRect last = tabs->tabRect(tabs->count() - 1);
            need = QSize(last.right() + 1, last.height());
            what = QStringLiteral("tabs");
        } else {
            continue;
        }
        if (need.isValid() && (w->width() < need.width() || w->height() < need.height()))
            out << describe(w, what, need);

        QWidget *holder = w->parentWidget();
        if (holder == pageContents && pageMayScroll)
            continue;
        if (holder && !holder->rect().contains(w->geometry()))
            out << describe(w, what, need) + QStringLiteral(", sticks out of %1").arg(holder->objectName());
    }
    return out;
}

// The screen's free area less a title bar.
QSize room(const QWidget *window)
{
    return window->screen()->availableGeometry().size() - QSize(0, titleBarAllowance);
}

// The window's minimum with every layout's cached sizes dropped.
QSize freshMinimum(QWidget *window)
{
    for (QWidget *w : window->findChildren<QWidget *>())
        w->updateGeometry();
    for (QLayout *layout : window->findChildren<QLayout *>())
        layout->invalidate();
    return window->minimumSizeHint();
}

// The smallest window in which the module page needs no scrolling: with the
// page made to want all its contents, the window's own minimum.
QSize wholeMinimum(MainWindow *window)
{
    auto *page = window->findChild<QScrollArea *>(QStringLiteral("moduleScrollArea"));
    const QSize kept = page->minimumSize();
    page->setMinimumSize(page->widget()->minimumSizeHint());
    const QSize whole = freshMinimum(window);
    page->setMinimumSize(kept);
    freshMinimum(window);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return whole;
}

bool resizeTo(QWidget *window, const QSize &size)
{
    window->resize(size);
    if (!QTest::qWaitFor([&] { return window->size() == size; }, 10000))
        return false;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return true;
}

bool pageScrolls(QWidget *window)
{
    auto *page = window->findChild<QScrollArea *>(QStringLiteral("moduleScrollArea"));
    return page->verticalScrollBar()->maximum() > 0 || page->horizontalScrollBar()->maximum() > 0;
}

} // namespace

class TestWindowSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void opensOnScreen();
    void minimumFitsLaptop();
    void wholeAt_data();
    void wholeAt();
    void pageScrollsBelowItsSize();
    void longRecordingPathKeepsTheWidth();

private:
    QTranslator translator;
    std::unique_ptr<MainWindow> window;
};

void TestWindowSize::initTestCase_data()
{
    QTest::addColumn<QString>("translation");
    QTest::newRow("English") << QString::fromLatin1(Translation::English);
    QTest::newRow("Chinese") << QString::fromLatin1(Translation::ChineseChina);
}

void TestWindowSize::init()
{
    QFETCH_GLOBAL(QString, translation);
    if (translation == QLatin1String(Translation::ChineseChina))
        QVERIFY2(!QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty(),
                 "no Chinese font: without one the texts' widths mean nothing (tools/deps.sh installs one)");
    QVERIFY(translator.load(translation));
    QApplication::installTranslator(&translator);
    window = std::make_unique<MainWindow>();
    // A port named on the command line, as tools/demo names its simulator's.
    window->setNamedPorts({ QStringLiteral("/tmp/corvane-demo.PX2nYN/vantor") });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void TestWindowSize::cleanup()
{
    window.reset();
    QApplication::removeTranslator(&translator);
}

// The window opens inside the screen's free area, leaving a title bar's room,
// in each direction in which its minimum allows; where it does not, it opens
// at its minimum there.
void TestWindowSize::opensOnScreen()
{
    const QRect available = window->screen()->availableGeometry();
    const QSize least = window->minimumSize(), limit = room(window.get());
    QVERIFY(window->width() >= least.width() && window->height() >= least.height());
    if (least.width() <= limit.width())
        QVERIFY2(window->width() <= limit.width(), qPrintable(QString::number(window->width())));
    else
        QCOMPARE(window->width(), least.width());
    if (least.height() <= limit.height())
        QVERIFY2(window->height() <= limit.height(), qPrintable(QString::number(window->height())));
    else
        QCOMPARE(window->height(), least.height());
    if (least.width() <= limit.width() && least.height() <= limit.height())
        QVERIFY(available.contains(window->frameGeometry()));
    QVERIFY2(window->frameGeometry().top() >= available.top() && window->frameGeometry().left() >= available.left(),
             "the title bar must be reachable");
}

// The minimum at which nothing is clipped and the module page needs no
// scrolling fits a 1366 x 768 laptop's screen with a desktop panel and a title bar.
void TestWindowSize::minimumFitsLaptop()
{
    const QSize whole = wholeMinimum(window.get());
    qInfo("whole minimum %dx%d", whole.width(), whole.height());
    QVERIFY2(whole.width() <= 1366 && whole.height() <= 720 - titleBarAllowance,
             qPrintable(QStringLiteral("%1x%2").arg(whole.width()).arg(whole.height())));
    // Where the screen holds it, the window cannot be made smaller than that.
    if (whole.width() <= room(window.get()).width() && whole.height() <= room(window.get()).height())
        QCOMPARE(window->minimumSize(), whole);
}

void TestWindowSize::wholeAt_data()
{
    QTest::addColumn<QSize>("size");  // invalid: the size it opens at or its minimum
    QTest::addColumn<bool>("minimum");
    QTest::newRow("as opened") << QSize() << false;
    QTest::newRow("1366x720") << QSize(1366, 720) << false;
    QTest::newRow("1366x680") << QSize(1366, 720 - titleBarAllowance) << false;
    QTest::newRow("minimum") << QSize() << true;
}

// At each size every text and every display is whole; the module page needs
// no scrolling unless the window had to give up some of its room.
void TestWindowSize::wholeAt()
{
    QFETCH(QSize, size);
    QFETCH(bool, minimum);
    QFETCH_GLOBAL(QString, translation);
    if (minimum)
        size = window->minimumSize();
    if (size.isValid())
        QVERIFY(resizeTo(window.get(), size));
    const bool pageMayScroll = window->minimumSize() != wholeMinimum(window.get());
    const QStringList clipped = clippedControls(window.get(), pageMayScroll);
    const QString shot = QStringLiteral("%1/windowsize-%2-%3x%4.png")
                             .arg(QDir::tempPath(), QFileInfo(translation).baseName())
                             .arg(window->width()).arg(window->height());
    if (!clipped.isEmpty() || qEnvironmentVariableIsSet("CORVANE_WINDOW_SHOTS")) {
        window->grab().save(shot);
        qInfo("picture in %s", qPrintable(shot));
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    if (!pageMayScroll)
        QVERIFY(!pageScrolls(window.get()));
}

// On a screen too small for the whole page, the window still fits as well as
// it can, and the page scrolls rather than squeezing its controls.
void TestWindowSize::pageScrollsBelowItsSize()
{
    const QSize whole = wholeMinimum(window.get());
    if (whole.width() <= room(window.get()).width() && whole.height() <= room(window.get()).height())
        QSKIP("the screen holds the whole page; the run on a smaller screen covers this");
    QVERIFY(resizeTo(window.get(), window->minimumSize()));
    QVERIFY(window->minimumSize().width() < whole.width() || window->minimumSize().height() < whole.height());
    QVERIFY(pageScrolls(window.get()));
    const QStringList clipped = clippedControls(window.get(), true);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    // Scrolled to its far end, the page shows its last controls whole.
    auto *page = window->findChild<QScrollArea *>(QStringLiteral("moduleScrollArea"));
    auto *stop = window->findChild<QWidget *>(QStringLiteral("Btn_Button_7"));
    page->ensureWidgetVisible(stop, 0, 0);
    const QRect shown(stop->mapTo(page->viewport(), QPoint(0, 0)), stop->size());
    QVERIFY(page->viewport()->rect().contains(shown));
}

// Recording into a folder whose path is 400 characters long: the path shows
// elided in the middle, whole in the tool tip, and the window keeps its
// width, on the screen.
void TestWindowSize::longRecordingPathKeepsTheWidth()
{
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *page = window->findChild<ReadingsPage *>(QStringLiteral("ReadingsPage"));
    tabs->setCurrentWidget(page);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(50);
    const int width = window->width();
    const int screenWidth = window->screen()->availableGeometry().width();

    QTemporaryDir base;
    QString folder = base.path();
    while (folder.size() < 400)
        folder += QLatin1Char('/') + QString(std::min(120, 399 - int(folder.size())), QLatin1Char('d'));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(folder.size(), 400);
    const QString path = folder + QStringLiteral("/readings.csv");
    QVERIFY(page->startRecording(path));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(100);
    QCOMPARE(window->width(), width);
    if (width <= screenWidth)
        QVERIFY2(window->width() <= screenWidth, qPrintable(QString::number(window->width())));
    auto *label = window->findChild<QLabel *>(QStringLiteral("recordFileLabel"));
    QVERIFY(label->toolTip().contains(path));
    QVERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY(label->width() <= window->width());
}

QTEST_MAIN(TestWindowSize)
#include "tst_windowsize.moc"
