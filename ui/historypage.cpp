/*
 * Lets the user look up stored runs: the yield and failing steps of a period, the spread of one
 * measurement, and the runs of one unit. refresh() and showUnit() give the history service a query
 * and an answer; the query fills a report that both share, and the answer shows it only when the
 * reason for failure is empty. Building the page asks for nothing, the first show does. Storage
 * complaints and query failures are stored separately and joined in one label. The runs on show
 * are kept so that a table row leads to its record file.
 */
#include "historypage.h"

#include "history/historyservice.h"

#include <qwt_plot.h>
#include <qwt_plot_barchart.h>
#include <qwt_plot_histogram.h>
#include <qwt_scale_draw.h>

#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Fixed number of bars in the measurement's chart, unrelated to the namespace of the same name in
// histogrambins.h.
constexpr int HistogramBins = 30;

// The page's texts belong to the window's translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString percent(double share)
{
    // Takes a share from 0 to 1: 0.985 becomes 98.5 % with the locale's decimal sign.
    return QLocale().toString(share * 100, 'f', 1) + QStringLiteral(" %");
}

QString number(const std::optional<double> &value)
{
    // A missing value becomes a dash, so it cannot be mistaken for a measured 0.
    return value ? QLocale().toString(*value, 'g', 6) : QStringLiteral("–");
}

QTableWidgetItem *cell(const QString &value)
{
    auto *item = new QTableWidgetItem(value);
    // Takes away only the editing flag; the cell can still be selected, which opening a record
    // depends on.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidget *table(const char *name, const QStringList &headers)
{
    auto *t = new QTableWidget(0, headers.size());
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    // Whole rows, one at a time, so that the current row stands for one run.
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    return t;
}

// Pareto bars are named below by their rank's step.
class RankScale : public QwtScaleDraw
{
public:
    explicit RankScale(QStringList names) : names(std::move(names)) {}
    QwtText label(double value) const override
    {
        // The scale may ask for a label at any position. 2 gives the third name, while 1.5 rounds
        // to 2 but lies too far from it and stays blank, as does anything beyond the list.
        const int index = qRound(value);
        return index >= 0 && index < names.size() && qAbs(value - index) < 1e-6 ? QwtText(names.at(index)) : QwtText();
    }

private:
    QStringList names;
};

} // namespace

