#pragma once

#include "history/historyqueries.h"

#include <QVector>
#include <QWidget>

class HistoryService;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QwtPlot;
class QwtPlotBarChart;
class QwtPlotHistogram;

// The history tab: the yield and the Pareto of failing steps of a period
// (today by default) with a bar chart, a measurement's capability with its
// histogram, one unit's runs with their records, and how many runs wait to
// be stored or forwarded. Every query runs on the history's own thread; the
// page only shows the answers.
class HistoryPage : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryPage(HistoryService *history, QWidget *parent = nullptr);

    // The period's yield, Pareto and capability, asked for again. The page
    // asks for them itself when it is first shown, if nothing asked before.
    void refresh();
    // The unit's runs, newest first, in the runs table.
    void showUnit(const QString &serial);
    // How many runs wait; none clears what the history said was wrong.
    void setWaiting(int count);
    // What the history cannot do now (store, forward), or a query that failed.
    void showProblem(const QString &line);

protected:
    void showEvent(QShowEvent *event) override;

private:
    HistoryFilter filter() const;
    void showYield(const YieldReport &report);
    void showCapability(const CapabilityReport &report, const QVector<double> &values);
    void showRuns(const QVector<UnitRun> &runs);
    void openRecord();
    // A query's outcome: empty when it went well.
    void queryAnswered(const QString &why);
    void showProblems();

    HistoryService *history;
    QDateEdit *fromEdit;
    QDateEdit *toEdit;
    QLineEdit *planEdit;
    QLineEdit *stationEdit;
    QLineEdit *measurementEdit;
    QLineEdit *serialEdit;
    QPushButton *refreshButton;
    QPushButton *openButton;
    QLabel *yieldLabel;
    QLabel *capabilityLabel;
    QLabel *waitingLabel;
    QLabel *problemLabel;
    QTableWidget *paretoTable;
    QTableWidget *runsTable;
    QwtPlot *paretoPlot;
    QwtPlotBarChart *bars;
    QwtPlot *capabilityPlot;
    QwtPlotHistogram *histogram;
    QVector<UnitRun> shownRuns;
    QString storageProblem;
    QString queryProblem;
    bool asked = false;
};
