// The window from the keyboard, through key events: Tab runs in reading
// order (the module page top-left to bottom-right, group by group), each
// shortcut does what its button does wherever the focus is (Esc stops from
// every page), the buttons' tool tips name their keys, and Enter in the port
// box opens the port.
#include "windowfixture.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

class TstKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void tabFollowsReadingOrder();
    void shortcutsDoWhatTheirButtonsDo_data();
    void shortcutsDoWhatTheirButtonsDo();
    void escapeStopsFromEveryPage_data();
    void escapeStopsFromEveryPage();
    void enterInThePortBoxOpensThePort();
};

namespace {

void activate(QWidget *window)
{
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// The widget that holds the focus, a spin box rather than its line edit.
QWidget *focused()
{
    QWidget *w = QApplication::focusWidget();
    if (w && w->objectName() == QLatin1String("qt_spinbox_lineedit"))
        w = w->parentWidget();
    return w;
}

QString names(const QList<QWidget *> &widgets)
{
    QStringList list;
    for (QWidget *w : widgets)
        list << w->objectName();
    return list.join(' ');
}

// The module page's controls that Tab reaches, in reading order: the group
// boxes from the top left, then each group's rows from the top and each
// row from the left, a group inside a group taken as one item of its row.
QList<QWidget *> readingOrder(QWidget *page)
{
    struct Item
    {
        QWidget *widget;
        QPoint group, item;
    };
    QList<Item> items;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(page)
            || w->objectName() == QLatin1String("qt_spinbox_lineedit") || qobject_cast<QAbstractScrollArea *>(w))
            continue;
        // The group boxes around it, the innermost first.
        QList<QWidget *> boxes;
        for (QWidget *up = w->parentWidget(); up && up != page; up = up->parentWidget()) {
            if (qobject_cast<QGroupBox *>(up))
                boxes << up;
        }
        if (boxes.isEmpty())
            continue;
        QWidget *group = boxes.last();
        QWidget *item = boxes.size() > 1 ? boxes.at(boxes.size() - 2) : w;
        items.append({ w, group->mapTo(page, QPoint()), item->mapTo(page, QPoint()) });
    }
    // Items whose tops lie within 15 px of each other make one row.
    const auto rowOf = [](const QList<Item> &all, const Item &i) {
        int top = i.item.y();
        for (const Item &other : all) {
            if (other.group == i.group && std::abs(other.item.y() - i.item.y()) < 15)
                top = std::min(top, other.item.y());
        }
        return top;
    };
    std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.group != b.group)
            return a.group.y() != b.group.y() ? a.group.y() < b.group.y() : a.group.x() < b.group.x();
        const int ra = rowOf(items, a), rb = rowOf(items, b);
        if (ra != rb)
            return ra < rb;
        return a.widget->mapTo(page, QPoint()).x() < b.widget->mapTo(page, QPoint()).x();
    });
    QList<QWidget *> order;
    for (const Item &i : items)
        order << i.widget;
    return order;
}

} // namespace

void TstKeyboard::tabFollowsReadingOrder()
{
    WindowFixture f;
    f.click("openButton"); // closed: the serial bar takes the focus too
    QVERIFY(!f.portOpen());
    activate(f.window.get());
    QWidget *page = f.widget<QWidget>("tab_2");
    const QList<QWidget *> expected = readingOrder(page);
    QVERIFY2(expected.size() >= 18, qPrintable(names(expected)));
    QCOMPARE(expected.first()->objectName(), QStringLiteral("TempEdit"));

    f.widget<QComboBox>("portNameBox")->setFocus();
    QList<QWidget *> reached;
    for (int i = 0; i < 200; ++i) {
        QWidget *w = focused();
        QVERIFY(w);
        if (!reached.isEmpty() && w == reached.first())
            break;
        reached << w;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QList<QWidget *> onPage;
    for (QWidget *w : reached) {
        if (page->isAncestorOf(w))
            onPage << w;
    }
    QCOMPARE(names(onPage), names(expected));
    // The serial bar first, then the tabs and the page; the traffic panel
    // on the right after the left column.
    QCOMPARE(names(reached.mid(0, 4)), QStringLiteral("portNameBox baudrateBox openButton searchButton"));
    const int pageEnd = int(reached.indexOf(onPage.last()));
    const int save = int(reached.indexOf(f.widget<QWidget>("saveDataButton")));
    const int clear = int(reached.indexOf(f.widget<QWidget>("Btn_clear_Rec")));
    const int send = int(reached.indexOf(f.widget<QWidget>("sendtextEdit")));
    QVERIFY(pageEnd < save && save < clear && clear < send);
}

void TstKeyboard::shortcutsDoWhatTheirButtonsDo_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::newRow("F5 single ranging, in the edit box") << "Btn_Button_3" << int(Qt::Key_F5) << 0 << "sendtextEdit";
    QTest::newRow("F6 continuous 1 Hz, on the temperature") << "Btn_Button_4" << int(Qt::Key_F6) << 0 << "TempEdit";
    QTest::newRow("F7 continuous 5 Hz, on the receive view") << "Btn_Button_5" << int(Qt::Key_F7) << 0 << "recvtextEdit";
    QTest::newRow("Esc stop, in a spin box") << "Btn_Button_7" << int(Qt::Key_Escape) << 0 << "code_set_spbox";
    QTest::newRow("Ctrl+Return send, in the edit box") << "sendButton" << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                                       << "sendtextEdit";
}

