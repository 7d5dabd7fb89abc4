/*
 * Lets an operator run a test plan against one unit after another. start() reads the inputs,
 * builds a run with its sinks and hands control to it; from then on the run's signals drive the
 * page through prompt(), stepEnded() and finished(). The pointer to the run is the shared state:
 * it is set only once every check has passed and is emptied in finished(), which makes the page
 * ready for the next unit. A refusal at any check leaves that pointer as it was.
 */
#include "planpage.h"

#include "plan/junitreport.h"
#include "plan/planreader.h"
#include "plan/runrecord.h"
#include "session/modulesession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The page's texts belong to the window's translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QColor outcomeColour(PlanRunner::Outcome outcome)
{
    // The switch has no default, so a compiler can warn when a new outcome is not handled; a
    // skipped step takes the grey after it.
    switch (outcome) {
    case PlanRunner::Outcome::Pass:
        return QColor(0x2e, 0xa0, 0x43);
    case PlanRunner::Outcome::Fail:
        return QColor(0xd0, 0x30, 0x30);
    case PlanRunner::Outcome::Error:
        return QColor(0xe0, 0x90, 0x20);
    case PlanRunner::Outcome::Skipped:
        break;
    }
    return QColor(0x90, 0x90, 0x90);
}

QTableWidgetItem *cell(const QString &value)
{
    auto *item = new QTableWidgetItem(value);
    // Without the editable flag a double click cannot change a result, while the text can still be
    // selected.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The order must match the header labels and the column count given to stepsTable in the
// constructor.
enum StepColumn { NameColumn, CommandColumn, MeasuredColumn, LimitsColumn, OutcomeColumn };

} // namespace

