// Structure and settings of the main window form, built on a bare
// QMainWindow so that nothing but the form itself is under test.
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QFont>
#include <QLayout>
#include <QMainWindow>
#include <QSet>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>

#include <cstddef>

namespace {

// One member of Ui_MainWindow: object name (none for spacer items), class,
// and the object holding it. For a widget that is its parent widget (a tab
// page counts as held by the tab widget); for a layout the widget it manages
// or the layout it is nested in; for a spacer the layout it sits in.
struct FormMember {
    // Null for a spacer, because QSpacerItem is not a QObject and has no object name. The tests
    // that collect names skip such entries.
    const char *name;
    // Compared with the class name from the meta-object, so it has to be the exact class and not a
    // base of it.
    const char *className;
    // An object name from this same table, or "MainWindow" for the window itself.
    const char *holder;
    // Byte offset of the member in Ui_MainWindow. members() uses it to prove the declaration
    // order.
    size_t offset;
    // Fetches the member from a given form. Each entry has either this or the spacer accessor set
    // and the other null, and tests tell the two kinds apart by that.
    QObject *(*object)(const Ui_MainWindow &);
    // Separate from the accessor above because a QSpacerItem cannot be returned as a QObject.
    QSpacerItem *(*spacer)(const Ui_MainWindow &);
};

// #m turns the member's name into the expected object name, so the two must be the same. OBJ(line,
// "QFrame", "centralwidget") expects the member ui.line to be a QFrame named "line" held by
// centralwidget. The lambda captures nothing, which is what lets it convert to a plain function
// pointer.
#define OBJ(m, cls, holder) \
    { #m, cls, holder, offsetof(Ui_MainWindow, m), \
      [](const Ui_MainWindow &u) -> QObject * { return u.m; }, nullptr }
// The member name goes into the offset and the accessor only; a spacer is known to the tests by
// the layout it sits in.
#define SPACER(m, holder) \
    { nullptr, "QSpacerItem", holder, offsetof(Ui_MainWindow, m), nullptr, \
      [](const Ui_MainWindow &u) -> QSpacerItem * { return u.m; } }

// Every member in declaration order.
const FormMember formMembers[] = {
    OBJ(centralwidget, "QWidget", "MainWindow"),
    OBJ(gridLayout_9, "QGridLayout", "centralwidget"),
    OBJ(horizontalLayout_23, "QHBoxLayout", "gridLayout_9"),
    OBJ(verticalLayout_13, "QVBoxLayout", "horizontalLayout_23"),
    OBJ(horizontalLayout_17, "QHBoxLayout", "verticalLayout_13"),
    OBJ(portNameBox, "QComboBox", "centralwidget"),
    SPACER(horizontalSpacer, "horizontalLayout_17"),
    OBJ(baudrateBox, "QComboBox", "centralwidget"),
    SPACER(horizontalSpacer_2, "horizontalLayout_17"),
    OBJ(openButton, "QToolButton", "centralwidget"),
    SPACER(horizontalSpacer_3, "horizontalLayout_17"),
    OBJ(searchButton, "QToolButton", "centralwidget"),
    SPACER(horizontalSpacer_4, "horizontalLayout_17"),
    OBJ(label_Serial, "QLabel", "centralwidget"),
    SPACER(horizontalSpacer_5, "horizontalLayout_17"),
    OBJ(line_4, "QFrame", "centralwidget"),
    OBJ(tabWidget, "QTabWidget", "centralwidget"),
    OBJ(tab_2, "QWidget", "tabWidget"),
    OBJ(moduleTabLayout, "QVBoxLayout", "tab_2"),
    OBJ(moduleScrollArea, "QScrollArea", "tab_2"),
    OBJ(moduleScrollContents, "QWidget", "moduleScrollArea"),
    OBJ(gridLayout_29, "QGridLayout", "moduleScrollContents"),
    OBJ(verticalLayout_16, "QVBoxLayout", "gridLayout_29"),
    OBJ(gridLayout_28, "QGridLayout", "verticalLayout_16"),
    OBJ(groupBox_zhaosheVantor, "QGroupBox", "moduleScrollContents"),
    OBJ(gridLayout_24, "QGridLayout", "groupBox_zhaosheVantor"),
    OBJ(gridLayout_23, "QGridLayout", "gridLayout_24"),
    OBJ(horizontalLayout_11, "QHBoxLayout", "gridLayout_23"),
    SPACER(verticalSpacer, "gridLayout_23"),
    OBJ(Btn_Button_7, "QToolButton", "groupBox_zhaosheVantor"),
    SPACER(horizontalSpacer_6, "gridLayout_23"),
    OBJ(Btn_Button_6, "QToolButton", "groupBox_zhaosheVantor"),
    SPACER(horizontalSpacer_7, "gridLayout_23"),
    OBJ(groupBox, "QGroupBox", "groupBox_zhaosheVantor"),
    OBJ(verticalLayout_32, "QVBoxLayout", "groupBox"),
    OBJ(label_49, "QLabel", "groupBox"),
    OBJ(code_set_spbox, "QSpinBox", "groupBox"),
    OBJ(groupBox1, "QGroupBox", "groupBox_zhaosheVantor"),
    OBJ(verticalLayout_33, "QVBoxLayout", "groupBox1"),
    OBJ(label_50, "QLabel", "groupBox1"),
    OBJ(horizontalLayout_56, "QHBoxLayout", "verticalLayout_33"),
    OBJ(timef_set_spbox, "QSpinBox", "groupBox1"),
    OBJ(label_7, "QLabel", "groupBox1"),
    OBJ(groupBox_Vantorcj, "QGroupBox", "moduleScrollContents"),
    OBJ(gridLayout_20, "QGridLayout", "groupBox_Vantorcj"),
    OBJ(gridLayout_19, "QGridLayout", "gridLayout_20"),
    OBJ(Btn_Button_3, "QToolButton", "groupBox_Vantorcj"),
    OBJ(pushButton_2, "QPushButton", "groupBox_Vantorcj"),
    OBJ(HeadTailbox, "QComboBox", "groupBox_Vantorcj"),
    OBJ(Btn_Button_5, "QToolButton", "groupBox_Vantorcj"),
    OBJ(Btn_Button_4, "QToolButton", "groupBox_Vantorcj"),
    OBJ(pushButton, "QPushButton", "groupBox_Vantorcj"),
    OBJ(horizontalLayout_54, "QHBoxLayout", "gridLayout_19"),
    OBJ(select_spbox, "QSpinBox", "groupBox_Vantorcj"),
    OBJ(label_6, "QLabel", "groupBox_Vantorcj"),
    OBJ(Btn_Button_8, "QToolButton", "groupBox_Vantorcj"),
    OBJ(groupBox_paramVantor, "QGroupBox", "moduleScrollContents"),
    OBJ(gridLayout_22, "QGridLayout", "groupBox_paramVantor"),
    OBJ(gridLayout_21, "QGridLayout", "gridLayout_22"),
    OBJ(Param_Set_Btn, "QPushButton", "groupBox_paramVantor"),
    OBJ(Editcodelabel, "QLabel", "groupBox_paramVantor"),
    OBJ(horizontalLayout_55, "QHBoxLayout", "gridLayout_21"),
    OBJ(Period_Para_spbox, "QDoubleSpinBox", "groupBox_paramVantor"),
    OBJ(label_22, "QLabel", "groupBox_paramVantor"),
    OBJ(Edit_Cd_Spbx, "QSpinBox", "groupBox_paramVantor"),
    SPACER(verticalSpacer_2, "gridLayout_21"),
    OBJ(Param_Chg_Btn, "QPushButton", "groupBox_paramVantor"),
    OBJ(label, "QLabel", "groupBox_paramVantor"),
    OBJ(groupBox_xtVantor, "QGroupBox", "moduleScrollContents"),
    OBJ(gridLayout_18, "QGridLayout", "groupBox_xtVantor"),
    OBJ(verticalLayout_31, "QVBoxLayout", "gridLayout_18"),
    OBJ(horizontalLayout_52, "QHBoxLayout", "verticalLayout_31"),
    OBJ(horizontalLayout_40, "QHBoxLayout", "horizontalLayout_52"),
    OBJ(Tmplabel, "QLabel", "groupBox_xtVantor"),
    OBJ(TempEdit, "QLineEdit", "groupBox_xtVantor"),
    OBJ(label_warning, "QLabel", "groupBox_xtVantor"),
    OBJ(LaserNum, "QLCDNumber", "groupBox_xtVantor"),
    SPACER(verticalSpacer_3, "verticalLayout_31"),
    OBJ(horizontalLayout_53, "QHBoxLayout", "verticalLayout_31"),
    OBJ(Btn_Button_1, "QToolButton", "groupBox_xtVantor"),
    OBJ(Btn_Button_2, "QToolButton", "groupBox_xtVantor"),
    OBJ(Btn_Button_9, "QToolButton", "groupBox_xtVantor"),
    SPACER(verticalSpacer_4, "verticalLayout_16"),
    OBJ(tab_5, "QWidget", "tabWidget"),
    OBJ(verticalLayout_21, "QVBoxLayout", "tab_5"),
    OBJ(verticalLayout_14, "QVBoxLayout", "verticalLayout_21"),
    OBJ(horizontalLayout_30, "QHBoxLayout", "verticalLayout_14"),
    OBJ(label_24, "QLabel", "tab_5"),
    SPACER(horizontalSpacer_8, "horizontalLayout_30"),
    OBJ(horizontalLayout_29, "QHBoxLayout", "verticalLayout_14"),
    OBJ(transmitPath, "QLineEdit", "tab_5"),
    OBJ(transmitBrowse, "QPushButton", "tab_5"),
    OBJ(verticalLayout_20, "QVBoxLayout", "verticalLayout_21"),
    OBJ(horizontalLayout_32, "QHBoxLayout", "verticalLayout_20"),
    OBJ(progresslabel, "QLabel", "tab_5"),
    SPACER(horizontalSpacer_9, "horizontalLayout_32"),
    OBJ(horizontalLayout_31, "QHBoxLayout", "verticalLayout_20"),
    OBJ(transmitProgress, "QProgressBar", "tab_5"),
    OBJ(transmitButton, "QPushButton", "tab_5"),
    SPACER(verticalSpacer_5, "verticalLayout_21"),
    OBJ(horizontalLayout_15, "QHBoxLayout", "verticalLayout_13"),
    OBJ(verticalLayout_7, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_8, "QLabel", "centralwidget"),
    OBJ(lcddistance1, "QLCDNumber", "centralwidget"),
    SPACER(horizontalSpacer_10, "horizontalLayout_15"),
    OBJ(verticalLayout_8, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_12, "QLabel", "centralwidget"),
    OBJ(lcddistance2, "QLCDNumber", "centralwidget"),
    SPACER(horizontalSpacer_11, "horizontalLayout_15"),
    OBJ(verticalLayout_9, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_20, "QLabel", "centralwidget"),
    OBJ(lcddistance3, "QLCDNumber", "centralwidget"),
    SPACER(horizontalSpacer_12, "horizontalLayout_15"),
    OBJ(verticalLayout_10, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_29, "QLabel", "centralwidget"),
    OBJ(lcdstatus_more, "QLCDNumber", "centralwidget"),
    OBJ(verticalLayout_11, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_28, "QLabel", "centralwidget"),
    OBJ(lcdstatus_H, "QLCDNumber", "centralwidget"),
    OBJ(verticalLayout_12, "QVBoxLayout", "horizontalLayout_15"),
    OBJ(label_9, "QLabel", "centralwidget"),
    OBJ(lcdstatus_C, "QLCDNumber", "centralwidget"),
    SPACER(horizontalSpacer_13, "horizontalLayout_15"),
    OBJ(line, "QFrame", "centralwidget"),
    OBJ(horizontalLayout_16, "QHBoxLayout", "verticalLayout_13"),
    OBJ(NoticeLabel, "QLabel", "centralwidget"),
    SPACER(horizontalSpacer_14, "horizontalLayout_16"),
    OBJ(saveDataButton, "QPushButton", "centralwidget"),
    SPACER(verticalSpacer_6, "horizontalLayout_16"),
    OBJ(line_3, "QFrame", "centralwidget"),
    OBJ(widget_RecandSend, "QWidget", "centralwidget"),
    OBJ(verticalLayout_15, "QVBoxLayout", "widget_RecandSend"),
    OBJ(horizontalLayout_20, "QHBoxLayout", "verticalLayout_15"),
    OBJ(label_3, "QLabel", "widget_RecandSend"),
    SPACER(horizontalSpacer_15, "horizontalLayout_20"),
    SPACER(horizontalSpacer_16, "horizontalLayout_20"),
    SPACER(horizontalSpacer_17, "horizontalLayout_20"),
    OBJ(Btn_clear_Rec, "QToolButton", "widget_RecandSend"),
    OBJ(recvtextEdit, "QTextEdit", "widget_RecandSend"),
    OBJ(horizontalLayout_21, "QHBoxLayout", "verticalLayout_15"),
    OBJ(label_5, "QLabel", "widget_RecandSend"),
    SPACER(horizontalSpacer_18, "horizontalLayout_21"),
    OBJ(checkBox_Show, "QCheckBox", "widget_RecandSend"),
    SPACER(horizontalSpacer_19, "horizontalLayout_21"),
    OBJ(checkBox_hex, "QCheckBox", "widget_RecandSend"),
    SPACER(horizontalSpacer_20, "horizontalLayout_21"),
    OBJ(timeZoneCheckBox, "QCheckBox", "widget_RecandSend"),
    SPACER(horizontalSpacer_21, "horizontalLayout_21"),
    OBJ(Btn_clear_Send, "QToolButton", "widget_RecandSend"),
    OBJ(SendAlltextEdit, "QTextEdit", "widget_RecandSend"),
    OBJ(horizontalLayout_22, "QHBoxLayout", "verticalLayout_15"),
    OBJ(label_4, "QLabel", "widget_RecandSend"),
    SPACER(horizontalSpacer_22, "horizontalLayout_22"),
    OBJ(sendButton, "QToolButton", "widget_RecandSend"),
    OBJ(sendtextEdit, "QTextEdit", "widget_RecandSend"),
    OBJ(line_2, "QFrame", "centralwidget"),
    OBJ(menubar, "QMenuBar", "MainWindow"),
};

#undef OBJ
#undef SPACER

// Follows the table by itself. The three totals in members() add up to 157 entries, so a new
// member needs an entry at its place in the table and a new total there.
constexpr int memberCount = int(sizeof formMembers / sizeof formMembers[0]);

// A fresh, unshown window with the form set up on it. The members of ui are plain pointers to
// objects that the window owns, so they are valid just as long as this struct lives.
struct Form {
    Form() { ui.setupUi(&window); }
    QMainWindow window;
    Ui::MainWindow ui;