HistoryPage::HistoryPage(HistoryService *service, QWidget *parent)
    : QWidget(parent), history(service)
{
    fromEdit = new QDateEdit(QDate::currentDate());
    fromEdit->setObjectName(QStringLiteral("historyFrom"));
    fromEdit->setCalendarPopup(true);
    toEdit = new QDateEdit(QDate::currentDate());
    toEdit->setObjectName(QStringLiteral("historyTo"));
    toEdit->setCalendarPopup(true);
    planEdit = new QLineEdit;
    planEdit->setObjectName(QStringLiteral("historyPlan"));
    stationEdit = new QLineEdit;
    stationEdit->setObjectName(QStringLiteral("historyStation"));
    refreshButton = new QPushButton(text("刷新"));
    refreshButton->setObjectName(QStringLiteral("historyRefresh"));

    auto *period = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *> { new QLabel(text("从")), fromEdit, new QLabel(text("到")), toEdit,
                                                         new QLabel(text("方案：")), planEdit, new QLabel(text("工位：")),
                                                         stationEdit, refreshButton })
        period->addWidget(w);

    yieldLabel = new QLabel;
    yieldLabel->setObjectName(QStringLiteral("historyYield"));
    yieldLabel->setTextFormat(Qt::PlainText);
    waitingLabel = new QLabel;
    waitingLabel->setObjectName(QStringLiteral("historyWaiting"));
    waitingLabel->setTextFormat(Qt::PlainText);
    problemLabel = new QLabel;
    problemLabel->setObjectName(QStringLiteral("historyProblem"));
    // Reasons for failure come from elsewhere and are shown literally, not read as rich text.
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->setWordWrap(true);

    paretoTable = table("historyPareto", { text("失败步骤"), text("次数"), text("占比"), text("累计占比") });
    paretoPlot = new QwtPlot;
    paretoPlot->setObjectName(QStringLiteral("historyParetoPlot"));
    paretoPlot->setCanvasBackground(Qt::white);
    paretoPlot->setMinimumHeight(160);
    bars = new QwtPlotBarChart;
    // An attached item belongs to its plot, which by default deletes it, so the page must not
    // delete it as well.
    bars->attach(paretoPlot);

    // With a name filled in from the start, the first refresh also asks for a measurement's
    // figures.
    measurementEdit = new QLineEdit(QStringLiteral("distance1_m"));
    measurementEdit->setObjectName(QStringLiteral("historyMeasurement"));
    capabilityLabel = new QLabel;
    capabilityLabel->setObjectName(QStringLiteral("historyCapability"));
    capabilityLabel->setTextFormat(Qt::PlainText);
    capabilityLabel->setWordWrap(true);
    capabilityPlot = new QwtPlot;
    capabilityPlot->setObjectName(QStringLiteral("historyCapabilityPlot"));
    capabilityPlot->setCanvasBackground(Qt::white);
    capabilityPlot->setMinimumHeight(160);
    histogram = new QwtPlotHistogram;
    histogram->setBrush(QColor(0x40, 0x70, 0xc0));
    histogram->attach(capabilityPlot);

    serialEdit = new QLineEdit;
    serialEdit->setObjectName(QStringLiteral("historySerial"));
    runsTable = table("historyRuns", { text("时间"), text("结论"), text("工位"), text("方案"), text("尝试"),
                                       text("失败于"), text("记录") });
    openButton = new QPushButton(text("打开此记录"));
    openButton->setObjectName(QStringLiteral("historyOpenRecord"));
    openButton->setEnabled(false);

    auto *measurementRow = new QHBoxLayout;
    measurementRow->addWidget(new QLabel(text("测量：")));
    measurementRow->addWidget(measurementEdit, 1);
    auto *unitRow = new QHBoxLayout;
    unitRow->addWidget(new QLabel(text("序列号：")));
    unitRow->addWidget(serialEdit, 1);
    unitRow->addWidget(openButton);

    auto *charts = new QGridLayout;
    charts->addWidget(paretoTable, 0, 0);
    charts->addWidget(paretoPlot, 0, 1);
    charts->addLayout(measurementRow, 1, 0);
    charts->addWidget(capabilityLabel, 2, 0);
    // Spans two grid rows, beside both the measurement's name field and its figures.
    charts->addWidget(capabilityPlot, 1, 1, 2, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(period);
    layout->addWidget(yieldLabel);
    layout->addLayout(charts, 1);
    layout->addLayout(unitRow);
    layout->addWidget(runsTable, 1);
    layout->addWidget(waitingLabel);
    layout->addWidget(problemLabel);

    connect(refreshButton, &QPushButton::clicked, this, &HistoryPage::refresh);
    connect(measurementEdit, &QLineEdit::returnPressed, this, &HistoryPage::refresh);
    connect(serialEdit, &QLineEdit::returnPressed, this, [this]() { showUnit(serialEdit->text().trimmed()); });
    // The button follows the selection: it is enabled only for a run that has a record file.
    connect(runsTable, &QTableWidget::itemSelectionChanged, this, [this]() {
        const int row = runsTable->currentRow();
        openButton->setEnabled(row >= 0 && row < shownRuns.size() && !shownRuns.at(row).recordFile.isEmpty());
    });
    connect(openButton, &QPushButton::clicked, this, &HistoryPage::openRecord);
    // Gives the waiting label its first text; this needs the labels created above.
    setWaiting(0);
}

// Both dates become local midnights, the end being that of the following day: choosing the 1st to
// the 3rd yields midnight on the 1st to midnight on the 4th.
HistoryFilter HistoryPage::filter() const
{
    // Whole local days, the last one included.
    return HistoryFilter { QDateTime(fromEdit->date(), QTime(0, 0)), QDateTime(toEdit->date().addDays(1), QTime(0, 0)),
                           planEdit->text().trimmed(), stationEdit->text().trimmed() };
}

void HistoryPage::showEvent(QShowEvent *event)
{
    // Asked for only now: a window whose history is never looked at opens
    // no database for it.
    if (!asked)
        refresh();
    QWidget::showEvent(event);
}

