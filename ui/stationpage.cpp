/*
 * Puts a station controller's sockets on screen as a grid of rows and turns clicks, scans and
 * edits into calls on that controller. The state stays with the controller: the page holds
 * widgets, and a socketChanged signal makes showSocket copy one socket afresh into its row. A
 * socket's index is also its index in rows and its line in the grid, so rebuild must run again
 * when the set of sockets changes. Calls that can be refused hand back a reason, which goes to the
 * message line above the rows.
 */
#include "stationpage.h"

#include "elidedlabel.h"
#include "lamp.h"

#include "station/stationcontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The page's texts belong to the window's translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Read from two metres: the verdict and the socket's name.
constexpr int VerdictPointSize = 20;
constexpr int LampSize = 22;
constexpr int VerdictPadding = 6;

using State = StationController::State;

QString stateText(State state)
{
    switch (state) {
    case State::Empty:
        return text("空");
    case State::Ready:
        return text("就绪");
    case State::Opening:
        return text("打开中");
    case State::Running:
        return text("运行中");
    case State::Passed:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Pass);
    case State::Failed:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Fail);
    case State::Error:
        return PlanRunner::outcomeName(PlanRunner::Outcome::Error);
    case State::Unusable:
        return text("不可用");
    }
    return QString();
}

QString stateColour(State state)
{
    switch (state) {
    case State::Passed:
        return QStringLiteral("#2ea043");
    case State::Failed:
    case State::Unusable:
        return QStringLiteral("#d03030");
    case State::Error:
        return QStringLiteral("#e09020");
    case State::Opening:
    case State::Running:
        return QStringLiteral("#3070c0");
    // Nothing has been decided yet in these two states, so they share the neutral grey below.
    case State::Empty:
    case State::Ready:
        break;
    }
    return QStringLiteral("#909090");
}

// The lamp tells whether a socket is at work, not how its unit did: passed, failed and error all
// fall to grey, and the verdict's colour tells them apart.
int lampColour(State state)
{
    switch (state) {
    case State::Opening:
        return LampYellow;
    case State::Running:
        return LampGreen;
    case State::Unusable:
        return LampRed;
    default:
        break;
    }
    return LampGrey;
}

QFont bigFont(const QFont &base)
{
    QFont big = base;
    big.setPointSize(VerdictPointSize);
    big.setBold(true);
    return big;
}

} // namespace

StationPage::StationPage(StationController &controller, QWidget *parent) : QWidget(parent), station(controller)
{
    planEdit = new QLineEdit;
    planEdit->setObjectName(QStringLiteral("stationPlanEdit"));
    auto *planButton = new QPushButton(text("选择…"));
    planButton->setObjectName(QStringLiteral("stationPlanBrowseButton"));
    folderEdit = new QLineEdit(QDir::currentPath());
    folderEdit->setObjectName(QStringLiteral("stationFolderEdit"));
    scanEdit = new QLineEdit;
    scanEdit->setObjectName(QStringLiteral("stationScanEdit"));
    auto *startAll = new QPushButton(text("全部开始"));
    startAll->setObjectName(QStringLiteral("stationStartAllButton"));
    auto *retest = new QPushButton(text("重测失败"));
    retest->setObjectName(QStringLiteral("stationRetestButton"));
    message = new QLabel;
    message->setObjectName(QStringLiteral("stationMessage"));
    // Reasons handed back by the controller end up here; as plain text, characters such as < show
    // as they are instead of being taken for markup.
    message->setTextFormat(Qt::PlainText);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(text("方案文件：")));
    top->addWidget(planEdit, 2);
    top->addWidget(planButton);
    top->addWidget(new QLabel(text("记录文件夹：")));
    top->addWidget(folderEdit, 1);
    top->addWidget(new QLabel(text("扫描序列号：")));
    top->addWidget(scanEdit, 1);
    top->addWidget(startAll);
    top->addWidget(retest);

    rowsArea = new QWidget;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(message);
    layout->addWidget(rowsArea, 1);

    connect(planButton, &QPushButton::clicked, this, &StationPage::chooseFile);
    connect(planEdit, &QLineEdit::editingFinished, this, &StationPage::usePlan);
    connect(folderEdit, &QLineEdit::editingFinished, this,
            [this] { station.setRecordsFolder(folderEdit->text()); });
    connect(scanEdit, &QLineEdit::returnPressed, this, &StationPage::scan);
    connect(startAll, &QPushButton::clicked, this, [this] {
        say(QString());
        station.startAll();
    });
    connect(retest, &QPushButton::clicked, this, [this] {
        say(QString());
        station.retestFailed();
    });
    connect(&station, &StationController::socketChanged, this, &StationPage::showSocket);
    // The text given to the folder's constructor emits no editingFinished, so the starting folder
    // is passed on by hand.
    station.setRecordsFolder(folderEdit->text());
    rebuild();
}