    // Looks a descendant up by name at any depth. It returns null when there is none and also when
    // several match, so a result that is not null proves the name unique for that type. The window
    // itself is not among its own descendants and cannot be found this way.
    template <typename T = QObject> T *get(const char *name) const
    {
        const QList<T *> found = window.findChildren<T *>(QString::fromLatin1(name));
        return found.size() == 1 ? found.first() : nullptr;
    }
};

// The form object holding `o`; Qt's own helper widgets in between (the tab
// widget's page stack) are skipped.
QString holderName(const QObject *o)
{
    // For a nested layout the parent is the outer layout, for the top one the widget it manages.
    const QObject *p = o->parent();
    // The parent of tab_2 is Qt's page stack, whose name starts with qt_, and the loop goes on to
    // tabWidget. In the same way moduleScrollContents passes the scroll area's viewport and gets
    // moduleScrollArea.
    while (p && p->objectName().startsWith(QLatin1String("qt_")))
        p = p->parent();
    // Empty if the top is reached without a holder, which matches no entry of the table.
    return p ? p->objectName() : QString();
}

QString describeSpacer(QSpacerItem *s)
{
    // Just the policies expected of a spacer; another one prints as "?" and so fails the
    // comparison with the table.
    static const QMap<int, QString> policy = {
        { QSizePolicy::Fixed, "Fixed" }, { QSizePolicy::Minimum, "Minimum" },
        { QSizePolicy::Preferred, "Preferred" }, { QSizePolicy::Expanding, "Expanding" } };
    const QSize hint = s->sizeHint();
    const QSizePolicy sp = s->sizePolicy();
    const QString d = QStringLiteral("[%1x%2 %3/%4]").arg(hint.width()).arg(hint.height())
                          .arg(policy.value(sp.horizontalPolicy(), "?"))
                          .arg(policy.value(sp.verticalPolicy(), "?"));
    // The size and policies of the usual horizontal spacer, shortened to keep the table readable.
    if (d == QLatin1String("[40x20 Expanding/Minimum]"))
        return QStringLiteral("H");
    if (d == QLatin1String("[20x40 Minimum/Expanding]"))
        return QStringLiteral("V");
    // A spacer that differs in size or policy is written out, such as "[20x30 Minimum/Fixed]" in
    // gridLayout_23, so the table shows the exception.
    return d;
}

// Items of a layout in insertion order: object names, H / V for the usual
// spacers, "^" for a centred item, "@row,column" for grid cells.
QString describeItems(QLayout *layout)
{
    // Turns a layout into one line of text, so that a single comparison catches a missing, added,
    // moved or realigned item. An empty layout gives an empty string.
    QStringList out;
    // Null for a box layout, whose items have an order but no cell.
    auto *grid = qobject_cast<QGridLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QString d;
        if (item->widget())
            d = item->widget()->objectName();
        else if (item->layout())
            d = item->layout()->objectName();
        else if (item->spacerItem())
            d = describeSpacer(item->spacerItem());
        // Only plain horizontal centring gets the short mark. Any other alignment is written as
        // its number, so it cannot pass for a centred item.
        if (item->alignment() == Qt::AlignHCenter)
            d += '^';
        else if (item->alignment())
            d += QStringLiteral("!align=%1").arg(int(item->alignment()));
        if (grid) {
            // Row and column are those of the item's top left cell. A label in row 2, column 0
            // gives "label@2,0".
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            d += QStringLiteral("@%1,%2").arg(row).arg(column);
            // A span is added just when it is more than one cell; one row by two columns would end
            // in "+1x2".
            if (rowSpan != 1 || columnSpan != 1)
                d += QStringLiteral("+%1x%2").arg(rowSpan).arg(columnSpan);
        }
        out << d;
    }
    return out.join(", ");
}

