#include "statisticsview.h"
#include "ui_statisticsview.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QStyle>

using ReadingCurves::shown;

namespace {

// Count, mean, standard deviation, min and max.
constexpr int ColumnCount = 5;

// The view's texts share the window's translation context.
QString translated(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Minimum and maximum with the decimals the data has (whole metres as whole
// numbers); mean and standard deviation one decimal finer. The standard
// deviation of fewer than two values is undefined: left blank.
template <typename Number, typename Decimal>
std::array<QString, ColumnCount> cellsOf(const RunStatistics::Summary &s, Number number, Decimal decimal)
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
    // The zoomed mark sits over the corner, where it takes no width from
    // the names or the numbers.
    zoomMark = new QLabel(translated("缩放"), table);
    zoomMark->setObjectName(QStringLiteral("zoomMark"));
    zoomMark->setTextFormat(Qt::PlainText);
    zoomMark->setAlignment(Qt::AlignCenter);
    zoomMark->hide();
    nameRows(false);
    // Widths set by fitColumns, whenever the texts or the table's width change.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->installEventFilter(this);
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
        QTableWidgetItem *header = table->verticalHeaderItem(row);
        if (!header) {
            header = new QTableWidgetItem(name);
            table->setVerticalHeaderItem(row, header);
        }
        header->setToolTip(rowName(row, zoomed));
    }
    zoomMark->setVisible(zoomed);
}

QString StatisticsView::rowName(int row, bool zoomed)
{
    const QString name = ReadingCurves::name(row);
    return zoomed ? translated("%1（缩放）").arg(name) : name;
}

bool StatisticsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->statisticsTable && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void StatisticsView::fitColumns()
{
    QTableWidget *table = ui->statisticsTable;
    QHeaderView *columns = table->horizontalHeader();
    QHeaderView *names = table->verticalHeader();
    const QFontMetrics cellMetrics(table->font());
    const QFontMetrics headerMetrics(columns->font());
    // The header's and the cells' own margins, with a little air.
    const int padding = cellMetrics.horizontalAdvance(QLatin1Char('0')) + 2 * columns->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, columns);
    std::array<int, ColumnCount> need {};
    int needed = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        int width = headerMetrics.horizontalAdvance(table->horizontalHeaderItem(column)->text());
        for (int row = 0; row < table->rowCount(); ++row)
            width = qMax(width, cellMetrics.horizontalAdvance(table->item(row, column)->text()));
        need[size_t(column)] = width + padding;
        needed += width + padding;
    }
    const int room = table->width() - 2 * table->frameWidth();
    // Names at least as wide as the zoomed mark, however narrow the table.
    const int fewest = QFontMetrics(zoomMark->font()).horizontalAdvance(zoomMark->text()) + padding;
    const int namesWidth = qBound(fewest, room - needed, qMax(fewest, names->sizeHint().width()));
    if (names->maximumWidth() != namesWidth)
        names->setMaximumWidth(namesWidth);
    names->setMinimumWidth(fewest);
    zoomMark->setGeometry(table->frameWidth(), table->frameWidth(), namesWidth, columns->height());
    const int spare = qMax(0, room - namesWidth - needed);
    for (int column = 0; column < ColumnCount; ++column) {
        const int width = need[size_t(column)] + spare / ColumnCount + (column < spare % ColumnCount ? 1 : 0);
        if (columns->sectionSize(column) != width)
            columns->resizeSection(column, width);
    }
}

void StatisticsView::setZoomedRows(const std::optional<Summaries> &zoomed, std::optional<double> countedFromS)
{
    if (!zoomed)
        countedFromS.reset();
    const bool zoomChanged = zoomed.has_value() != zoomedRows.has_value();
    const bool markChanged = zoomChanged || countedFromS != zoomedFromS;
    if (zoomChanged)
        nameRows(zoomed.has_value());
    if (markChanged) {
        if (countedFromS) {
            zoomMark->setText(translated("%1 s 起").arg(shown(*countedFromS, 1)));
            zoomMark->setToolTip(translated("缩放范围内 %1 s 之前的读数已不再保留（只剩最小/最大值带）：这些行只统计 %1 s 之后的读数")
                                         .arg(shown(*countedFromS, 1)));
        } else {
            zoomMark->setText(translated("缩放"));
            zoomMark->setToolTip(QString());
        }
    }
    zoomedRows = zoomed;
    zoomedFromS = countedFromS;
    // The mark's width bounds the names'; new figures are fitted by refresh.
    if (markChanged)
        fitColumns();
}

RunStatistics::Summary StatisticsView::shownSummary(int row) const
{
    if (zoomedRows)
        return (*zoomedRows)[size_t(row)];
    return row == ReadingCurves::Temperature ? run->temperature() : run->distance(row);
}

void StatisticsView::refresh()
{
    bool changed = false;
    for (int row = 0; row < ReadingCurves::Count; ++row)
        changed |= showSummary(row, shownSummary(row));
    if (changed)
        fitColumns();
    ui->shotsPerSecondLabel->setText(shown(run->shotsPerSecond(), 1));
    ui->rateValue->setText(shown(run->answersPerSecond(), 1));
    ui->droppedValue->setText(shown(run->dropped()));
}

bool StatisticsView::showSummary(int row, const RunStatistics::Summary &s)
{
    const auto cells = cellsOf(
        s, [](qint64 n) { return shown(n); }, [](double x, int decimals) { return shown(x, decimals); });
    QTableWidget *table = ui->statisticsTable;
    bool changed = false;
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (item->text() != cells[size_t(column)]) {
            item->setText(cells[size_t(column)]);
            changed = true;
        }
    }
    return changed;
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
        QStringList line { rowName(row, zoomedRows.has_value()) };
        for (const QString &cell : cellsOf(shownSummary(row), number, decimal))
            line << cell;
        lines << line.join(QLatin1Char('\t'));
    }
    lines << ui->shotsCaption->text() + QLatin1Char('\t') + decimal(run->shotsPerSecond(), 1);
    lines << ui->rateCaption->text() + QLatin1Char('\t') + decimal(run->answersPerSecond(), 1);
    lines << ui->droppedCaption->text() + QLatin1Char('\t') + number(run->dropped());
    if (zoomedFromS)
        lines << translated("缩放行的统计起点 (s)") + QLatin1Char('\t') + decimal(*zoomedFromS, 1);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