// The old widgets are deleted at once, not later, so this must not run from a signal of one of the
// rows' own widgets.
void StationPage::rebuild()
{
    for (const Row &row : rows) {
        for (QWidget *w : std::initializer_list<QWidget *> { row.name, row.port, row.lamp, row.serial, row.step,
                                                             row.progress, row.verdict, row.record, row.start,
                                                             row.abort })
            delete w;
    }
    rows.clear();
    // A widget takes a new layout only once its old one is gone. Deleting the layout does not
    // delete the widgets it placed, hence the loop above.
    delete rowsArea->layout();
    auto *grid = new QGridLayout(rowsArea);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    // Columns 4 and 7 are the step and the record, whose texts vary most in length; the numbers
    // follow the order of the list named below.
    grid->setColumnStretch(4, 3);
    grid->setColumnStretch(7, 1);
    for (int i = 0; i < station.count(); ++i) {
        const QString n = QString::number(i);
        Row row;
        row.name = new QLabel;
        row.name->setTextFormat(Qt::PlainText);
        row.name->setFont(bigFont(font()));
        row.port = new ElidedLabel;
        row.lamp = new QLabel;
        row.serial = new QLineEdit;
        row.serial->setMaxLength(64);
        row.step = new ElidedLabel;
        row.progress = new QProgressBar;
        row.progress->setMaximumWidth(120);
        row.verdict = new QLabel;
        row.verdict->setTextFormat(Qt::PlainText);
        row.verdict->setAlignment(Qt::AlignCenter);
        row.verdict->setFont(bigFont(font()));
        // Room for the longest verdict, so none is ever cut.
        int widest = 0;
        for (State state : { State::Empty, State::Ready, State::Opening, State::Running, State::Passed, State::Failed,
                             State::Error, State::Unusable })
            widest = qMax(widest, QFontMetrics(row.verdict->font()).horizontalAdvance(stateText(state)));
        // The style sheet's padding on both sides, plus 8 pixels to spare: a widest text of 100
        // pixels gives 100 + 12 + 8 = 120.
        row.verdict->setMinimumWidth(widest + 2 * VerdictPadding + 8);
        row.record = new ElidedLabel;
        row.start = new QPushButton(text("开始"));
        row.abort = new QPushButton(text("中止"));
        const QList<QPair<QWidget *, const char *>> named {
            { row.name, "stationName" },       { row.port, "stationPort" },
            { row.lamp, "stationLamp" },       { row.serial, "stationSerial" },
            { row.step, "stationStep" },       { row.progress, "stationProgress" },
            { row.verdict, "stationVerdict" }, { row.record, "stationRecord" },
            { row.start, "stationStart" },     { row.abort, "stationAbort" },
        };
        // The order of the list is the order of the columns, and the row number ends each object
        // name: the third row's start button is stationStart2.
        int column = 0;
        for (const auto &widget : named) {
            widget.first->setObjectName(QLatin1String(widget.second) + n);
            grid->addWidget(widget.first, i, column++);
        }
        row.port->setMinimumWidth(80);
        row.step->setMinimumWidth(120);
        row.serial->setMinimumWidth(120);
        row.name->setText(station.socket(i).place.name);
        row.port->setFullText(station.socket(i).place.port);
        connect(row.serial, &QLineEdit::editingFinished, this, [this, i] { serialEdited(i); });
        connect(row.serial, &QLineEdit::returnPressed, this, [this, i] { startSocket(i); });
        connect(row.start, &QPushButton::clicked, this, [this, i] { startSocket(i); });
        connect(row.abort, &QPushButton::clicked, this, [this, i] { station.abort(i); });
        // The row has to be in the list before showSocket, which ignores an index it finds no row
        // for.
        rows << row;
        showSocket(i);
    }
}