// Gives the stretch factors in item order, such as "1,0,1". A grid gives an empty string, and so
// does a box whose factors are all zero, so the table does not tell "none set" from "all set to
// zero".
QString describeStretch(QLayout *layout)
{
    auto *box = qobject_cast<QBoxLayout *>(layout);
    if (!box)
        return QString();
    QStringList s;
    bool any = false;
    for (int i = 0; i < box->count(); ++i) {
        s << QString::number(box->stretch(i));
        // One factor other than zero is enough to have the whole list printed, zeros included, so
        // positions match the items.
        any = any || box->stretch(i) != 0;
    }
    return any ? s.join(',') : QString();
}

// Covers the size policies a widget can have, unlike the short map in describeSpacer.
QString policyName(QSizePolicy::Policy p)
{
    switch (p) {
    case QSizePolicy::Fixed: return "Fixed";
    case QSizePolicy::Minimum: return "Minimum";
    case QSizePolicy::Maximum: return "Maximum";
    case QSizePolicy::Preferred: return "Preferred";
    case QSizePolicy::Expanding: return "Expanding";
    case QSizePolicy::MinimumExpanding: return "MinimumExpanding";
    case QSizePolicy::Ignored: return "Ignored";
    }
    return "?";
}

// A property value in the notation of the settings table.
QString describeValue(const QVariant &v)
{
    // Selects by the type stored in the variant, so the settings table can hold plain text for any
    // kind of property.
    switch (int(v.userType())) {
    // Horizontal policy first: "Expanding x Preferred". A stretch in the policy is added when set,
    // so one that the table does not mention makes the comparison fail.
    case QMetaType::QSizePolicy: {
        const auto sp = v.value<QSizePolicy>();
        QString d = policyName(sp.horizontalPolicy()) + " x " + policyName(sp.verticalPolicy());
        if (sp.horizontalStretch() || sp.verticalStretch())
            d += QStringLiteral(" stretch %1,%2").arg(sp.horizontalStretch()).arg(sp.verticalStretch());
        return d;
    }
    // Family and point size, as in "Arial 11". Other traits of the font, bold for one, are not
    // compared.
    case QMetaType::QFont: {
        const auto f = v.value<QFont>();
        return QStringLiteral("%1 %2").arg(f.family()).arg(f.pointSize());
    }
    case QMetaType::QSize:
        return QStringLiteral("%1x%2").arg(v.toSize().width()).arg(v.toSize().height());
    // Position, then size: the menu bar's geometry reads "0,0 1170x23".
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::Bool:
        return v.toBool() ? "true" : "false";
    default:
        break;
    }
    // An enumeration prints as its number, which is why the table builds the expected frame shapes
    // with QString::number instead of writing their names.
    if (QMetaType::typeFlags(v.userType()) & QMetaType::IsEnumeration)
        return QString::number(v.toInt());
    // Whole numbers and texts come through here, among them counts, limits, titles and style
    // sheets.
    return v.toString();
}

// Style sheets are compared as text, so a change in spacing or notation fails even when the colour
// is the same.
const char *const grey = "background-color: rgb(225, 225, 225);";
const char *const white = "background-color: rgb(255, 255, 255);";

} // namespace


// Each test builds a Form of its own, so typed text, changed values or a resized window do not
// reach the next test. The formMembers table drives members, objectTree and buttonsEnabled; the
// other expectations stand in tables or checks of their own.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void members();
    void objectTree_data();
    void objectTree();
    void layoutItems_data();
    void layoutItems();
    void emptyCells();
    void settings_data();
    void settings();
    void valueControls_data();
    void valueControls();
    void typing();
    void displays();
    void windowFrame();
    void buttonsEnabled();
    void shownLayout();
    void autoConnection();
};

