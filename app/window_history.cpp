// The history tab, and the unit history as one more sink of the plan page's
// runs: the station file names where it goes. A unit scanned on the plan
// page shows its earlier runs there and on the history tab.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "history/historydatabase.h"
#include "history/historyqueries.h"
#include "history/historyservice.h"
#include "history/historysink.h"
#include "plan/runrecord.h"
#include "plan/stationfile.h"
#include "ui/historypage.h"
#include "ui/planpage.h"

#include <QScrollArea>

#include <memory>

void MainWindow::setUpHistory()
{
    StationFile station;
    QString problem;
    if (!StationFile::readDefault(station, problem))
        station = StationFile();
    HistorySettings settings { station.historyFile, station.historyServer };
    if (!settings.serverUrl.isEmpty() && !HistoryDatabase::serverProblem(settings.serverUrl).isEmpty()) {
        problem = QStringLiteral("%1: history: %2").arg(station.path, HistoryDatabase::serverProblem(settings.serverUrl));
        settings.serverUrl.clear();
    }
    history = new HistoryService(settings, this);
    historyScroll = new QScrollArea;
    historyScroll->setObjectName(QStringLiteral("historyScrollArea"));
    historyScroll->setWidgetResizable(true);
    historyScroll->setFrameShape(QFrame::NoFrame);
    // Before the plan tab, which stays the last.
    ui->tabWidget->insertTab(ui->tabWidget->count() - 1, historyScroll, tr("历史"));
    // The page itself is made when its tab is first shown, or when it has
    // something to show before: its tables and charts are not kept in the
    // memory of a window whose history is never looked at.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (ui->tabWidget->currentWidget() == historyScroll)
            madeHistoryPage();
    });
    if (!problem.isEmpty())
        madeHistoryPage()->showProblem(problem);
    connect(history, &HistoryService::waitingChanged, this, [this](int count) { madeHistoryPage()->setWaiting(count); });
    connect(history, &HistoryService::problem, this,
            [this](const QString &line) { madeHistoryPage()->showProblem(line); });
    // A stored run changes today's yield; a page not made yet asks when it is.
    connect(history, &HistoryService::settled, this, [this] {
        if (historyPage)
            historyPage->refresh();
    });
}

void MainWindow::connectPlanPageToHistory()
{
    planPage->setExtraSink([this](const RunRecord *record) -> std::unique_ptr<RunSink> {
        return std::make_unique<HistorySink>(*history, [record]() { return record->path(); });
    });
    connect(planPage, &PlanPage::unitScanned, this, [this](const QString &serial) {
        madeHistoryPage()->showUnit(serial);
        auto runs = std::make_shared<QVector<UnitRun>>();
        history->query(
            planPage,
            [serial, runs](QSqlDatabase db, QString *why) { return HistoryQueries::unitHistory(db, serial, runs.get(), why); },
            [this, runs](const QString &why) {
                if (!why.isEmpty()) {
                    planPage->showEarlierRuns(tr("历史查询失败：%1").arg(why));
                    return;
                }
                if (runs->isEmpty()) {
                    planPage->showEarlierRuns(tr("此前没有运行"));
                    return;
                }
                QStringList lines { tr("此前的运行：") };
                for (const UnitRun &run : *runs) {
                    QString line = tr("%1  %2  工位 %3  %4  第 %5 次")
                                       .arg(run.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), run.verdict,
                                            run.station, run.planName)
                                       .arg(run.attempt);
                    if (!run.failingStep.isEmpty())
                        line += QStringLiteral("  ") + tr("失败于 %1").arg(run.failingStep);
                    lines << line;
                }
                planPage->showEarlierRuns(lines.join(QLatin1Char('\n')));
            });
    });
}

HistoryPage *MainWindow::madeHistoryPage()
{
    if (!historyPage) {
        historyPage = new HistoryPage(history);
        historyScroll->setWidget(historyPage);
    }
    return historyPage;
}
