#include "readingspage.h"
#include "ui_readingspage.h"

#include "console/plainmessagebox.h"
#include "plotexport.h"
#include "readings/csvrecorder.h"
#include "readingshistogram.h"
#include "session/modulesession.h"
#include "statisticsview.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QTimer>

namespace {

// The page's texts share the window's translation context.
QString translated(const char *source)
{
    // translate() returns the source text when no translation is installed, so these literals are
    // also the default wording.
    return QCoreApplication::translate("MainWindow", source);
}

} // namespace

ReadingsPage::ReadingsPage(ModuleSession *moduleSession, QWidget *parent)
    : QWidget(parent),
      session(moduleSession),
      ui(new Ui::ReadingsPage),
      refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    statisticsView = new StatisticsView(&session->statistics(), this);
    statisticsView->setObjectName(QStringLiteral("statisticsView"));
    ui->readingsLayout->addWidget(statisticsView);
    setUpBar();
    setUpOutChoices();
    setUpPlot();
    // Laid out once now, while the page is still a window of its own: the
    // boxes keep the sizes worked out here when the window's tab takes the
    // page in, and the page's fit on a small screen was made with them.
    layout()->activate();
    showRecordingState();

    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(RefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &ReadingsPage::refresh);
    connect(ui->followButton, &QPushButton::clicked, this, [this] { setFollowing(!isFollowing()); });
    connect(ui->clearReadingsButton, &QPushButton::clicked, this, &ReadingsPage::clear);
    connect(ui->exportPlotButton, &QPushButton::clicked, this, &ReadingsPage::askToExport);
    connect(ui->openRecordingButton, &QPushButton::clicked, this, &ReadingsPage::askToOpenRecording);
    connect(ui->histogramButton, &QPushButton::toggled, this, &ReadingsPage::showHistogram);
    connect(session, &ModuleSession::recordingOpened, this, &ReadingsPage::clearPlot);
    connect(session, &ModuleSession::replayed, this, [this](const QVector<Reading> &readings) {
        for (const Reading &reading : readings)
            addReading(reading);
    });
    connect(session, &ModuleSession::replayRefused, this, &ReadingsPage::showRefusal);
    connect(ui->followSpanBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        plot->setFollowSpan(followSpan());
        if (isFollowing())
            refresh();
    });
    connect(ui->recordButton, &QPushButton::clicked, this, &ReadingsPage::toggleRecording);
    // A recording is opened as a run of its own: not while the port is in use.
    const auto offerOpening = [this](ModuleSession::State state) {
        const bool closed = state == ModuleSession::State::Closed;
        ui->openRecordingButton->setEnabled(closed);
        ui->openRecordingButton->setToolTip(closed ? QString() : translated("请先关闭串口"));
    };
    connect(session, &ModuleSession::stateChanged, this, offerOpening);
    offerOpening(session->state());
    connect(session, &ModuleSession::readingMade, this, &ReadingsPage::addReading);
    connect(session->readings(), &ReadingSource::frameDropped, this, &ReadingsPage::scheduleRefresh);
    connect(session, &ModuleSession::runStarted, this, &ReadingsPage::scheduleRefresh);
    // Queued: the box opens after the reading that failed has been handled.
    connect(session, &ModuleSession::recordingFailed, this, &ReadingsPage::recordingFailed, Qt::QueuedConnection);
    refresh();
}

ReadingsPage::~ReadingsPage()
{
    delete ui;
}

void ReadingsPage::setUpBar()
{
    showFollowing(true);
    ui->clearReadingsButton->setText(translated("清除"));
    ui->exportPlotButton->setText(translated("导出…"));
    ui->openRecordingButton->setText(translated("打开记录…"));
    ui->histogramButton->setText(translated("分布"));
    ui->followSpanBox->addItems({ translated("10 秒"), translated("60 秒"), translated("10 分钟"), translated("全部") });
    ui->followSpanBox->setCurrentIndex(1);
}