// Declaration order, count and kinds of the Ui_MainWindow members.
void TestForm::members()
{
    // All members are pointers, so the struct's size is their number times the pointer size. A
    // member that the table lacks shows up here before any offset is looked at.
    QCOMPARE(int(sizeof(Ui_MainWindow)), memberCount * int(sizeof(void *)));
    // With 8-byte pointers the entry at index 2 has to lie at offset 16. Two entries swapped in
    // the table fail at the first of them, and the message gives its index and name.
    for (int i = 0; i < memberCount; ++i)
        QVERIFY2(formMembers[i].offset == size_t(i) * sizeof(void *),
                 qPrintable(QStringLiteral("member %1 (%2) out of order")
                                .arg(i).arg(formMembers[i].name ? formMembers[i].name : "spacer")));

    Form form;
    int widgets = 0, layouts = 0, spacers = 0;
    for (const FormMember &m : formMembers) {
        if (m.spacer) {
            // A spacer has no meta-object to ask, so all that can be checked here is that setupUi
            // created it.
            QVERIFY(m.spacer(form.ui));
            ++spacers;
        } else if (m.object(form.ui)->isWidgetType()) {
            ++widgets;
        } else {
            // What is neither spacer nor widget must be a layout; another kind of object would
            // fail here and not be miscounted.
            QVERIFY(qobject_cast<QLayout *>(m.object(form.ui)));
            ++layouts;
        }
    }
    // The form's widgets plus the module page's scroll area and its contents;
    // its layouts plus the page's own.
    QCOMPARE(widgets, 85);
    QCOMPARE(layouts, 44);
    QCOMPARE(spacers, 28);

    // The window holds no named widget or layout beyond the table (Qt's own
    // helpers aside: qt_ names, the tab bar's scroll buttons and the main
    // window's own layout).
    QStringList listed, found;
    for (const FormMember &m : formMembers)
        if (m.name)
            listed << QString::fromLatin1(m.name);
    // Goes the other way round, from the window to the table, and so finds objects the form
    // creates without a member of their own.
    for (QObject *o : form.window.findChildren<QObject *>()) {
        const QString name = o->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || qobject_cast<QTabBar *>(o->parent())
            || o == form.window.layout())
            continue;
        // Other named QObjects, such as actions, are not part of the comparison.
        if (o->isWidgetType() || qobject_cast<QLayout *>(o))
            found << name;
    }
    // The table runs in declaration order and the search in tree order, so both are sorted. They
    // remain lists and not sets, so a name used twice in the window is noticed too.
    listed.sort();
    found.sort();
    QCOMPARE(found, listed);
}

void TestForm::objectTree_data()
{
    QTest::addColumn<int>("index");
    // Counts the spacers of each layout, to give these nameless entries distinct tags such as
    // "spacer 2 in horizontalLayout_17".
    QMap<QString, int> spacersIn;
    for (int i = 0; i < memberCount; ++i) {
        const FormMember &m = formMembers[i];
        const QString tag = m.name ? QString::fromLatin1(m.name)
                                   : QStringLiteral("spacer %1 in %2").arg(++spacersIn[m.holder]).arg(m.holder);
        // The row carries just the index. newRow copies the tag, so the temporary behind
        // qPrintable may go.
        QTest::newRow(qPrintable(tag)) << i;
    }
}

void TestForm::objectTree()
{
    QFETCH(int, index);
    const FormMember &m = formMembers[index];
    Form form;
    // A QObject of any class, as the holder can be a widget or a layout.
    auto *holder = form.get(m.holder);
    // get searches below the window and would return null for the window itself.
    if (QLatin1String(m.holder) == QLatin1String("MainWindow"))
        holder = &form.window;
    QVERIFY2(holder, m.holder);

    if (m.spacer) {
        QSpacerItem *s = m.spacer(form.ui);
        // A spacer can sit in a layout only, so a widget named as its holder in the table fails
        // here.
        auto *layout = qobject_cast<QLayout *>(holder);
        QVERIFY(layout);
        // indexOf looks at the layout's own items and not into nested layouts, so the spacer must
        // sit directly in this one.
        QVERIFY(layout->indexOf(s) >= 0);
        // The checks that follow need a name, a class and a parent, which a spacer does not have.
        return;
    }
    QObject *o = m.object(form.ui);
    QVERIFY(o);
    QCOMPARE(o->objectName(), QString::fromLatin1(m.name));
    QCOMPARE(form.get(m.name), o);  // the name is unique in the window
    // The exact class: a subclass put in its place would fail, though it would work in the window.
    QCOMPARE(o->metaObject()->className(), m.className);
    QCOMPARE(holderName(o), QString::fromLatin1(m.holder));
}