void HistoryPage::refresh()
{
    // Set before any answer arrives, so a failed first query is not repeated each time the page is
    // shown; the user refreshes instead.
    asked = true;
    // The queries work on this copy and never read the widgets, so both use the same period and
    // names even if the fields are edited meanwhile.
    const HistoryFilter chosen = filter();
    // Owned by both functions below: the query writes into it, the answer reads it, and it lives
    // until the last of them is gone.
    auto yield = std::make_shared<YieldReport>();
    history->query(
        this, [chosen, yield](QSqlDatabase db, QString *why) { return HistoryQueries::yield(db, chosen, 10, yield.get(), why); },
        [this, yield](const QString &why) {
            queryAnswered(why);
            if (why.isEmpty())
                showYield(*yield);
        });
    // Without a measurement name only the yield is refreshed, and the earlier figures and chart
    // stay.
    const QString name = measurementEdit->text().trimmed();
    if (name.isEmpty())
        return;
    auto report = std::make_shared<CapabilityReport>();
    auto values = std::make_shared<QVector<double>>();
    history->query(
        this,
        [chosen, name, report, values](QSqlDatabase db, QString *why) {
            // The single values are read only once the summary has succeeded, and the answer shows
            // both or neither.
            return HistoryQueries::capability(db, name, chosen, report.get(), why)
                   && HistoryQueries::values(db, name, chosen, values.get(), why);
        },
        [this, report, values](const QString &why) {
            queryAnswered(why);
            if (why.isEmpty())
                showCapability(*report, *values);
        });
}

// Writes the serial number into the field, so that the field names the unit asked for when the
// call comes from elsewhere too. An empty one clears the field but leaves the runs on show.
void HistoryPage::showUnit(const QString &serial)
{
    serialEdit->setText(serial);
    if (serial.isEmpty())
        return;
    auto runs = std::make_shared<QVector<UnitRun>>();
    history->query(
        this, [serial, runs](QSqlDatabase db, QString *why) { return HistoryQueries::unitHistory(db, serial, runs.get(), why); },
        [this, runs](const QString &why) {
            queryAnswered(why);
            if (why.isEmpty())
                showRuns(*runs);
        });
}

void HistoryPage::setWaiting(int count)
{
    waitingLabel->setText(text("等待保存或转发的运行：%1").arg(count));
    // Everything is stored and forwarded again: the old complaint no longer holds.
    if (count == 0 && !storageProblem.isEmpty()) {
        // Only the storage complaint goes; a failed query has nothing to do with the waiting runs
        // and stays on show.
        storageProblem.clear();
        showProblems();
    }
}

// The line stays until another replaces it or setWaiting() reports 0 waiting runs.
void HistoryPage::showProblem(const QString &line)
{
    storageProblem = line;
    showProblems();
}

// An empty reason means success and removes the failure text. After a failure the callers leave
// the previous results in place.
void HistoryPage::queryAnswered(const QString &why)
{
    queryProblem = why.isEmpty() ? QString() : text("历史查询失败：%1").arg(why);
    showProblems();
}

// Rebuilds the label from both texts, the storage complaint first, one per line; with neither set
// the label is empty.
void HistoryPage::showProblems()
{
    QStringList lines;
    for (const QString &line : { storageProblem, queryProblem }) {
        if (!line.isEmpty())
            lines << line;
    }
    problemLabel->setText(lines.join(QLatin1Char('\n')));
}

void HistoryPage::showYield(const YieldReport &report)
{
    yieldLabel->setText(text("单元 %1，运行 %2，复测 %3；首次通过率 %4，最终通过率 %5")
                            .arg(report.units)
                            .arg(report.runs)
                            .arg(report.retests)
                            .arg(percent(report.firstPassYield), percent(report.finalYield)));
    // Also drops the rows left over from a longer earlier report.
    paretoTable->setRowCount(report.failingSteps.size());
    QVector<double> counts;
    QStringList names;
    for (int row = 0; row < report.failingSteps.size(); ++row) {
        // Row, bar and name of a step share one index, which is what lets RankScale find the name
        // from a bar's position.
        const ParetoItem &item = report.failingSteps.at(row);
        paretoTable->setItem(row, 0, cell(item.name));
        paretoTable->setItem(row, 1, cell(QString::number(item.count)));
        paretoTable->setItem(row, 2, cell(percent(item.share)));
        paretoTable->setItem(row, 3, cell(percent(item.cumulative)));
        counts << item.count;
        names << item.name;
    }
    bars->setSamples(counts);
    // The names are fixed when the scale is built, so each report needs a new one; the plot's axis
    // takes ownership and deletes the old one.
    paretoPlot->setAxisScaleDraw(QwtPlot::xBottom, new RankScale(names));
    // Half a step of room on either side keeps the outer bars whole: four steps give -0.5 to 3.5.
    // With no steps the axis still runs from -0.5 to 0.5 instead of collapsing.
    paretoPlot->setAxisScale(QwtPlot::xBottom, -0.5, qMax(0, counts.size() - 1) + 0.5, 1);
    paretoPlot->replot();
}