// The recording's rotation and the export's size, beside copy under the
// rates: the bar above has no width to spare on a small screen.
void ReadingsPage::setUpOutChoices()
{
    // The export's size is its own, not the page's: a laptop's plot would
    // make a picture too small to read.
    exportSizeBox = new QComboBox(this);
    exportSizeBox->setObjectName(QStringLiteral("exportSizeBox"));
    for (const QSize &size : { QSize(1600, 900), QSize(1920, 1080), QSize(1280, 720) })
        exportSizeBox->addItem(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()), size);
    exportSizeBox->addItem(translated("显示大小"), QSize());
    exportSizeBox->setToolTip(translated("导出图片的大小"));
    ui->readingsBarLayout->removeWidget(ui->recordRotationBox);
    auto *outChoices = new QWidget(this);
    auto *outChoicesLayout = new QHBoxLayout(outChoices);
    outChoicesLayout->setContentsMargins(0, 0, 0, 0);
    // Narrow; its list shows every choice whole.
    ui->recordRotationBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui->recordRotationBox->setMinimumContentsLength(6);
    outChoicesLayout->addWidget(ui->recordRotationBox);
    outChoicesLayout->addWidget(exportSizeBox);
    statisticsView->placeBesideCopy(outChoices);
    // The rotations as corvane-cli --rotate writes them.
    ui->recordRotationBox->addItem(translated("不换文件"), QString());
    ui->recordRotationBox->addItem(translated("每小时换文件"), QStringLiteral("1h"));
    ui->recordRotationBox->addItem(translated("每 100 MB 换文件"), QStringLiteral("100MB"));
    ui->recordRotationBox->addItem(translated("每 10 MB 换文件"), QStringLiteral("10MB"));
    ui->recordRotationBox->setToolTip(
        translated("记录在每段时间或每个大小之后接着写入新文件（名称加 -001、-002…）；打开其中任一文件即打开整个记录"));
}

const RunStatistics &ReadingsPage::statistics() const
{
    return session->statistics();
}

bool ReadingsPage::isRecording() const
{
    return session->isRecording();
}

void ReadingsPage::setUpPlot()
{
    plot = new ReadingsPlot(ui->plotHolder);
    plot->setMinimumSize(ui->plotHolder->minimumSize());
    plot->setFollowSpan(followSpan());
    // The histogram, when shown, goes beside the time plot, never beneath:
    // on a laptop's screen the height is what the page lacks.
    auto *holderLayout = new QHBoxLayout(ui->plotHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(plot);
    connect(plot, &ReadingsPlot::followingChanged, this, &ReadingsPage::showFollowing);
    connect(plot, &ReadingsPlot::zoomedSpanChanged, this, &ReadingsPage::showZoomedStatistics);
    // Made with the page: a legend whose plot is made while the page is
    // being shown keeps its entries hidden.
    plot->show();
}

void ReadingsPage::showHistogram(bool shown)
{
    if (shown && !histogram) {
        histogram = new ReadingsHistogram(&session->statistics(), ui->plotHolder);
        // The time plot keeps the larger share of the width and all its height.
        histogram->setMinimumSize(ReadingsHistogram::MinimumWidth, ui->plotHolder->minimumHeight());
        auto *holderLayout = static_cast<QBoxLayout *>(ui->plotHolder->layout());
        holderLayout->addWidget(histogram, 1);
        holderLayout->setStretchFactor(plot, 2);
    }
    if (!histogram)
        return;
    histogram->setVisible(shown);
    if (shown)
        histogram->draw();
}

void ReadingsPage::addReading(const Reading &reading)
{
    plot->addReading(reading);
    scheduleRefresh();
}

void ReadingsPage::clear()
{
    clearPlot();
    session->clearStatistics();
}

void ReadingsPage::clearPlot()
{
    plot->clear();
    setFollowing(true);
}

void ReadingsPage::setFollowing(bool follow)
{
    plot->setFollowing(follow);
    if (follow)
        refresh();
}

void ReadingsPage::showFollowing(bool following)
{
    ui->followButton->setText(following ? translated("暂停") : translated("跟随"));
}

double ReadingsPage::followSpan() const
{
    return FollowSpans[std::max(0, ui->followSpanBox->currentIndex())];
}

void ReadingsPage::scheduleRefresh()
{
    // A running timer is left alone. Restarting it would push the timeout back, and with readings
    // every 20 ms a 50 ms timer would never fire.
    if (!refreshTimer->isActive())
        refreshTimer->start();
}

void ReadingsPage::refresh()
{
    statisticsView->refresh();
    if (histogram && histogram->isVisible())
        histogram->draw();
    // A hidden page is drawn when it is shown again.
    if (!isVisible()) {
        plotStale = true;
        return;
    }
    plotStale = false;
    // Paused: what is shown stays as it is until followed again.
    if (!plot->isFollowing())
        return;
    plot->showLatest();
    showZoomedStatistics();
}

void ReadingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (plotStale)
        refresh();
}