// Items and stretch factors of every layout.
void TestForm::layoutItems_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("stretch");
    // Items are listed in the order they were added, not by cell, so gridLayout_28 starts with the
    // group box at 1,1. Stretch factors match the items one by one: in verticalLayout_13 the tab
    // widget gets 18 of 21 parts and the row of displays 2.
    const struct { const char *layout, *items, *stretch; } rows[] = {
        { "gridLayout_9", "horizontalLayout_23@0,0, line_2@1,0", "" },
        { "horizontalLayout_23", "verticalLayout_13, line_3, widget_RecandSend", "1,0,1" },
        { "verticalLayout_13", "horizontalLayout_17, line_4, tabWidget, horizontalLayout_15, line, horizontalLayout_16",
          "1,0,18,2,0,0" },
        { "horizontalLayout_17", "portNameBox, H, baudrateBox, H, openButton, H, searchButton, H, label_Serial, H",
          "2,1,2,1,2,1,2,1,2,1" },
        { "moduleTabLayout", "moduleScrollArea", "" },
        { "gridLayout_29", "verticalLayout_16@0,0", "" },
        { "verticalLayout_16", "gridLayout_28, V", "4,3" },
        { "gridLayout_28", "groupBox_zhaosheVantor@1,1, groupBox_Vantorcj@0,1, groupBox_paramVantor@1,0, "
                           "groupBox_xtVantor@0,0", "" },
        { "gridLayout_24", "gridLayout_23@0,0", "" },
        { "gridLayout_23", "horizontalLayout_11@1,0, [20x30 Minimum/Fixed]@1,1, Btn_Button_7@2,2, H@2,0, "
                           "Btn_Button_6@0,2, H@2,1, groupBox@0,0, groupBox1@0,1", "" },
        { "horizontalLayout_11", "", "" },
        { "verticalLayout_32", "label_49, code_set_spbox", "" },
        { "verticalLayout_33", "label_50, horizontalLayout_56", "" },
        { "horizontalLayout_56", "timef_set_spbox, label_7^", "" },
        { "gridLayout_20", "gridLayout_19@0,0", "" },
        { "gridLayout_19", "Btn_Button_3@2,0, pushButton_2@1,0, HeadTailbox@1,1, Btn_Button_5@2,2, Btn_Button_4@2,1, "
                           "pushButton@0,0, horizontalLayout_54@0,1, Btn_Button_8@0,2", "" },
        { "horizontalLayout_54", "select_spbox, label_6^", "" },
        { "gridLayout_22", "gridLayout_21@0,0", "" },
        { "gridLayout_21", "Param_Set_Btn@2,2, Editcodelabel@0,0, horizontalLayout_55@2,1, Edit_Cd_Spbx@0,1, V@1,1, "
                           "Param_Chg_Btn@0,2, label@2,0", "" },
        { "horizontalLayout_55", "Period_Para_spbox, label_22^", "" },
        { "gridLayout_18", "verticalLayout_31@0,0", "" },
        { "verticalLayout_31", "horizontalLayout_52, V, horizontalLayout_53", "2,0,2" },
        { "horizontalLayout_52", "horizontalLayout_40, LaserNum", "2,1" },
        { "horizontalLayout_40", "Tmplabel^, TempEdit, label_warning", "1,2,1" },
        { "horizontalLayout_53", "Btn_Button_1, Btn_Button_2, Btn_Button_9", "3,3,3" },
        { "verticalLayout_21", "verticalLayout_14, verticalLayout_20, V", "" },
        { "verticalLayout_14", "horizontalLayout_30, horizontalLayout_29", "" },
        { "horizontalLayout_30", "label_24, H", "" },
        { "horizontalLayout_29", "transmitPath, transmitBrowse", "" },
        { "verticalLayout_20", "horizontalLayout_32, horizontalLayout_31", "" },
        { "horizontalLayout_32", "progresslabel, H", "" },
        { "horizontalLayout_31", "transmitProgress, transmitButton", "" },
        { "horizontalLayout_15", "verticalLayout_7, [18x20 Expanding/Minimum], verticalLayout_8, "
                                 "[13x20 Expanding/Minimum], verticalLayout_9, [48x20 Expanding/Minimum], "
                                 "verticalLayout_10, verticalLayout_11, verticalLayout_12, [28x20 Expanding/Minimum]",
          "5,0,5,0,5,1,1,1,1,0" },
        { "verticalLayout_7", "label_8^, lcddistance1", "1,2" },
        { "verticalLayout_8", "label_12^, lcddistance2", "1,2" },
        { "verticalLayout_9", "label_20^, lcddistance3", "1,2" },
        { "verticalLayout_10", "label_29^, lcdstatus_more", "1,2" },
        { "verticalLayout_11", "label_28^, lcdstatus_H", "1,2" },
        { "verticalLayout_12", "label_9^, lcdstatus_C", "1,2" },
        { "horizontalLayout_16", "NoticeLabel, H, saveDataButton, V", "9,3,3,0" },
        { "verticalLayout_15", "horizontalLayout_20, recvtextEdit, horizontalLayout_21, SendAlltextEdit, "
                               "horizontalLayout_22, sendtextEdit", "1,20,1,8,1,1" },
        { "horizontalLayout_20", "label_3, H, H, H, Btn_clear_Rec", "" },
        { "horizontalLayout_21", "label_5, H, checkBox_Show, H, checkBox_hex, H, timeZoneCheckBox, H, Btn_clear_Send",
          "" },
        { "horizontalLayout_22", "label_4, H, sendButton", "" },
    };
    // The layout's name serves as the row's tag, and the test reads it back from there.
    for (const auto &r : rows)
        QTest::newRow(r.layout) << QString::fromUtf8(r.items) << QString::fromLatin1(r.stretch);
}

void TestForm::layoutItems()
{
    QFETCH(QString, items);
    QFETCH(QString, stretch);
    Form form;
    // Null if no layout, or more than one, has that name.
    auto *layout = form.get<QLayout>(QTest::currentDataTag());
    QVERIFY(layout);
    // Compared as one string, so a failure prints the whole layout, expected and found, side by
    // side.
    QCOMPARE(describeItems(layout), items);
    QCOMPARE(describeStretch(layout), stretch);
}

// Cells the window relies on staying empty or holding a given control.
void TestForm::emptyCells()
{
    Form form;
    // itemAtPosition returns null for a cell without an item. That cell lies between Btn_Button_8
    // above it and Btn_Button_5 below it.
    QVERIFY(!form.ui.gridLayout_19->itemAtPosition(1, 2));
    QCOMPARE(form.ui.gridLayout_23->itemAtPosition(0, 2)->widget(), form.ui.Btn_Button_6);
    QCOMPARE(form.ui.gridLayout_23->itemAtPosition(2, 2)->widget(), form.ui.Btn_Button_7);
    // The layout exists in the form but starts out with nothing in it.
    QCOMPARE(form.ui.horizontalLayout_11->count(), 0);
}

