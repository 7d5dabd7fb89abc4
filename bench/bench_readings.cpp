// The readings page. Three parts, every case in a child process of its own so
// that the memory figures do not mix:
// - Memory: resident size after 10^4 and after 10^6 readings fed at full speed
//   (answers of 5 Hz three-target ranging, a 0x55 and an AA answer a shot)
//   through ReadingSource into a shown page. The rings hold the last 50,000
//   points of each curve in 8 bytes each, so the second figure should stay
//   near the first.
// - Cost per reading: feeding readings 10^3..2*10^3 and 10^5..10^5+10^3, each
//   batch with the page redrawn after every 20 readings (the refresh timer's
//   rate for a stream of 400 answers a second), median of 5 runs.
// - Live at 5 Hz: the real window on a pseudo-terminal whose far end sends a
//   shot's two answers every 200 ms (three targets and the temperature) for
//   10 s. CPU time of the window's (GUI) thread as % of one core, and the delay
//   from writing a shot to the receive view showing it, with the module page
//   shown (reference), the readings page shown, the readings page shown
//   while recording CSV, and with the histogram shown too. The redraw cost is
//   the page's GUI thread time beyond the reference (target below 2 % of one
//   core, with the histogram as without it).
// - Replay: a CSV recording of 10^4 and of 10^6 rows (5 Hz three-target
//   ranging) loaded into a shown page with span all, from the open to the
//   whole run drawn (checked from the first reading to the last): time, and
//   resident size after it.
// - After 8 h: the live case again once the page holds 8 h of 5 Hz readings
//   (full rings, the decimated history of the whole run), with the 60 s span
//   and with span all (target below 2 % of one core beyond the reference).
#include "benchsupport.h"
#include "mainwindow.h"
#include "protocol/frames.h"
#include "readings/csvrecorder.h"
#include "readings/readingsource.h"
#include "session/modulesession.h"
#include "ui/readingspage.h"

#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int EarlyFrom = 1000;
constexpr int LateFrom = 100000;
constexpr int Batch = 1000;
constexpr int RedrawEvery = 20;
constexpr int CostRuns = 5;
constexpr int LiveSeconds = 10;
constexpr int ShotMs = 200;

double threadCpuS()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A shown page on a session whose readings are fed reading i of a 5 Hz three-target run: even ones are
// the shot's 0x55 answer, odd ones its AA answer; echoes jitter by a few metres.
struct Feeder
{
    ModuleSession session;
    ReadingsPage page { &session };
    ReadingSource &source = *session.readings();
    QDateTime start = QDateTime::currentDateTimeUtc();
    // The readings' own clock follows the shots (five a second), as on the
    // line; fed at full speed on the real clock, 10^5 readings would all
    // fall inside one follow span and every redraw would draw them all.
    qint64 shotClockMs = 0;

    Feeder()
    {
        page.resize(1100, 560);
        page.show();
        QCoreApplication::processEvents();
        source.setMonotonicClock([this] { return shotClockMs; });
        source.restart();
    }
    static QByteArray frame(int i)
    {
        const int shot = i / 2;
        const int jitter = int((quint32(shot) * 2654435761u) >> 29) - 4; // -4..3
        if (i % 2 == 0)
            return Frames::answer55(0x85, quint16(300 + jitter), quint8(25 + shot % 7));
        return Frames::answerAA(quint16(300 + jitter), quint16(1250 - jitter), quint16(2000 + jitter));
    }
    void feed(int i, AnswerDecoder &decoder)
    {
        shotClockMs = qint64(i / 2) * ShotMs;
        const QDateTime now = start.addMSecs(shotClockMs);
        source.feed(decoder, frame(i), now);
    }
};