// The widgets are made without a parent; they become children of the page, which then deletes
// them, when their layouts are added to the page's own layout. The signals are connected last,
// once every widget exists.
PlanPage::PlanPage(ModuleSession *moduleSession, QWidget *parent)
    : QWidget(parent), session(moduleSession)
{
    planEdit = new QLineEdit;
    planEdit->setObjectName(QStringLiteral("planPathEdit"));
    auto *planButton = new QPushButton(text("选择…"));
    planButton->setObjectName(QStringLiteral("planBrowseButton"));
    // Until a folder is chosen or set, records go to the directory the process works in.
    folderEdit = new QLineEdit(QDir::currentPath());
    folderEdit->setObjectName(QStringLiteral("recordsFolderEdit"));
    auto *folderButton = new QPushButton(text("选择…"));
    folderButton->setObjectName(QStringLiteral("recordsBrowseButton"));
    serialEdit = new QLineEdit;
    serialEdit->setObjectName(QStringLiteral("serialEdit"));
    startButton = new QPushButton(text("开始"));
    startButton->setObjectName(QStringLiteral("planStartButton"));
    abortButton = new QPushButton(text("中止"));
    abortButton->setObjectName(QStringLiteral("planAbortButton"));
    abortButton->setEnabled(false);

    auto *form = new QGridLayout;
    form->addWidget(new QLabel(text("方案文件：")), 0, 0);
    form->addWidget(planEdit, 0, 1);
    form->addWidget(planButton, 0, 2);
    form->addWidget(new QLabel(text("记录文件夹：")), 1, 0);
    form->addWidget(folderEdit, 1, 1);
    form->addWidget(folderButton, 1, 2);
    form->addWidget(new QLabel(text("序列号：")), 2, 0);
    form->addWidget(serialEdit, 2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(startButton);
    buttons->addWidget(abortButton);
    form->addLayout(buttons, 2, 2);

    stepsTable = new QTableWidget(0, 5);
    stepsTable->setObjectName(QStringLiteral("planStepsTable"));
    stepsTable->setHorizontalHeaderLabels({ text("步骤"), text("命令"), text("测量值"), text("限值"), text("结果") });
    stepsTable->horizontalHeader()->setStretchLastSection(true);
    stepsTable->verticalHeader()->hide();

    banner = new QLabel;
    banner->setObjectName(QStringLiteral("planBanner"));
    banner->setAlignment(Qt::AlignCenter);
    banner->setTextFormat(Qt::PlainText);
    QFont big = banner->font();
    big.setPointSize(28);
    big.setBold(true);
    banner->setFont(big);
    banner->setMinimumHeight(60);
    // A label does not normally paint its background; without this the colour that showBanner()
    // puts in the palette would not be seen.
    banner->setAutoFillBackground(true);

    message = new QLabel;
    message->setObjectName(QStringLiteral("planMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    recordLabel = new QLabel;
    recordLabel->setObjectName(QStringLiteral("planRecordLabel"));
    recordLabel->setTextFormat(Qt::PlainText);
    recordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    earlierLabel = new QLabel;
    earlierLabel->setObjectName(QStringLiteral("planEarlierRuns"));
    earlierLabel->setTextFormat(Qt::PlainText);
    earlierLabel->setWordWrap(true);
    earlierLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    runsTable = new QTableWidget(0, 3);
    runsTable->setObjectName(QStringLiteral("planRunsTable"));
    runsTable->setHorizontalHeaderLabels({ text("序列号"), text("时间"), text("结论") });
    runsTable->horizontalHeader()->setStretchLastSection(true);
    runsTable->verticalHeader()->hide();
    runsTable->setMaximumHeight(140);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(earlierLabel);
    layout->addWidget(banner);
    layout->addWidget(message);
    layout->addWidget(stepsTable, 1);
    layout->addWidget(recordLabel);
    layout->addWidget(runsTable);

    connect(planButton, &QPushButton::clicked, this, &PlanPage::chooseFile);
    connect(folderButton, &QPushButton::clicked, this, &PlanPage::chooseFolder);
    connect(serialEdit, &QLineEdit::returnPressed, this, &PlanPage::start);
    connect(startButton, &QPushButton::clicked, this, &PlanPage::start);
    connect(abortButton, &QPushButton::clicked, this, &PlanPage::abort);
}

PlanPage::~PlanPage() = default;

void PlanPage::setPlanPath(const QString &path)
{
    planEdit->setText(path);
}

void PlanPage::setRecordsFolder(const QString &folder)
{
    folderEdit->setText(folder);
}

bool PlanPage::isRunning() const
{
    // The pointer is null before the first run and again after finished() has released it.
    return run && run->isRunning();
}

void PlanPage::chooseFile()
{
    // open() returns at once, so the path arrives later through fileSelected. A cancelled dialog
    // emits nothing and leaves the field as it was, and the dialog deletes itself on closing.
    auto *dialog = new QFileDialog(this, text("选择测试方案"), planEdit->text(), text("测试方案 (*.yaml *.yml)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, planEdit, &QLineEdit::setText);
    dialog->open();
}

void PlanPage::chooseFolder()
{
    auto *dialog = new QFileDialog(this, text("选择记录文件夹"), folderEdit->text());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, folderEdit, &QLineEdit::setText);
    dialog->open();
}

void PlanPage::refuse(const QString &why)
{
    // Blanks the banner first, so that the last unit's verdict does not stand above the refusal of
    // this one.
    showBanner(QString(), palette().color(QPalette::Window));
    message->setText(text("无法开始：%1").arg(why));
}

// The checks run in order and the first that fails ends the attempt with its reason. The new run
// is held in a local pointer until all have passed, so an early return destroys it together with
// its sinks and the controls stay as they were.
void PlanPage::start()
{
    if (isRunning())
        return;
    TestPlan plan;
    QString why;
    if (!PlanReader::readFile(planEdit->text(), plan, why))
        return refuse(why);
    // Kept in a member because finished() writes it to the runs table after the field may have
    // changed.
    serial = serialEdit->text();
    // The second check runs only if the first passes, so the reason shown belongs to the one that
    // failed.
    if (!RunRecord::serialUsable(serial, &why) || !RunRecord::folderUsable(folderEdit->text(), &why))
        return refuse(why);
    // Cleared before the signal, because a directly connected slot may call showEarlierRuns()
    // during the emit; clearing afterwards would wipe its lines. Both come before the port check,
    // so a unit's number is announced even when the port is closed.
    earlierLabel->clear();
    emit unitScanned(serial);
    if (session->state() != ModuleSession::State::Open)
        return refuse(text("请先打开串口"));
    RunInfo info;
    info.serial = serial;
    info.station = station.station;
    info.line = station.line;
    info.fixture = station.fixture;
    info.operatorName = RunFacts::loginName();
    info.port = session->portName();
    info.baud = session->baudRate();
    info.commandLine = QStringLiteral("corvane window");
    // The attempt depends on the folder, the serial number, the plan's name and the station, so
    // info.station must be filled in before this line.
    info.attempt = RunRecord::attemptOf(folderEdit->text(), serial, plan.name, info.station);
    if (!RunFacts::describePlan(info, plan, &why))
        return refuse(why);
    auto next = std::make_unique<PlanRun>(*session, plan, info);
    auto recordSink = std::make_unique<RunRecord>(folderEdit->text());
    // A plain pointer, kept because the ownership moves into the run below. It stays valid as long
    // as the run does, and is used for the extra sink and for the path shown on the page.
    RunRecord *record = recordSink.get();
    // First, so committed last: it takes the final verdict and record name.
    if (extraSink)
        next->addSink(extraSink(record));
    next->addSink(std::move(recordSink));
    if (!junitPath.isEmpty())
        next->addSink(std::make_unique<JunitReport>(junitPath));
    // begin() is reached only when check() succeeds, and both come before the page changes to its
    // running state.
    if (!next->check(&why) || !next->begin(&why))
        return refuse(why);
    run = std::move(next);

    message->clear();
    recordLabel->setText(text("记录：%1").arg(QDir::toNativeSeparators(record->path())));
    // The rows must exist before the run starts, as stepEnded() writes into their items.
    showPlan(plan);
    showBanner(text("运行中"), QColor(0x40, 0x70, 0xc0));
    // Connected before run->start(), so that a signal emitted during that call is not missed.
    connect(&run->runner(), &PlanRunner::promptShown, this, &PlanPage::prompt);
    connect(run.get(), &PlanRun::stepEnded, this, &PlanPage::stepEnded);
    connect(run.get(), &PlanRun::finished, this, &PlanPage::finished);
    startButton->setEnabled(false);
    abortButton->setEnabled(true);
    serialEdit->setEnabled(false);
    // Sent before the run starts, so a directly connected listener knows of the run before its
    // first step.
    emit runningChanged(true);
    run->start();
}

void PlanPage::showEarlierRuns(const QString &lines)
{
    earlierLabel->setText(lines);
}

void PlanPage::abort()
{
    // Only asks the run to cancel; the buttons and the serial field are reset in finished(), when
    // the run reports its end.
    if (isRunning())
        run->cancel(text("操作员中止了测试"));
}

void PlanPage::showPlan(const TestPlan &plan)
{
    stepsTable->setRowCount(plan.steps.size());
    for (int row = 0; row < plan.steps.size(); ++row) {
        const PlanStep &step = plan.steps.at(row);
        QStringList limits;
        for (const Expectation &e : step.expectations)
            limits << QStringLiteral("%1 %2").arg(e.name(), e.limit.text());
        stepsTable->setItem(row, NameColumn, cell(step.name));
        stepsTable->setItem(row, CommandColumn, cell(step.commandText));
        // Empty items are set for the measured value and the outcome too: stepEnded() takes them
        // with item(), which gives null for a cell never filled. An item left from the previous
        // plan is deleted when setItem() replaces it.
        stepsTable->setItem(row, MeasuredColumn, cell(QString()));
        stepsTable->setItem(row, LimitsColumn, cell(limits.join(QStringLiteral("; "))));
        stepsTable->setItem(row, OutcomeColumn, cell(QString()));
    }
    stepsTable->resizeColumnsToContents();
}

void PlanPage::prompt(int index, const QString &promptText)
{
    Q_UNUSED(index);
    auto *box = new QMessageBox(QMessageBox::Question, text("测试方案"), promptText,
                                QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("planPromptBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        // The box does not block, so the run may have ended while it was still open; run may then
        // be null and the answer is dropped.
        if (!isRunning())
            return;
        // Any answer but OK, including closing the box with Escape, cancels the whole run and not
        // just the step.
        if (result == QMessageBox::Ok)
            run->confirm();
        else
            run->cancel(text("操作员中止了测试"));
    });
    box->open();
}

void PlanPage::stepEnded(int index, const PlanRunner::StepResult &result)
{
    QStringList measured;
    // Values are written with up to 12 significant digits, which hides binary rounding:
    // 0.30000000000000004 appears as 0.3. A measurement without a value shows a dash, so its name
    // still appears.
    for (const Measurement &m : result.measurements)
        measured << QStringLiteral("%1 %2").arg(m.expectation.name(),
                                                m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("-"));
    stepsTable->item(index, MeasuredColumn)->setText(measured.join(QStringLiteral("; ")));
    QTableWidgetItem *outcome = stepsTable->item(index, OutcomeColumn);
    const QString name = PlanRunner::outcomeName(result.outcome);
    outcome->setText(result.reason.isEmpty() ? name : QStringLiteral("%1: %2").arg(name, result.reason));
    outcome->setBackground(outcomeColour(result.outcome));
}

void PlanPage::finished(const RunEnding &ending)
{
    const PlanRunner::Outcome verdict = ending.verdict;
    // Read while the page still owns the run. An empty text also clears the message line.
    const QString why = run->sinkProblem();
    const QString name = PlanRunner::outcomeName(verdict);
    showBanner(name, outcomeColour(verdict));
    message->setText(why);
    // Asked for again, because the path shown at the start may differ from the record's final one.
    recordLabel->setText(text("记录：%1").arg(QDir::toNativeSeparators(run->sink<RunRecord>()->path())));
    // The row count before the insert is the index of the new last row: with three runs listed, in
    // rows 0 to 2, this one goes to row 3.
    const int row = runsTable->rowCount();
    runsTable->insertRow(row);
    runsTable->setItem(row, 0, cell(serial));
    // The C locale keeps the digits and the form the same whatever language the window uses.
    runsTable->setItem(row, 1, cell(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    runsTable->setItem(row, 2, cell(name));
    runsTable->item(row, 2)->setBackground(outcomeColour(verdict));
    runsTable->scrollToBottom();
    startButton->setEnabled(true);
    abortButton->setEnabled(false);
    serialEdit->setEnabled(true);
    // The next unit: the scanner types its number into an empty field.
    serialEdit->clear();
    // The field was enabled again above; a disabled widget would not take the focus.
    serialEdit->setFocus();
    // This slot is called by the run's own signal, so deleting the run here would destroy the
    // sender in the middle of its emit. release() empties the pointer at once, which makes
    // isRunning() false, and the event loop deletes the object later.
    run.release()->deleteLater();
    // Comes last, so a listener that reacts by starting another run finds the page idle and its
    // fields reset.
    emit runningChanged(false);
}

void PlanPage::showBanner(const QString &value, const QColor &colour)
{
    banner->setText(value);
    QPalette p = banner->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(p);
}