// Per-widget settings, read back through Qt's property system.
void TestForm::settings_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");
    // These stand in for the enumeration values as describeValue prints them; taking them from Qt
    // avoids bare numbers in the table.
    const QString hLine = QString::number(QFrame::HLine), vLine = QString::number(QFrame::VLine);
    const QString sunken = QString::number(QFrame::Sunken), raised = QString::number(QFrame::Raised);
    // Each row is object, property and the text describeValue should give. In the maximum sizes
    // 16777215 is Qt's value for "no limit", so "16777215x65" caps the height alone and
    // "75x16777215" the width alone.
    const struct { const char *object, *property; QString expected; } rows[] = {
        { "MainWindow", "enabled", "true" },
        { "MainWindow", "size", "1170x794" },
        { "menubar", "geometry", "0,0 1170x23" },
        { "portNameBox", "sizePolicy", "Expanding x Expanding" },
        { "portNameBox", "count", "6" },
        { "portNameBox", "currentIndex", "0" },
        { "baudrateBox", "sizePolicy", "Expanding x Expanding" },
        { "baudrateBox", "count", "7" },
        { "baudrateBox", "currentIndex", "0" },
        { "baudrateBox", "acceptDrops", "false" },
        { "baudrateBox", "minimumContentsLength", "0" },
        { "openButton", "sizePolicy", "Expanding x Expanding" },
        { "searchButton", "sizePolicy", "Expanding x Expanding" },
        { "line_4", "frameShape", hLine },
        { "line_4", "frameShadow", sunken },
        { "tabWidget", "enabled", "true" },
        { "tabWidget", "sizePolicy", "Preferred x Preferred" },
        { "tabWidget", "font", "Arial 11" },
        { "tabWidget", "count", "2" },
        { "tabWidget", "currentIndex", "0" },
        { "label_29", "font", "Arial 9" },
        { "label_28", "font", "Arial 9" },
        { "label_9", "font", "Arial 9" },
        { "line", "frameShape", hLine },
        { "line", "frameShadow", sunken },
        { "NoticeLabel", "sizePolicy", "Expanding x Expanding" },
        { "NoticeLabel", "text", "" },
        { "saveDataButton", "sizePolicy", "Preferred x Expanding" },
        { "saveDataButton", "maximumSize", "16777215x65" },
        { "saveDataButton", "font", "Arial 9" },
        { "line_3", "frameShape", vLine },
        { "line_3", "frameShadow", sunken },
        { "Btn_clear_Rec", "sizePolicy", "Minimum x Preferred" },
        { "Btn_clear_Rec", "maximumSize", "16777215x23" },
        { "recvtextEdit", "mouseTracking", "true" },
        { "recvtextEdit", "tabletTracking", "false" },
        { "recvtextEdit", "readOnly", "true" },
        { "checkBox_Show", "sizePolicy", "Minimum x Preferred" },
        { "checkBox_Show", "checked", "true" },
        { "checkBox_hex", "sizePolicy", "Minimum x Preferred" },
        { "checkBox_hex", "checked", "false" },
        { "timeZoneCheckBox", "sizePolicy", "Minimum x Preferred" },
        { "timeZoneCheckBox", "checked", "false" },
        { "Btn_clear_Send", "sizePolicy", "Preferred x Preferred" },
        { "SendAlltextEdit", "acceptDrops", "true" },
        { "SendAlltextEdit", "sizeAdjustPolicy", QString::number(QAbstractScrollArea::AdjustIgnored) },
        { "SendAlltextEdit", "readOnly", "true" },
        { "SendAlltextEdit", "acceptRichText", "true" },
        { "sendButton", "sizePolicy", "Preferred x Preferred" },
        { "sendtextEdit", "readOnly", "false" },
        { "line_2", "frameShape", hLine },
        { "line_2", "frameShadow", sunken },
        // Module tab.
        { "groupBox_zhaosheVantor", "styleSheet", grey },
        { "Btn_Button_7", "sizePolicy", "Expanding x Preferred" },
        { "Btn_Button_6", "sizePolicy", "Expanding x Preferred" },
        { "groupBox", "styleSheet", white },
        { "groupBox", "title", "" },
        { "code_set_spbox", "sizePolicy", "Preferred x Preferred" },
        { "code_set_spbox", "font", "Arial 10" },
        { "code_set_spbox", "styleSheet", white },
        { "groupBox1", "styleSheet", white },
        { "groupBox1", "title", "" },
        { "label_50", "sizePolicy", "Preferred x Preferred" },
        { "timef_set_spbox", "sizePolicy", "Preferred x Preferred" },
        { "timef_set_spbox", "font", "Arial 10" },
        { "timef_set_spbox", "styleSheet", white },
        { "label_7", "sizePolicy", "Preferred x Preferred" },
        { "label_7", "font", "Arial 10" },
        { "groupBox_Vantorcj", "styleSheet", grey },
        { "Btn_Button_3", "sizePolicy", "Expanding x Preferred" },
        { "pushButton_2", "sizePolicy", "Expanding x Preferred" },
        { "pushButton_2", "styleSheet", grey },
        { "HeadTailbox", "sizePolicy", "Expanding x Preferred" },
        { "HeadTailbox", "count", "2" },
        { "HeadTailbox", "currentIndex", "0" },
        { "Btn_Button_5", "sizePolicy", "Expanding x Preferred" },
        { "Btn_Button_4", "sizePolicy", "Expanding x Preferred" },
        { "pushButton", "sizePolicy", "Expanding x Preferred" },
        { "pushButton", "styleSheet", grey },
        { "select_spbox", "sizePolicy", "Expanding x Preferred" },
        { "select_spbox", "font", "Arial 10" },
        { "select_spbox", "styleSheet", white },
        { "label_6", "sizePolicy", "Expanding x Preferred" },
        { "label_6", "font", "Arial 11" },
        { "Btn_Button_8", "sizePolicy", "Expanding x Preferred" },
        { "groupBox_paramVantor", "styleSheet", grey },
        { "Param_Set_Btn", "sizePolicy", "Expanding x Expanding" },
        { "Editcodelabel", "sizePolicy", "Expanding x Expanding" },
        { "Editcodelabel", "styleSheet", grey },
        { "Period_Para_spbox", "sizePolicy", "Expanding x Expanding" },
        { "Period_Para_spbox", "styleSheet", white },
        { "label_22", "sizePolicy", "Expanding x Expanding" },
        { "label_22", "font", "Arial 11" },
        { "Edit_Cd_Spbx", "sizePolicy", "Expanding x Expanding" },
        { "Edit_Cd_Spbx", "font", "Arial 10" },
        { "Edit_Cd_Spbx", "styleSheet", white },
        { "Param_Chg_Btn", "sizePolicy", "Expanding x Expanding" },
        { "label", "sizePolicy", "Expanding x Expanding" },
        { "label", "styleSheet", grey },
        { "groupBox_xtVantor", "styleSheet", grey },
        { "Tmplabel", "styleSheet", grey },
        { "TempEdit", "sizePolicy", "Expanding x Expanding" },
        { "TempEdit", "font", "Arial 10" },
        { "TempEdit", "styleSheet", white },
        { "LaserNum", "styleSheet", white },
        { "LaserNum", "minimumSize", "110x40" },
        { "moduleScrollArea", "widgetResizable", "true" },
        { "moduleScrollArea", "frameShape", QString::number(QFrame::NoFrame) },
        // Tab goes from the tabs to the page's first control; the page
        // scrolls to the control that has the focus.
        { "moduleScrollArea", "focusPolicy", QString::number(Qt::NoFocus) },
        { "Btn_Button_1", "sizePolicy", "Expanding x Expanding" },
        { "Btn_Button_1", "minimumSize", "78x31" },
        { "Btn_Button_2", "sizePolicy", "Expanding x Expanding" },
        { "Btn_Button_2", "minimumSize", "0x31" },
        { "Btn_Button_9", "sizePolicy", "Expanding x Expanding" },
        { "Btn_Button_9", "minimumSize", "0x31" },
        // Upgrade tab.
        { "label_24", "font", "Arial 11" },  // inherited from the tab widget
        { "transmitPath", "sizePolicy", "Expanding x Preferred" },
        { "transmitPath", "minimumSize", "461x0" },
        { "transmitPath", "text", "" },
        { "transmitBrowse", "sizePolicy", "Preferred x Preferred" },
        { "transmitBrowse", "maximumSize", "75x16777215" },
        { "transmitBrowse", "font", "Arial 11" },
        { "transmitProgress", "sizePolicy", "Expanding x Preferred" },
        { "transmitProgress", "minimumSize", "461x0" },
        { "transmitProgress", "minimum", "0" },
        { "transmitProgress", "maximum", "100" },
        { "transmitProgress", "value", "0" },
        { "transmitButton", "sizePolicy", "Preferred x Preferred" },
        { "transmitButton", "font", "Arial 11" },
    };
    // The tag joins both, such as "tabWidget.count", so one setting can be run by name.
    for (const auto &r : rows)
        QTest::addRow("%s.%s", r.object, r.property) << QString::fromLatin1(r.object)
                                                    << QString::fromLatin1(r.property) << r.expected;
}

void TestForm::settings()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    Form form;
    // The window is taken directly, as get finds only what lies below it.
    QObject *o = object == QLatin1String("MainWindow") ? &form.window : form.get(qPrintable(object));
    QVERIFY(o);
    const QVariant v = o->property(qPrintable(property));
    // A misspelt property gives an invalid variant that prints as an empty string. Without this
    // check it would pass in rows that expect "", such as groupBox.title.
    QVERIFY2(v.isValid(), "no such property");
    QCOMPARE(describeValue(v), expected);
}

// Ranges, steps and start values; the limits must hold against input.
void TestForm::valueControls_data()
{
    // Doubles for all boxes, so that the integer boxes and the decimal one share a table and a
    // test. The row's tag is the box's object name.
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("start");
    // Doubles as the kind of box: below zero, the test checks the display base instead of the
    // decimals.
    QTest::addColumn<int>("decimals");  // -1: integer box
    QTest::addColumn<int>("base");      // display base of an integer box
    QTest::addColumn<QString>("startText");

    QTest::newRow("select_spbox") << 50.0 << 20000.0 << 1.0 << 50.0 << -1 << 10 << "50";
    // Steps by 0.1 but shows two decimals, hence "40.00" as the start text.
    QTest::newRow("Period_Para_spbox") << 40.0 << 63.0 << 0.1 << 40.0 << 2 << 10 << "40.00";
    QTest::newRow("Edit_Cd_Spbx") << 1.0 << 16.0 << 1.0 << 1.0 << -1 << 10 << "1";
    // Starts inside its range and not at the minimum, so the start value is checked apart from the
    // limit.
    QTest::newRow("code_set_spbox") << 1.0 << 16.0 << 1.0 << 9.0 << -1 << 10 << "9";
    QTest::newRow("timef_set_spbox") << 1.0 << 60.0 << 1.0 << 18.0 << -1 << 10 << "18";
}