void HistoryPage::showCapability(const CapabilityReport &r, const QVector<double> &values)
{
    // With a count of 0, the mean, minimum and maximum are passed as missing and appear as dashes.
    capabilityLabel->setText(text("%1：数量 %2，均值 %3，标准差 %4，最小 %5，最大 %6，Cp %7，Cpk %8，每日漂移 %9")
                                 .arg(r.name)
                                 .arg(r.count)
                                 .arg(number(r.count ? std::optional<double>(r.mean) : std::nullopt), number(r.sd),
                                      number(r.count ? std::optional<double>(r.min) : std::nullopt),
                                      number(r.count ? std::optional<double>(r.max) : std::nullopt), number(r.cp),
                                      number(r.cpk), number(r.driftPerDay)));
    QVector<QwtIntervalSample> samples;
    // The smallest and largest element may only be dereferenced when there are values. Without
    // any, the empty sample list clears the old chart.
    if (!values.isEmpty()) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        // When all values are equal the range is 0; a width of 1 avoids dividing by it and puts
        // them all into the first bar.
        const double width = *high > *low ? (*high - *low) / HistogramBins : 1.0;
        QVector<double> bins(HistogramBins, 0);
        // The largest value would land one past the end: for 0 to 30 the width is 1 and 30 gives
        // index 30, which is pulled back to 29, the last bar.
        for (double v : values)
            bins[qMin(HistogramBins - 1, int((v - *low) / width))] += 1;
        for (int i = 0; i < HistogramBins; ++i)
            samples << QwtIntervalSample(bins.at(i), *low + i * width, *low + (i + 1) * width);
    }
    histogram->setSamples(samples);
    capabilityPlot->setAxisAutoScale(QwtPlot::xBottom);
    capabilityPlot->replot();
}

void HistoryPage::showRuns(const QVector<UnitRun> &runs)
{
    // Row n of the table must stay run n of this list, because the selection and openRecord() look
    // up the file by row. Sorting the table's rows alone would open the wrong record.
    shownRuns = runs;
    runsTable->setRowCount(runs.size());
    for (int row = 0; row < runs.size(); ++row) {
        const UnitRun &run = runs.at(row);
        runsTable->setItem(row, 0, cell(run.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        runsTable->setItem(row, 1, cell(run.verdict));
        runsTable->setItem(row, 2, cell(run.station));
        // An upgrade is listed by its plan name alone, other kinds with the version behind it.
        runsTable->setItem(row, 3, cell(run.kind == QLatin1String("upgrade") ? run.planName : run.planName + QLatin1Char(' ') + run.planVersion));
        runsTable->setItem(row, 4, cell(QString::number(run.attempt)));
        QString failed = run.failingStep;
        // Adds the measurement to the step, for example "Range: distance1_m = 1.02 m"; a value
        // that is missing appears as a dash.
        if (!run.failingMeasurement.isEmpty())
            failed += QStringLiteral(": %1 = %2 %3").arg(run.failingMeasurement, number(run.failingValue), run.unit);
        runsTable->setItem(row, 5, cell(failed));
        // Native separators are for display only; opening uses the path kept in shownRuns.
        runsTable->setItem(row, 6, cell(QDir::toNativeSeparators(run.recordFile)));
    }
    openButton->setEnabled(false);
}

// Checks the row again rather than relying on the button's state, since the current row is -1 when
// there is none. The path is turned into a file URL so that a drive letter is not taken for a
// scheme.
void HistoryPage::openRecord()
{
    const int row = runsTable->currentRow();
    if (row >= 0 && row < shownRuns.size() && !shownRuns.at(row).recordFile.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(shownRuns.at(row).recordFile));
}