int runMemory(int readings)
{
    Feeder feeder;
    ReadingsPage &page = feeder.page;
    AnswerDecoder decoder;
    for (int i = 0; i < readings; ++i) {
        feeder.feed(i, decoder);
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    page.refresh();
    QCoreApplication::processEvents();
    std::printf("1 %ld\n", rssKiB());
    return 0;
}

int runCost()
{
    std::vector<double> early, late;
    for (int run = 0; run < CostRuns; ++run) {
        Feeder feeder;
        ReadingsPage &page = feeder.page;
        AnswerDecoder decoder;
        auto batch = [&](int from) {
            // Equal footing: both batches start from a page drawn a few times.
            for (int i = 0; i < 3; ++i)
                page.refresh();
            QCoreApplication::processEvents();
            const auto t0 = Clock::now();
            for (int i = from; i < from + Batch; ++i) {
                feeder.feed(i, decoder);
                if ((i + 1) % RedrawEvery == 0)
                    page.refresh();
            }
            QCoreApplication::processEvents();
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        for (int i = 0; i < EarlyFrom; ++i)
            feeder.feed(i, decoder);
        early.push_back(batch(EarlyFrom));
        for (int i = EarlyFrom + Batch; i < LateFrom; ++i) {
            feeder.feed(i, decoder);
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
        }
        late.push_back(batch(LateFrom));
    }
    std::sort(early.begin(), early.end());
    std::sort(late.begin(), late.end());
    std::printf("1 %f %f\n", early[CostRuns / 2], late[CostRuns / 2]);
    return 0;
}

// The window on a pseudo-terminal; a writer thread plays the module.
int runLive(const QString &variant)
{
    RawPty pty;
    if (!pty.isValid())
        return 1;
    const int farFd = pty.far;
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    window.findChild<QCheckBox *>(QStringLiteral("checkBox_hex"))->setChecked(true);
    window.findChild<QCheckBox *>(QStringLiteral("timeZoneCheckBox"))->setChecked(true);
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("portNameBox"));
    ports->addItem(pty.device);
    ports->setCurrentText(pty.device);
    window.findChild<QAbstractButton *>(QStringLiteral("openButton"))->click();
    auto *page = window.findChild<ReadingsPage *>(QStringLiteral("ReadingsPage"));
    if (variant != QLatin1String("module"))
        window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentWidget(page);
    if (variant == QLatin1String("histogram"))
        window.findChild<QAbstractButton *>(QStringLiteral("histogramButton"))->click();
    if (variant.startsWith(QLatin1String("8h"))) {
        // 8 h of 5 Hz three-target ranging before the live stream (its times
        // before the port's, which counts from 0): the rings are full and the
        // history holds the whole run.
        auto *session = window.findChild<ModuleSession *>();
        constexpr int Shots = 8 * 3600 * 5;
        const QDateTime start = QDateTime::currentDateTime();
        Reading first, second;
        first.kind = Reading::Kind::Ranging;
        first.status = 0x85;
        second.kind = Reading::Kind::Ranging3;
        second.sameShot = true;
        for (int shot = 0; shot < Shots; ++shot) {
            const double t = 0.2 * (shot - Shots);
            const int jitter = int((quint32(shot) * 2654435761u) >> 29) - 4;
            first.time = second.time = start;
            first.elapsedS = second.elapsedS = t;
            first.distanceM[0] = second.distanceM[0] = 300 + jitter;
            first.temperatureC = 25 + shot % 7;
            second.distanceM[1] = 1250 - jitter;
            second.distanceM[2] = 2000 + jitter;
            emit session->readingMade(first);
            emit session->readingMade(second);
            if (shot % 1000 == 0)
                QCoreApplication::processEvents();
        }
        if (variant == QLatin1String("8h-all"))
            window.findChild<QComboBox *>(QStringLiteral("followSpanBox"))->setCurrentIndex(3);
        page->refresh();
    }
    if (variant == QLatin1String("record")) {
        // Start the session's recorder as the record button would.
        if (!page->startRecording(dir.filePath(QStringLiteral("bench.csv"))))
            return 1;
    }
    auto *view = window.findChild<QTextEdit *>(QStringLiteral("recvtextEdit"));
    std::mutex lock;
    std::vector<Clock::time_point> writes, changes;
    QObject::connect(view, &QTextEdit::textChanged, [&] {
        std::lock_guard<std::mutex> guard(lock);
        changes.push_back(Clock::now());
    });
    QCoreApplication::processEvents();

    const int shots = LiveSeconds * 1000 / ShotMs;
    QEventLoop loop;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto next = Clock::now();
        for (int shot = 0; shot < shots; ++shot) {
            std::this_thread::sleep_until(next);
            const QByteArray bytes = Feeder::frame(2 * shot) + Feeder::frame(2 * shot + 1);
            {
                std::lock_guard<std::mutex> guard(lock);
                writes.push_back(Clock::now());
            }
            if (::write(farFd, bytes.constData(), size_t(bytes.size())) != bytes.size())
                break;
            next += std::chrono::milliseconds(ShotMs);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    const double cpu0 = threadCpuS();
    const auto wall0 = Clock::now();
    loop.exec();
    const double cpu = threadCpuS() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    writer.join();

    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t k = 0; k < writes.size(); ++k) {
            const auto after = std::lower_bound(changes.begin(), changes.end(), writes[k]);
            if (after != changes.end() && (k + 1 == writes.size() || *after < writes[k + 1]))
                delays.push_back(std::chrono::duration<double, std::milli>(*after - writes[k]).count());
        }
    }
    std::sort(delays.begin(), delays.end());
    const bool ok = delays.size() + 2 >= size_t(shots) && page->statistics().answers() == 2 * shots;
    const double median = delays.empty() ? 0 : delays[delays.size() / 2];
    const double p99 = delays.empty() ? 0 : delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    std::printf("%d %f %f %f\n", ok ? 1 : 0, 100.0 * cpu / wall, median, p99);
    return 0;
}