void TestForm::valueControls()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, step);
    QFETCH(double, start);
    QFETCH(int, decimals);
    QFETCH(int, base);
    QFETCH(QString, startText);
    Form form;
    // The common base class of both kinds has no accessors for range and value, so these are read
    // and set as properties by name.
    auto *box = form.get<QAbstractSpinBox>(QTest::currentDataTag());
    QVERIFY(box);
    QCOMPARE(box->property("minimum").toDouble(), minimum);
    QCOMPARE(box->property("maximum").toDouble(), maximum);
    QCOMPARE(box->property("singleStep").toDouble(), step);
    QCOMPARE(box->property("value").toDouble(), start);
    // The text is checked besides the value, because decimals, base, prefix or suffix would alter
    // what the operator sees.
    QCOMPARE(box->text(), startText);
    if (decimals >= 0) {
        QCOMPARE(box->property("decimals").toInt(), decimals);
    } else {
        QCOMPARE(box->property("displayIntegerBase").toInt(), base);
    }

    // One step up from the start, then the limits: values beyond them are
    // clamped, the limits themselves are accepted.
    box->stepUp();
    // From 50 to 51 for select_spbox, from 40.0 to 40.1 for Period_Para_spbox. QCOMPARE allows
    // doubles a tiny difference, so the sum need not be exact in binary.
    QCOMPARE(box->property("value").toDouble(), start + step);
    // 20001 has to end up as 20000 and 63.1 as 63.
    box->setProperty("value", maximum + step);
    QCOMPARE(box->property("value").toDouble(), maximum);
    box->stepUp();
    // A step up at the top stays there; with wrapping switched on, the box would jump to its
    // minimum.
    QCOMPARE(box->property("value").toDouble(), maximum);
    box->setProperty("value", minimum - step);
    QCOMPARE(box->property("value").toDouble(), minimum);
    box->stepDown();
    // The same at the lower end: no jump from the minimum to the maximum.
    QCOMPARE(box->property("value").toDouble(), minimum);

    // Typed text outside the range is not acceptable either.
    QString below = QString::number(minimum - 1), above = QString::number(maximum + 1);
    // Takes the text by value because validate wants references it may write to. Asking the box
    // directly avoids typing, in which the box could correct the text on the way.
    const auto validate = [box](QString text) {
        int pos = 0;
        return box->validate(text, pos);
    };
    // Not compared with Invalid, since Qt may answer Intermediate for a text that could still
    // become valid: 49 is below the minimum of 50 but is also the start of 490.
    QVERIFY(validate(above) != QValidator::Acceptable);
    QVERIFY(validate(below) != QValidator::Acceptable);
    // Written with the box's own decimals, so 63 is tried as "63.00". An integer box has -1 in the
    // table, which qMax lifts to 0, giving "20000".
    QCOMPARE(validate(QString::number(maximum, 'f', qMax(decimals, 0))), QValidator::Acceptable);
}

// Read-only views refuse typing; the edit box takes it, TempEdit up to three characters.
void TestForm::typing()
{
    Form form;
    // The keys are sent straight to the widget, so the window need not be shown or have the focus.
    QTest::keyClicks(form.ui.recvtextEdit, "AA 55");
    QCOMPARE(form.ui.recvtextEdit->toPlainText(), QString());
    QTest::keyClicks(form.ui.SendAlltextEdit, "AA 55");
    QCOMPARE(form.ui.SendAlltextEdit->toPlainText(), QString());
    QTest::keyClicks(form.ui.sendtextEdit, "AA 55");
    // The counterpart to the two checks above: the same keys do arrive in a view that is not
    // read-only.
    QCOMPARE(form.ui.sendtextEdit->toPlainText(), QStringLiteral("AA 55"));

    QCOMPARE(form.ui.TempEdit->maxLength(), 3);
    // Four keys against a limit of three: the fourth is dropped, and the first three stay as
    // typed.
    QTest::keyClicks(form.ui.TempEdit, "1234");
    QCOMPARE(form.ui.TempEdit->text(), QStringLiteral("123"));
}

void TestForm::displays()
{
    Form form;
    // The three distance displays start at 88888, which lights each segment of their five digits.
    for (QLCDNumber *lcd : { form.ui.lcddistance1, form.ui.lcddistance2, form.ui.lcddistance3 }) {
        QCOMPARE(lcd->digitCount(), 5);
        QCOMPARE(lcd->intValue(), 88888);
        QCOMPARE(lcd->value(), 88888.0);
        QCOMPARE(lcd->segmentStyle(), QLCDNumber::Filled);
        QVERIFY(!lcd->smallDecimalPoint());
        // checkOverflow tells whether a number is too wide for the digits; the start value just
        // fits.
        QVERIFY(!lcd->checkOverflow(88888));
    }
    // Just the first distance display starts enabled; the other two are there but greyed out.
    QVERIFY(form.ui.lcddistance1->isEnabled());
    QVERIFY(!form.ui.lcddistance2->isEnabled());
    QVERIFY(!form.ui.lcddistance3->isEnabled());

    // The status displays have a single digit, so 9 is the largest number they can show.
    for (QLCDNumber *lcd : { form.ui.lcdstatus_more, form.ui.lcdstatus_H, form.ui.lcdstatus_C }) {
        QCOMPARE(lcd->digitCount(), 1);
        QCOMPARE(lcd->intValue(), 0);
        QCOMPARE(lcd->segmentStyle(), QLCDNumber::Flat);
        QCOMPARE(lcd->frameShadow(), QFrame::Raised);
    }
    QVERIFY(!form.ui.lcdstatus_more->isEnabled());
    QVERIFY(form.ui.lcdstatus_H->isEnabled());
    QVERIFY(form.ui.lcdstatus_C->isEnabled());

    // The shot counter keeps Qt's defaults.
    QLCDNumber plain;
    // Compared with a newly made display and not with fixed numbers, so the test holds even where
    // Qt's defaults differ.
    QCOMPARE(form.ui.LaserNum->digitCount(), plain.digitCount());
    QCOMPARE(form.ui.LaserNum->segmentStyle(), plain.segmentStyle());
    QCOMPARE(form.ui.LaserNum->intValue(), 0);
}

void TestForm::windowFrame()
{
    Form form;
    // The window in Form is created without a name, so this one comes from setupUi.
    QCOMPARE(form.window.objectName(), QStringLiteral("MainWindow"));
    QMainWindow named;
    named.setObjectName("corvane");
    // A window that already has a name keeps it. The Ui object may be a temporary, because what it
    // creates belongs to the window and not to it.
    Ui::MainWindow().setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("corvane"));

    QCOMPARE(form.window.centralWidget(), form.ui.centralwidget);
    // The menu bar is installed in the window and not merely a child of it, but holds no menus
    // yet.
    QCOMPARE(form.window.menuWidget(), form.ui.menubar);
    QVERIFY(form.ui.menubar->actions().isEmpty());
    // Searched for and not asked with statusBar(), which would create a status bar if there was
    // none.
    QVERIFY(!form.window.findChild<QStatusBar *>());
    QVERIFY(!form.window.findChild<QToolBar *>());
    // The page order matters to code that selects a tab by index: 0 is the module page, 1 the
    // upgrade page.
    QCOMPARE(form.ui.tabWidget->widget(0), form.ui.tab_2);
    QCOMPARE(form.ui.tabWidget->widget(1), form.ui.tab_5);
    QCOMPARE(form.ui.tabWidget->currentWidget(), form.ui.tab_2);
    // The module page's controls sit on a page that scrolls when the window
    // is too small for them; the page fills the tab without a frame or margin.
    QCOMPARE(form.ui.moduleScrollArea->widget(), form.ui.moduleScrollContents);
    // A default QMargins is zero on all four sides.
    QCOMPARE(form.ui.moduleTabLayout->contentsMargins(), QMargins());
}

