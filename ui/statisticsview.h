#pragma once

#include "readingcurves.h"
#include "readings/runstatistics.h"

#include <QWidget>

#include <array>
#include <optional>

class QLabel;

namespace Ui {
class StatisticsView;
}

// The run's figures as a table (count, mean, standard deviation, min and
// max of each curve) beside its rates and dropped count, and their copy as
// text. While the plot is zoomed, the zoomed span's rows stand in for the
// run's, so the table never grows and the plot keeps its room.
class StatisticsView : public QWidget
{
    Q_OBJECT

public:
    using Summaries = std::array<RunStatistics::Summary, ReadingCurves::Count>;

    explicit StatisticsView(const RunStatistics *run, QWidget *parent = nullptr);
    ~StatisticsView() override;

    // Shows the figures now: the run's, or the zoomed rows while set.
    void refresh();
    // The rows of a zoomed time span, each named so, in place of the run's;
    // none goes back to the run's rows. countedFromS: the span reaches back
    // before the readings still held, which the rows count from then on
    // (said in the corner and in the copy). Shown at the next refresh().
    void setZoomedRows(const std::optional<Summaries> &zoomed, std::optional<double> countedFromS = std::nullopt);
    // The table as tab-separated lines, its header first, then the rates
    // and the dropped count, the numbers in the C locale (what the copy
    // button puts on the clipboard).
    QString statisticsText() const;
    // A widget of the page's beside copy, under the rates: the width the
    // table leaves there is what a small screen has to spare.
    void placeBesideCopy(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpTable();
    // The table's height for its rows: it never scrolls.
    void fitTable();
    void nameRows(bool zoomed);
    // A row's name as copied: the curve's, marked when zoomed.
    static QString rowName(int row, bool zoomed);
    // Every number whole: each column at least as wide as its widest text,
    // what is left shared out, and the row names giving way (elided, whole
    // in their tool tips) where the table has no room for both.
    void fitColumns();
    // What row shows: the run's figures, or the zoomed span's.
    RunStatistics::Summary shownSummary(int row) const;
    // One row of the table: count, mean, standard deviation, min and max.
    // false when every cell already showed its figure.
    bool showSummary(int row, const RunStatistics::Summary &summary);

    Ui::StatisticsView *ui;
    const RunStatistics *run;
    std::optional<Summaries> zoomedRows;
    std::optional<double> zoomedFromS;
    QLabel *zoomMark = nullptr;
};