// What the key sends is what a click on its button sends, and the button's
// tool tip names the key.
void TstKeyboard::shortcutsDoWhatTheirButtonsDo()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, focus);
    WindowFixture f;
    QVERIFY(f.portOpen());
    activate(f.window.get());
    f.widget<QTextEdit>("sendtextEdit")->setPlainText(QStringLiteral("55 0A 00 00 5F"));
    auto *b = f.widget<QAbstractButton>(button.toLatin1().constData());
    const QString keyText = QKeySequence(key | modifiers).toString(QKeySequence::NativeText);
    QCOMPARE(b->toolTip(), QStringLiteral("shortcut: %1").arg(keyText));

    b->click();
    const QByteArray clicked = f.pty.readUntilQuiet(300, 5000);
    QVERIFY(!clicked.isEmpty());
    QWidget *target = f.widget<QWidget>(focus.toLatin1().constData());
    target->setFocus();
    QTRY_VERIFY2(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()),
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("none")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.pty.readUntilQuiet(300, 5000), clicked);
}

void TstKeyboard::escapeStopsFromEveryPage_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("module page") << 0;
    QTest::newRow("upgrade page") << 1;
    QTest::newRow("readings page") << 2;
    QTest::newRow("test plan page") << 3;
}

// Stop is one key, whichever page shows and has the focus.
void TstKeyboard::escapeStopsFromEveryPage()
{
    QFETCH(int, tab);
    WindowFixture f;
    QVERIFY(f.portOpen());
    activate(f.window.get());
    f.widget<QAbstractButton>("Btn_Button_7")->click();
    const QByteArray stop = f.pty.readUntilQuiet(300, 5000);
    QVERIFY(!stop.isEmpty());
    auto *tabs = f.widget<QTabWidget>("tabWidget");
    QVERIFY(tabs->count() > tab);
    tabs->setCurrentIndex(tab);
    // Focus on the first control of the page that takes it.
    QWidget *w = nullptr;
    for (QWidget *child : tabs->currentWidget()->findChildren<QWidget *>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisible()
            && !qobject_cast<QAbstractScrollArea *>(child)) {
            w = child;
            break;
        }
    }
    QVERIFY(w);
    w->setFocus();
    QTRY_VERIFY(QApplication::focusWidget());
    w = QApplication::focusWidget();
    QVERIFY(tabs->currentWidget()->isAncestorOf(w));
    QTest::keyClick(w, Qt::Key_Escape);
    QCOMPARE(f.pty.readUntilQuiet(300, 5000), stop);
}

void TstKeyboard::enterInThePortBoxOpensThePort()
{
    WindowFixture f;
    activate(f.window.get());
    f.click("openButton"); // the fixture opened it
    QVERIFY(!f.portOpen());
    auto *box = f.widget<QComboBox>("portNameBox");
    box->lineEdit()->setFocus();
    box->setEditText(f.pty.devicePath());
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY(f.portOpen());
    // While open, Enter leaves it open.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QTest::qWait(200);
    QVERIFY(f.portOpen());
    // Ctrl+O closes and opens it again.
    QTest::keyClick(box->lineEdit(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(!f.portOpen());
    QCOMPARE(f.widget<QAbstractButton>("openButton")->toolTip(),
             QStringLiteral("shortcut: %1").arg(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)));
}

QTEST_MAIN(TstKeyboard)
#include "tst_keyboard.moc"