int runReplay(int rows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("replay.csv"));
    {
        // Readings made as live ones are, written as the recorder writes them.
        ReadingSource source;
        source.restart();
        source.commandSent(Frames::commandFrame(0x04, 1, 0));
        AnswerDecoder decoder;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(CsvRecorder::header());
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < rows; ++i) {
            for (Reading r : source.feed(decoder, Feeder::frame(i), start)) {
                r.elapsedS = 0.2 * (i / 2);
                file.write(CsvRecorder::line(r));
            }
        }
    }
    Feeder feeder;
    // Shown whole: the span from the first reading to the last.
    feeder.page.findChild<QComboBox *>(QStringLiteral("followSpanBox"))->setCurrentIndex(3);
    QEventLoop loop;
    QObject::connect(&feeder.session, &ModuleSession::replayFinished, &loop, &QEventLoop::quit);
    QObject::connect(&feeder.session, &ModuleSession::replayRefused, &loop, &QEventLoop::quit);
    const auto t0 = Clock::now();
    if (!feeder.page.openRecording(path))
        return 1;
    loop.exec();
    if (feeder.session.statistics().answers() != rows)
        return 1;
    feeder.page.refresh();
    QCoreApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const QwtScaleDiv &time = feeder.page.findChild<QwtPlot *>(QStringLiteral("readingsPlot"))->axisScaleDiv(QwtPlot::xBottom);
    const double last = 0.2 * ((rows - 1) / 2);
    if (time.lowerBound() > 0 || time.upperBound() < last) {
        std::fprintf(stderr, "replay shows %g..%g s of 0..%g s\n", time.lowerBound(), time.upperBound(), last);
        return 1;
    }
    std::printf("1 %f %ld\n", ms, rssKiB());
    return 0;
}

