#include "statisticsview.h"
#include "ui_statisticsview.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>

using ReadingCurves::shown;

namespace {

// The view's texts share the window's translation context.
QString translated(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Minimum and maximum with the decimals the data has (whole metres as whole
// numbers); mean and standard deviation one decimal finer. The standard
// deviation of fewer than two values is undefined: left blank.
template <typename Number, typename Decimal>
std::array<QString, 5> cellsOf(const RunStatistics::Summary &s, Number number, Decimal decimal)
{
    const bool any = s.count > 0;
    const int fine = std::min(s.decimals + 1, int(RunStatistics::MaxDecimals));
    return { number(s.count), any ? decimal(s.mean, fine) : QString(), s.hasSpread() ? decimal(s.stddev, fine) : QString(),
             any ? decimal(s.min, s.decimals) : QString(), any ? decimal(s.max, s.decimals) : QString() };
}

} // namespace

StatisticsView::StatisticsView(const RunStatistics *run, QWidget *parent)
    : QWidget(parent), ui(new Ui::StatisticsView), run(run)
{
    ui->setupUi(this);
    ui->shotsCaption->setText(translated("测距速率 (次/秒)"));
    ui->rateCaption->setText(translated("应答速率 (次/秒)"));
    ui->copyStatisticsButton->setText(translated("复制"));
    ui->droppedCaption->setText(translated("校验错误丢弃"));
    setUpTable();
    connect(ui->copyStatisticsButton, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(statisticsText()); });
}

StatisticsView::~StatisticsView()
{
    delete ui;
}

void StatisticsView::setUpTable()
{
    QTableWidget *table = ui->statisticsTable;
    table->setHorizontalHeaderLabels(
        { translated("数量"), translated("平均值"), translated("标准差"), translated("最小值"), translated("最大值") });
    nameRows(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Fixed rows: sizing them to their contents at every update costs more
    // than drawing the plot.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
    }
    // Tall enough for every row: the table never scrolls.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fitTable();
    // The table takes the width the rate and drop counts leave.
    ui->statisticsLayout->setStretch(0, 1);
    ui->statisticsLayout->setStretch(1, 0);
    ui->runLayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // Values of a fixed size: a new text then repaints the label without
    // laying out the whole window again.
    for (QLabel *value : { ui->shotsPerSecondLabel, ui->rateValue, ui->droppedValue }) {
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFixedSize(value->fontMetrics().horizontalAdvance(QStringLiteral("0000000")),
                            value->fontMetrics().height() + 4);
    }
}

void StatisticsView::fitTable()
{
    QTableWidget *table = ui->statisticsTable;
    table->resizeRowsToContents();
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() + 2;
    for (int row = 0; row < table->rowCount(); ++row)
        height += qMax(table->rowHeight(row), table->verticalHeader()->sectionSizeHint(row));
    table->setFixedHeight(height);
}

void StatisticsView::placeBesideCopy(QWidget *widget)
{
    ui->runLayout->setWidget(3, QFormLayout::LabelRole, widget);
}

void StatisticsView::nameRows(bool zoomed)
{
    QTableWidget *table = ui->statisticsTable;
    for (int row = 0; row < ReadingCurves::Count; ++row) {
        const QString name = ReadingCurves::name(row);
        const QString shownName = zoomed ? translated("%1（缩放）").arg(name) : name;
        if (QTableWidgetItem *header = table->verticalHeaderItem(row))
            header->setText(shownName);
        else
            table->setVerticalHeaderItem(row, new QTableWidgetItem(shownName));
    }
}

void StatisticsView::setZoomedRows(const std::optional<Summaries> &zoomed)
{
    if (zoomed.has_value() != zoomedRows.has_value()) {
        nameRows(zoomed.has_value());
        // The zoomed rows' long names leave the numbers less room: then the
        // mean, the widest of them, takes what the others leave. Sized to
        // their contents only while zoomed (and paused): sizing at every
        // update of a running table costs more than it is worth.
        QHeaderView *header = ui->statisticsTable->horizontalHeader();
        header->setSectionResizeMode(zoomed ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
        if (zoomed)
            header->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    zoomedRows = zoomed;
}

RunStatistics::Summary StatisticsView::shownSummary(int row) const
{
    if (zoomedRows)
        return (*zoomedRows)[size_t(row)];
    return row == ReadingCurves::Temperature ? run->temperature() : run->distance(row);
}

void StatisticsView::refresh()
{
    for (int row = 0; row < ReadingCurves::Count; ++row)
        showSummary(row, shownSummary(row));
    ui->shotsPerSecondLabel->setText(shown(run->shotsPerSecond(), 1));
    ui->rateValue->setText(shown(run->answersPerSecond(), 1));
    ui->droppedValue->setText(shown(run->dropped()));
}

void StatisticsView::showSummary(int row, const RunStatistics::Summary &s)
{
    const auto cells = cellsOf(
        s, [](qint64 n) { return shown(n); }, [](double x, int decimals) { return shown(x, decimals); });
    QTableWidget *table = ui->statisticsTable;
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (item->text() != cells[size_t(column)])
            item->setText(cells[size_t(column)]);
    }
}

QString StatisticsView::statisticsText() const
{
    // The C locale, whatever the page shows: no digit grouping or decimal
    // comma inside tab-separated numbers that a spreadsheet or script reads.
    const QLocale c = QLocale::c();
    const auto number = [&c](qint64 n) { return c.toString(n); };
    const auto decimal = [&c](double x, int decimals) { return c.toString(x, 'f', decimals); };
    const QTableWidget *table = ui->statisticsTable;
    QStringList lines;
    QStringList header { QString() };
    for (int column = 0; column < table->columnCount(); ++column)
        header << table->horizontalHeaderItem(column)->text();
    lines << header.join(QLatin1Char('\t'));
    for (int row = 0; row < ReadingCurves::Count; ++row) {
        QStringList line { table->verticalHeaderItem(row)->text() };
        for (const QString &cell : cellsOf(shownSummary(row), number, decimal))
            line << cell;
        lines << line.join(QLatin1Char('\t'));
    }
    lines << ui->shotsCaption->text() + QLatin1Char('\t') + decimal(run->shotsPerSecond(), 1);
    lines << ui->rateCaption->text() + QLatin1Char('\t') + decimal(run->answersPerSecond(), 1);
    lines << ui->droppedCaption->text() + QLatin1Char('\t') + number(run->dropped());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