void ReadingsPage::showZoomedStatistics()
{
    // The table keeps its height, and the plot its room.
    if (plot->isZoomed())
        statisticsView->setZoomedRows(plot->zoomedSummaries(), plot->zoomedCountedFrom());
    else
        statisticsView->setZoomedRows(std::nullopt);
    statisticsView->refresh();
}

QString ReadingsPage::statisticsText() const
{
    return statisticsView->statisticsText();
}

void ReadingsPage::askToExport()
{
    QString png = translated("PNG 图片 (*.png)"), svg = translated("SVG 图片 (*.svg)"), pdf = translated("PDF 文件 (*.pdf)");
    QString chosen = png;
    const QString fileName =
        QFileDialog::getSaveFileName(this, translated("导出曲线"), QStringLiteral("readings.png"),
                                     QStringList { png, svg, pdf }.join(QStringLiteral(";;")), &chosen);
    if (fileName.isEmpty())
        return;
    QString path = fileName;
    if (!PlotExport::knowsFormatOf(path))
        path += chosen == svg ? QStringLiteral(".svg") : chosen == pdf ? QStringLiteral(".pdf") : QStringLiteral(".png");
    exportPlot(path);
}

void ReadingsPage::askToOpenRecording()
{
    const QString fileName = QFileDialog::getOpenFileName(this, translated("打开记录"), QString(),
                                                          translated("CSV 文件 (*.csv)"));
    if (!fileName.isEmpty())
        openRecording(fileName);
}

bool ReadingsPage::openRecording(const QString &path)
{
    QString error;
    if (session->openRecording(path, &error))
        return true;
    showRefusal(error);
    return false;
}

void ReadingsPage::showRefusal(const QString &message)
{
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("无法载入记录。") + QLatin1Char('\n') + message);
}

bool ReadingsPage::exportPlot(const QString &path)
{
    QString error;
    const QSize size = exportSizeBox->currentData().toSize();
    if (PlotExport::save(plot, path, &error, size))
        return true;
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("无法导出曲线。") + QLatin1Char('\n') + error);
    return false;
}

void ReadingsPage::toggleRecording()
{
    if (session->isRecording()) {
        session->stopRecording();
        showRecordingState();
        return;
    }
    const QString proposed = CsvRecorder::proposedFileName(QDateTime::currentDateTime());
    const QString fileName = QFileDialog::getSaveFileName(this, translated("记录数据"), proposed,
                                                          translated("CSV 文件 (*.csv)"));
    if (!fileName.isEmpty())
        startRecording(fileName);
}

bool ReadingsPage::startRecording(const QString &path)
{
    QString error;
    CsvRecorder::Rotation rotation;
    const QString limit = ui->recordRotationBox->currentData().toString();
    QString why;
    if (!limit.isEmpty())
        CsvRecorder::Rotation::parse(limit, &rotation, &why); // the box's own entries parse
    const bool started = session->startRecording(path, &error, rotation);
    if (!started)
        showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                            translated("无法开始记录。") + QLatin1Char('\n') + error);
    showRecordingState();
    return started;
}

void ReadingsPage::recordingFailed(const QString &message)
{
    // Brings the button and label in line with the recorder before the box opens.
    showRecordingState();
    showPlainMessageBox(this, QMessageBox::Warning, translated("提示"),
                        translated("记录已停止。") + QLatin1Char('\n') + message);
}

void ReadingsPage::showRecordingState()
{
    const bool recording = session->isRecording();
    ui->recordButton->setText(recording ? translated("停止记录") : translated("记录…"));
    ui->recordRotationBox->setEnabled(!recording);
    ui->recordFileLabel->setFullText(recording ? translated("正在记录：%1").arg(session->recordingPath()) : QString());
}