QList<double> runChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000)) {
        child.kill();
        child.waitForFinished();
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || fields.value(0) != "1") {
        std::fprintf(stderr, "%s failed:\n%s", qPrintable(arguments.join(' ')),
                     child.readAllStandardError().constData());
        return {};
    }
    QList<double> values;
    for (int i = 1; i < fields.size(); ++i)
        values << fields.at(i).toDouble();
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args.at(1) == QLatin1String("--memory"))
        return runMemory(args.at(2).toInt());
    if (args.size() > 1 && args.at(1) == QLatin1String("--cost"))
        return runCost();
    if (args.size() > 2 && args.at(1) == QLatin1String("--live"))
        return runLive(args.at(2));
    if (args.size() > 2 && args.at(1) == QLatin1String("--replay"))
        return runReplay(args.at(2).toInt());

    bool failed = false;
    std::printf("Readings page: memory and cost per reading at full speed, and the window live at 5 Hz.\n\n");

    const QList<double> small = runChild({ "--memory", "10000" });
    const QList<double> large = runChild({ "--memory", "1000000" });
    if (small.isEmpty() || large.isEmpty()) {
        failed = true;
    } else {
        const double ratio = large[0] / small[0];
        std::printf("Memory (RSS)   10^4 readings: %7.1f MiB   10^6 readings: %7.1f MiB   ratio %.3f (limit 1.1)\n",
                    small[0] / 1024, large[0] / 1024, ratio);
        failed |= ratio > 1.1;
    }

    const QList<double> replaySmall = runChild({ "--replay", "10000" });
    const QList<double> replayLarge = runChild({ "--replay", "1000000" });
    if (replaySmall.size() < 2 || replayLarge.size() < 2) {
        failed = true;
    } else {
        const double ratio = replayLarge[1] / replaySmall[1];
        std::printf("Replay of a CSV recording, shown whole (span all)   10^4 rows: %8.0f ms %7.1f MiB   "
                    "10^6 rows: %8.0f ms (target 3000) %7.1f MiB   memory ratio %.3f (limit 1.1)\n",
                    replaySmall[0], replaySmall[1] / 1024, replayLarge[0], replayLarge[1] / 1024, ratio);
        failed |= ratio > 1.1;
    }

    const QList<double> cost = runChild({ "--cost" });
    if (cost.size() < 2) {
        failed = true;
    } else {
        const double ratio = cost[1] / cost[0];
        std::printf("Cost of %d readings (redrawn every %d), median of %d runs:\n"
                    "  readings 10^3..2*10^3: %7.2f ms   10^5..10^5+10^3: %7.2f ms   ratio %.3f (limit 1.5)\n",
                    Batch, RedrawEvery, CostRuns, cost[0], cost[1], ratio);
        failed |= ratio > 1.5;
    }

    std::printf("\nLive, 5 Hz three-target ranging with temperature for %d s (%d answers):\n", LiveSeconds,
                2 * LiveSeconds * 1000 / ShotMs);
    std::printf("  %-34s %10s %7s | %13s %7s | %13s %7s\n", "", "GUI thread", "ratio", "view delay med",
                "ratio", "view delay p99", "ratio");
    const struct {
        const char *variant;
        const char *title;
    } live[] = { { "module", "module page shown (reference)" },
                 { "readings", "readings page shown" },
                 { "record", "readings page shown, recording CSV" },
                 { "histogram", "readings page and histogram shown" },
                 { "8h", "after 8 h of readings, span 60 s" },
                 { "8h-all", "after 8 h of readings, span all" } };
    QList<double> reference;
    QList<double> redraw; // readings page, then with the histogram
    QList<double> afterHours; // after 8 h, span 60 s and span all
    for (const auto &c : live) {
        const QList<double> r = runChild({ "--live", c.variant });
        if (r.size() < 3) {
            failed = true;
            continue;
        }
        if (reference.isEmpty())
            reference = r;
        std::printf("  %-34s %8.2f %% %7.2f | %10.2f ms %7.2f | %10.2f ms %7.2f\n", c.title, r[0],
                    r[0] / reference[0], r[1], r[1] / reference[1], r[2], r[2] / reference[2]);
        if (!qstrcmp(c.variant, "readings") || !qstrcmp(c.variant, "histogram"))
            redraw << r[0] - reference[0];
        if (QByteArray(c.variant).startsWith("8h"))
            afterHours << r[0] - reference[0];
    }
    if (afterHours.size() == 2) {
        std::printf("Redraw cost at 5 Hz after 8 h of readings (decimated history): span 60 s %.2f %% of one core, "
                    "span all %.2f %% (target 2 %%)\n", afterHours[0], afterHours[1]);
        failed |= afterHours[1] > 2.0;
    }
    if (redraw.size() == 2) {
        std::printf("Redraw cost at 5 Hz (GUI thread beyond the module page): readings page %.2f %% of one core, "
                    "with the histogram %.2f %% (target 2 %%)\n", redraw[0], redraw[1]);
        failed |= redraw[1] > 2.0;
    }
    return failed ? 1 : 0;
}
