#include "planpage.h"

#include "elidedlabel.h"

#include "plan/junitreport.h"
#include "plan/plaintext.h"
#include "plan/planreader.h"
#include "plan/runrecord.h"
#include "session/modulesession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The page's texts belong to the window's translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QColor outcomeColour(PlanRunner::Outcome outcome)
{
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
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QLabel *plainLabel(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Step, command, measured values and limits keep to one line (elided, the
// whole text in the tool tip), so that only an outcome's reason makes a row
// taller.
class OneLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
};

enum StepColumn { NameColumn, CommandColumn, MeasuredColumn, LimitsColumn, OutcomeColumn, ColumnCount };

// The light mark of a failed step's row; its outcome cell keeps the strong colour.
const QColor failedRowColour(0xf8, 0xd8, 0xd8);

} // namespace

PlanPage::PlanPage(ModuleSession *moduleSession, QWidget *parent)
    : QWidget(parent), session(moduleSession)
{
    planEdit = new QLineEdit;
    planEdit->setObjectName(QStringLiteral("planPathEdit"));
    auto *planButton = new QPushButton(text("选择…"));
    planButton->setObjectName(QStringLiteral("planBrowseButton"));
    folderEdit = new QLineEdit(QDir::currentPath());
    folderEdit->setObjectName(QStringLiteral("recordsFolderEdit"));
    auto *folderButton = new QPushButton(text("选择…"));
    folderButton->setObjectName(QStringLiteral("recordsBrowseButton"));
    junitEdit = new QLineEdit;
    junitEdit->setObjectName(QStringLiteral("junitPathEdit"));
    junitEdit->setPlaceholderText(text("无"));
    auto *junitButton = new QPushButton(text("选择…"));
    junitButton->setObjectName(QStringLiteral("junitBrowseButton"));
    stationLabel = plainLabel(QStringLiteral("planStationLabel"));
    operatorLabel = plainLabel(QStringLiteral("planOperatorLabel"));
    badgeEdit = new QLineEdit;
    badgeEdit->setObjectName(QStringLiteral("operatorBadgeEdit"));
    badgeEdit->setPlaceholderText(text("扫描工牌"));
    badgeEdit->hide();
    serialEdit = new QLineEdit;
    serialEdit->setObjectName(QStringLiteral("serialEdit"));
    startButton = new QPushButton(text("开始"));
    startButton->setObjectName(QStringLiteral("planStartButton"));
    abortButton = new QPushButton(text("中止"));
    abortButton->setObjectName(QStringLiteral("planAbortButton"));
    abortButton->setEnabled(false);

    // Label and fields, a row each; the JUnit report beside the records folder.
    auto *form = new QGridLayout;
    form->setColumnStretch(1, 1);
    const auto addRow = [form](const QString &label, std::initializer_list<std::pair<QWidget *, int>> fields) {
        const int row = form->rowCount();
        form->addWidget(new QLabel(label), row, 0);
        auto *box = new QHBoxLayout;
        box->setSpacing(8);
        for (const auto &field : fields)
            box->addWidget(field.first, field.second);
        form->addLayout(box, row, 1);
    };
    addRow(text("方案文件："), { { planEdit, 1 }, { planButton, 0 } });
    addRow(text("记录文件夹："), { { folderEdit, 3 }, { folderButton, 0 }, { new QLabel(text("JUnit：")), 0 },
                                   { junitEdit, 2 }, { junitButton, 0 } });
    addRow(text("工位："), { { stationLabel, 1 }, { new QLabel(text("操作员：")), 0 }, { operatorLabel, 1 },
                             { badgeEdit, 1 } });
    addRow(text("序列号："), { { serialEdit, 1 }, { startButton, 0 }, { abortButton, 0 } });

    // The verdict beside the fields, large enough to read from the fixture.
    banner = plainLabel(QStringLiteral("planBanner"));
    banner->setAlignment(Qt::AlignCenter);
    QFont big = banner->font();
    big.setPointSize(24);
    big.setBold(true);
    banner->setFont(big);
    banner->setMinimumWidth(QFontMetrics(big).horizontalAdvance(QStringLiteral("ERROR")) + 24);
    banner->setAutoFillBackground(true);
    auto *top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(banner);

    message = plainLabel(QStringLiteral("planMessage"));
    message->setWordWrap(true);
    message->hide();

    stepsTable = new QTableWidget(0, ColumnCount);
    stepsTable->setObjectName(QStringLiteral("planStepsTable"));
    stepsTable->setHorizontalHeaderLabels({ text("步骤"), text("命令"), text("测量值"), text("限值"), text("结果") });
    stepsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    stepsTable->horizontalHeader()->setStretchLastSection(true);
    stepsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepsTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    stepsTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    stepsTable->verticalHeader()->hide();
    stepsTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    stepsTable->setWordWrap(true);
    stepsTable->setTextElideMode(Qt::ElideRight);
    stepsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    stepsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *oneLine = new OneLineDelegate(stepsTable);
    for (int column = 0; column < OutcomeColumn; ++column)
        stepsTable->setItemDelegateForColumn(column, oneLine);
    // Filters last: every widget they look at exists by then.
    stepsTable->viewport()->installEventFilter(this);
    serialEdit->installEventFilter(this);
    badgeEdit->installEventFilter(this);

    recordLabel = plainLabel(QStringLiteral("planRecordLabel"));
    recordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // One line beside the record's, so the unit's history costs the steps
    // no height; the whole list is its tool tip.
    earlierLabel = new ElidedLabel;
    earlierLabel->setObjectName(QStringLiteral("planEarlierRuns"));

    runsTable = new QTableWidget(0, 3);
    runsTable->setObjectName(QStringLiteral("planRunsTable"));
    runsTable->setHorizontalHeaderLabels({ text("序列号"), text("时间"), text("结论") });
    runsTable->horizontalHeader()->setStretchLastSection(true);
    runsTable->verticalHeader()->hide();
    runsTable->verticalHeader()->setDefaultSectionSize(runsTable->fontMetrics().height() + 6);
    runsTable->setFixedHeight(runsTable->horizontalHeader()->sizeHint().height()
                                + 2 * runsTable->verticalHeader()->defaultSectionSize() + 2 * runsTable->frameWidth());

    // At 1366 x 768 the whole plan of ten steps is in view: little room is
    // spent around the fields, and the run list shows its last two runs.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    form->setVerticalSpacing(3);
    layout->addLayout(top);
    layout->addWidget(message);
    layout->addWidget(stepsTable, 1);
    auto *recordRow = new QHBoxLayout;
    recordRow->addWidget(recordLabel, 1);
    recordRow->addWidget(earlierLabel, 1);
    layout->addLayout(recordRow);
    layout->addWidget(runsTable);

    showStation();
    clearResults();

    connect(planButton, &QPushButton::clicked, this, &PlanPage::chooseFile);
    connect(folderButton, &QPushButton::clicked, this, &PlanPage::chooseFolder);
    connect(junitButton, &QPushButton::clicked, this, &PlanPage::chooseJunit);
    connect(badgeEdit, &QLineEdit::returnPressed, serialEdit, qOverload<>(&QWidget::setFocus));
    connect(serialEdit, &QLineEdit::returnPressed, this, [this] {
        emit serialEntered(serialEdit->text());
        start();
    });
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

void PlanPage::setJunitPath(const QString &path)
{
    junitEdit->setText(path);
}

void PlanPage::setStation(const StationFile &stationFile)
{
    station = stationFile;
    stationProblem.clear();
    showStation();
}

void PlanPage::refuseStation(const QString &why)
{
    station = StationFile();
    stationProblem = why;
    showStation();
}

void PlanPage::showStation()
{
    const QString unset = text("未设置");
    if (station.path.isEmpty())
        stationLabel->setText(stationProblem.isEmpty() ? unset : text("工位文件无法使用"));
    else
        stationLabel->setText(text("%1，产线 %2，夹具 %3")
                                  .arg(station.station.isEmpty() ? unset : station.station,
                                       station.line.isEmpty() ? unset : station.line,
                                       station.fixture.isEmpty() ? unset : station.fixture));
    const bool badge = station.operatorFrom == StationFile::OperatorFrom::Badge;
    operatorLabel->setText(RunFacts::loginName());
    operatorLabel->setVisible(!badge);
    badgeEdit->setVisible(badge);
}

QString PlanPage::operatorName(QString *why) const
{
    if (station.operatorFrom != StationFile::OperatorFrom::Badge)
        return RunFacts::loginName();
    const QString badge = badgeEdit->text().trimmed();
    if (badge.isEmpty())
        *why = text("工位要求操作员工牌：请先扫描工牌");
    else if (badge.size() > 64 || PlainText::unsafeAt(badge) >= 0)
        *why = text("工牌应为最多 64 个可打印字符");
    else
        return badge;
    return QString();
}

bool PlanPage::isRunning() const
{
    return run && run->isRunning();
}

bool PlanPage::eventFilter(QObject *watched, QEvent *event)
{
    // A scan replaces whatever the field holds: its text is selected whenever
    // it takes the focus (after the click that gave it, which would place the
    // cursor).
    if ((watched == serialEdit || watched == badgeEdit) && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, static_cast<QLineEdit *>(watched), &QLineEdit::selectAll);
    if (watched == stepsTable->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void PlanPage::chooseFile()
{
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

void PlanPage::chooseJunit()
{
    auto *dialog = new QFileDialog(this, text("选择 JUnit 报告文件"), junitEdit->text(), text("JUnit 报告 (*.xml)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Each run replaces the report: that is what the field is for.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, junitEdit, &QLineEdit::setText);
    dialog->open();
}

void PlanPage::refuse(const QString &why)
{
    // Nothing of the previous unit may pass for this one's.
    clearResults();
    message->setText(text("无法开始：%1").arg(why));
    message->show();
    readyForNextUnit();
}

void PlanPage::clearResults()
{
    stepsTable->setRowCount(0);
    failedRow = -1;
    recordLabel->clear();
    message->clear();
    message->hide();
    showBanner(text("未运行"), outcomeColour(PlanRunner::Outcome::Skipped));
}

void PlanPage::start()
{
    if (isRunning())
        return;
    TestPlan plan;
    QString why;
    if (!PlanReader::readFile(planEdit->text(), plan, why))
        return refuse(why);
    serial = serialEdit->text();
    if (!RunRecord::serialUsable(serial, &why) || !RunRecord::folderUsable(folderEdit->text(), &why))
        return refuse(why);
    showEarlierRuns(QString());
    emit unitScanned(serial);
    if (!stationProblem.isEmpty())
        return refuse(stationProblem);
    RunInfo info;
    info.operatorName = operatorName(&why);
    if (info.operatorName.isEmpty())
        return refuse(why);
    if (session->state() != ModuleSession::State::Open)
        return refuse(text("请先打开串口"));
    info.serial = serial;
    info.station = station.station;
    info.line = station.line;
    info.fixture = station.fixture;
    info.port = session->portName();
    info.baud = session->baudRate();
    info.commandLine = QStringLiteral("corvane window");
    info.attempt = RunRecord::attemptOf(folderEdit->text(), serial, plan.name, info.station);
    if (!RunFacts::describePlan(info, plan, &why))
        return refuse(why);
    auto next = std::make_unique<PlanRun>(*session, plan, info);
    auto recordSink = std::make_unique<RunRecord>(folderEdit->text());
    RunRecord *record = recordSink.get();
    // First, so committed last: it takes the final verdict and record name.
    if (extraSink)
        next->addSink(extraSink(record));
    next->addSink(std::move(recordSink));
    if (!junitEdit->text().isEmpty())
        next->addSink(std::make_unique<JunitReport>(junitEdit->text()));
    if (!next->check(&why) || !next->begin(&why))
        return refuse(why);
    run = std::move(next);

    clearResults();
    recordLabel->setText(text("记录：%1").arg(QDir::toNativeSeparators(record->path())));
    showPlan(plan);
    showBanner(text("运行中"), QColor(0x40, 0x70, 0xc0));
    connect(&run->runner(), &PlanRunner::promptShown, this, &PlanPage::prompt);
    connect(run.get(), &PlanRun::stepEnded, this, &PlanPage::stepEnded);
    connect(run.get(), &PlanRun::finished, this, &PlanPage::finished);
    startButton->setEnabled(false);
    abortButton->setEnabled(true);
    serialEdit->setEnabled(false);
    emit runningChanged(true);
    run->start();
}

void PlanPage::showEarlierRuns(const QString &lines)
{
    earlierLabel->setFullText(QString(lines).replace(QLatin1Char('\n'), QStringLiteral("; ")));
    // Names and serials are outside text: escaped, so a tool tip never takes them for markup.
    earlierLabel->setToolTip(lines.isEmpty() ? QString()
                                             : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(lines.toHtmlEscaped()));
}

void PlanPage::abort()
{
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
        stepsTable->setItem(row, MeasuredColumn, cell(QString()));
        stepsTable->setItem(row, LimitsColumn, cell(limits.join(QStringLiteral("; "))));
        stepsTable->setItem(row, OutcomeColumn, cell(QString()));
        for (int column = 0; column < OutcomeColumn; ++column)
            stepsTable->item(row, column)->setToolTip(stepsTable->item(row, column)->text());
    }
    fitColumns();
}

void PlanPage::fitColumns()
{
    const int width = stepsTable->viewport()->width();
    QVector<int> need(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column) {
        need[column] = stepsTable->horizontalHeader()->sectionSizeHint(column);
        for (int row = 0; row < stepsTable->rowCount(); ++row) {
            const QModelIndex index = stepsTable->model()->index(row, column);
            need[column] = qMax(need[column], stepsTable->sizeHintForIndex(index).width());
        }
    }
    // The outcome keeps at least a third of the width (its reason wraps in
    // it, whole); the other columns share the rest, each taking what its
    // texts need where that is less than an equal share, so that a short
    // column leaves its room to the long ones, which are elided.
    int outcome = qMin(need[OutcomeColumn], qMax(width / 3, width - (need[NameColumn] + need[CommandColumn]
                                                                     + need[MeasuredColumn] + need[LimitsColumn])));
    int room = width - outcome;
    QVector<int> open { NameColumn, CommandColumn, MeasuredColumn, LimitsColumn };
    std::sort(open.begin(), open.end(), [&need](int a, int b) { return need[a] < need[b]; });
    for (int i = 0; i < open.size(); ++i) {
        const int share = room / (open.size() - i);
        const int given = qMin(need[open[i]], share);
        stepsTable->setColumnWidth(open[i], given);
        room -= given;
    }
    stepsTable->resizeRowsToContents();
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
        if (!isRunning())
            return;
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
    for (const Measurement &m : result.measurements)
        measured << QStringLiteral("%1 %2").arg(m.expectation.name(),
                                                m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("-"));
    QTableWidgetItem *values = stepsTable->item(index, MeasuredColumn);
    values->setText(measured.join(QStringLiteral("; ")));
    values->setToolTip(values->text());
    QTableWidgetItem *outcome = stepsTable->item(index, OutcomeColumn);
    const QString name = PlanRunner::outcomeName(result.outcome);
    outcome->setText(result.reason.isEmpty() ? name : QStringLiteral("%1: %2").arg(name, result.reason));
    outcome->setBackground(outcomeColour(result.outcome));
    if (result.outcome == PlanRunner::Outcome::Fail || result.outcome == PlanRunner::Outcome::Error) {
        for (int column = 0; column < OutcomeColumn; ++column)
            stepsTable->item(index, column)->setBackground(failedRowColour);
        QFont bold = outcome->font();
        bold.setBold(true);
        outcome->setFont(bold);
        // The first step that did not pass is the one to look at.
        if (failedRow < 0)
            failedRow = index;
    }
    fitColumns();
    stepsTable->scrollToItem(outcome);
}

void PlanPage::finished(const RunEnding &ending)
{
    const PlanRunner::Outcome verdict = ending.verdict;
    const QString why = run->sinkProblem();
    const QString name = PlanRunner::outcomeName(verdict);
    showBanner(name, outcomeColour(verdict));
    message->setText(why);
    message->setVisible(!why.isEmpty());
    recordLabel->setText(text("记录：%1").arg(QDir::toNativeSeparators(run->sink<RunRecord>()->path())));
    const int row = runsTable->rowCount();
    runsTable->insertRow(row);
    runsTable->setItem(row, 0, cell(serial));
    runsTable->setItem(row, 1, cell(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    runsTable->setItem(row, 2, cell(name));
    runsTable->item(row, 2)->setBackground(outcomeColour(verdict));
    runsTable->resizeColumnToContents(0);
    runsTable->resizeColumnToContents(1);
    runsTable->scrollToBottom();
    startButton->setEnabled(true);
    abortButton->setEnabled(false);
    serialEdit->setEnabled(true);
    if (failedRow >= 0)
        stepsTable->scrollToItem(stepsTable->item(failedRow, OutcomeColumn));
    readyForNextUnit();
    run.release()->deleteLater();
    emit runningChanged(false);
}

void PlanPage::readyForNextUnit()
{
    // The scanner types the next number into an empty field (the badge
    // first, while the station asks for one and none was scanned).
    serialEdit->clear();
    if (badgeEdit->isVisibleTo(this) && badgeEdit->text().isEmpty())
        badgeEdit->setFocus();
    else
        serialEdit->setFocus();
}

void PlanPage::showBanner(const QString &value, const QColor &colour)
{
    banner->setText(value);
    QPalette p = banner->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(p);
}