// Every button leaves setupUi enabled except the two caption buttons.
void TestForm::buttonsEnabled()
{
    Form form;
    // The names the form defines, used to tell its buttons from those Qt adds, such as the scroll
    // buttons of the tab bar.
    QSet<QString> names;
    for (const FormMember &m : formMembers)
        if (m.name)
            names.insert(QString::fromLatin1(m.name));
    int buttons = 0;
    for (QAbstractButton *b : form.window.findChildren<QAbstractButton *>()) {
        if (!names.contains(b->objectName()))
            continue;  // Qt's own helper buttons
        ++buttons;
        const bool caption = b == form.ui.pushButton || b == form.ui.pushButton_2;
        // Enabled and caption must differ: a caption button has to be disabled and any other
        // button enabled. One comparison covers both directions, and the message names the button.
        QVERIFY2(b->isEnabled() != caption, qPrintable(b->objectName()));
    }
    // Also keeps the loop from passing with nothing checked, should the search or the filter find
    // no button.
    QCOMPARE(buttons, 24);  // 21 push and tool buttons, 3 check boxes
}

// Shown on screen, the regions sit where the operator expects them and the
// height caps hold even in a tall window.
void TestForm::shownLayout()
{
    Form form;
    // Much taller than the form's own 794, so there is spare height that would stretch the buttons
    // if their caps were missing.
    form.window.resize(1170, 1400);
    form.window.show();
    // Layouts are worked out when the window is shown; read earlier, the positions below would not
    // be the final ones.
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));

    // The widgets have different parents, so their positions are brought into window coordinates
    // before they are compared.
    const auto rect = [&](QWidget *w) { return QRect(w->mapTo(&form.window, QPoint(0, 0)), w->size()); };
    QVERIFY(form.ui.saveDataButton->height() <= 65);
    QVERIFY(form.ui.Btn_clear_Rec->height() <= 23);
    // A button squeezed to nothing would meet the cap as well, so it must have some height.
    QVERIFY(form.ui.saveDataButton->height() > 0);

    // One widget stands for each region: the port box for the serial row, the first display for
    // the readings, the save button for the notice row.
    const QRect serial = rect(form.ui.portNameBox), tabs = rect(form.ui.tabWidget);
    const QRect display = rect(form.ui.lcddistance1), notice = rect(form.ui.saveDataButton);
    const QRect traffic = rect(form.ui.widget_RecandSend), rule = rect(form.ui.line_3);
    // QRect::bottom is the last row inside the rectangle, so a bottom less than the next top means
    // that the two share no row of pixels.
    QVERIFY(serial.bottom() < tabs.top());
    QVERIFY(tabs.bottom() < display.top());
    QVERIFY(display.bottom() < notice.top());
    // From left to right: tabs, the vertical rule, then the traffic panel.
    QVERIFY(tabs.right() < rule.left());
    QVERIFY(rule.right() < traffic.left());
    QVERIFY(rect(form.ui.recvtextEdit).bottom() < rect(form.ui.SendAlltextEdit).top());
    QVERIFY(rect(form.ui.SendAlltextEdit).bottom() < rect(form.ui.sendtextEdit).top());
    // The receive view gets the largest share of the traffic panel.
    QVERIFY(form.ui.recvtextEdit->height() > 2 * form.ui.SendAlltextEdit->height());
}

// A window with a slot for each button that the form auto-connects.
class FormProbe : public QMainWindow
{
    Q_OBJECT
public:
    // Names of the buttons whose slots ran, in order. The test clears it before each click.
    QStringList clicked;
private slots:
    // The slot names are the wiring: setupUi has Qt connect a slot named on_object_signal to the
    // child of that name. Nothing checks this at compile time, so renaming a button in the form
    // would silently cut its slot off, which is what autoConnection looks for. The slots can be
    // private because they are called through the meta-object.
    void on_searchButton_clicked() { clicked << "searchButton"; }
    void on_openButton_clicked() { clicked << "openButton"; }
    void on_sendButton_clicked() { clicked << "sendButton"; }
    void on_Btn_clear_Rec_clicked() { clicked << "Btn_clear_Rec"; }
    void on_Btn_clear_Send_clicked() { clicked << "Btn_clear_Send"; }
    void on_Btn_Button_1_clicked() { clicked << "Btn_Button_1"; }
    void on_Btn_Button_2_clicked() { clicked << "Btn_Button_2"; }
    void on_Btn_Button_3_clicked() { clicked << "Btn_Button_3"; }
    void on_Btn_Button_4_clicked() { clicked << "Btn_Button_4"; }
    void on_Btn_Button_5_clicked() { clicked << "Btn_Button_5"; }
    void on_Btn_Button_6_clicked() { clicked << "Btn_Button_6"; }
    void on_Btn_Button_7_clicked() { clicked << "Btn_Button_7"; }
    void on_Btn_Button_8_clicked() { clicked << "Btn_Button_8"; }
    void on_Btn_Button_9_clicked() { clicked << "Btn_Button_9"; }
    void on_Param_Chg_Btn_clicked() { clicked << "Param_Chg_Btn"; }
    void on_Param_Set_Btn_clicked() { clicked << "Param_Set_Btn"; }
    void on_saveDataButton_clicked() { clicked << "saveDataButton"; }
    void on_transmitBrowse_clicked() { clicked << "transmitBrowse"; }
    void on_transmitButton_clicked() { clicked << "transmitButton"; }
};

void TestForm::autoConnection()
{
    FormProbe window;
    Ui::MainWindow ui;
    // The connections are made in here, at the end of the setup, when the named children exist.
    ui.setupUi(&window);
    // Has to list the same buttons as the slots of FormProbe; a slot without an entry here would
    // go untested.
    const QStringList expected = {
        "searchButton", "openButton", "sendButton", "Btn_clear_Rec", "Btn_clear_Send",
        "Btn_Button_1", "Btn_Button_2", "Btn_Button_3", "Btn_Button_4", "Btn_Button_5",
        "Btn_Button_6", "Btn_Button_7", "Btn_Button_8", "Btn_Button_9", "Param_Chg_Btn",
        "Param_Set_Btn", "saveDataButton", "transmitBrowse", "transmitButton" };
    for (const QString &name : expected) {
        auto *button = window.findChild<QAbstractButton *>(name);
        // Checked before the click, as the pointer is used right after it.
        QVERIFY2(button, qPrintable(name));
        window.clicked.clear();
        button->click();
        // Exactly one entry: a button that is not connected leaves the list empty, one connected
        // twice enters its name twice, and one wired to another slot shows the other name.
        QCOMPARE(window.clicked, QStringList{ name });
    }
    // The caption buttons are disabled and reach nothing.
    window.clicked.clear();
    ui.pushButton->click();
    ui.pushButton_2->click();
    QVERIFY(window.clicked.isEmpty());
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