void StationPage::setPlanPath(const QString &path)
{
    planEdit->setText(path);
    // setText does not emit editingFinished, so the plan is taken up explicitly.
    usePlan();
}

void StationPage::setRecordsFolder(const QString &folder)
{
    folderEdit->setText(folder);
    station.setRecordsFolder(folder);
}

void StationPage::showSocket(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    const StationController::Socket &socket = station.socket(index);
    const Row &row = rows.at(index);
    const bool running = socket.state == State::Opening || socket.state == State::Running;
    // A serial being typed is not overwritten by an update of its socket. Once the socket is
    // opening or running, the field shows the controller's serial even with the focus in it.
    if (!row.serial->hasFocus() || running)
        row.serial->setText(socket.serial);
    row.serial->setReadOnly(running);
    paintLamp(row.lamp, lampColour(socket.state), LampSize);
    const bool ended = socket.state == State::Failed || socket.state == State::Error || socket.state == State::Unusable;
    // After a bad end the reason takes the place of the step; without a reason the last step
    // stays.
    row.step->setFullText(ended && !socket.reason.isEmpty() ? socket.reason : socket.step);
    // A range of 0 to 0 would turn the bar into a busy indicator, so a socket without steps shows
    // 0 of 1.
    row.progress->setRange(0, qMax(1, socket.steps));
    row.progress->setValue(socket.steps > 0 ? socket.stepsDone : 0);
    row.verdict->setText(stateText(socket.state));
    row.verdict->setStyleSheet(QStringLiteral("color: white; background-color: %1; padding: 0 %2px;")
                                   .arg(stateColour(socket.state)).arg(VerdictPadding));
    row.record->setFullText(QFileInfo(socket.record).fileName());
    row.record->setToolTip(socket.record);
    row.start->setEnabled(!running);
    row.abort->setEnabled(running);
}

void StationPage::scan()
{
    QString why;
    const int index = station.scan(scanEdit->text(), &why);
    if (index < 0)
        say(text("无法开始：%1").arg(why));
    else
        say(QString());
    // Cleared after a refusal too, so that the next scan does not append to this one.
    scanEdit->clear();
}

void StationPage::usePlan()
{
    QString why;
    // editingFinished also comes when the field merely loses the focus, so an unchanged path does
    // not set the plan again. An empty field leaves the present plan in place.
    if (planEdit->text().isEmpty() || planEdit->text() == station.planPath())
        return;
    // The call in the condition fills why before the text that uses it is built.
    say(station.setPlan(planEdit->text(), &why) ? QString() : text("无法开始：%1").arg(why));
}

void StationPage::chooseFile()
{
    auto *dialog = new QFileDialog(this, text("选择测试方案"), planEdit->text(), text("测试方案 (*.yaml *.yml)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &StationPage::setPlanPath);
    // open() returns at once; a chosen file arrives later through fileSelected, and a cancelled
    // dialog leaves the plan as it was.
    dialog->open();
}

void StationPage::serialEdited(int index)
{
    const QString typed = rows.at(index).serial->text().trimmed();
    // Leaving the field without a change, or with only spaces added around the serial, does not
    // reach the controller.
    if (typed == station.socket(index).serial)
        return;
    QString why;
    if (!station.setSerial(index, typed, &why)) {
        say(text("无法开始：%1").arg(why));
        // Puts the controller's serial back after a refusal, except while the field still has the
        // focus: then the typed text stays to be corrected.
        showSocket(index);
    }
}

void StationPage::startSocket(int index)
{
    // Return emits returnPressed before editingFinished, so the typed serial is handed over here
    // first; otherwise the start would go ahead with the earlier one.
    serialEdited(index);
    QString why;
    say(station.start(index, &why) ? QString() : text("无法开始：%1").arg(why));
}

void StationPage::say(const QString &words)
{
    message->setText(words);
}
