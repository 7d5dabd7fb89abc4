// Drives the real window through a short session against vantor-sim and saves
// a picture of it: used by tools/screenshot.
//   screenshot-driver [--readings] OUTPUT.png [corvane options...]   (e.g. --port LINK)
//   screenshot-driver --readings-states FOLDER [--chinese] [corvane options...]
//   screenshot-driver --plan PLAN.yaml OUTPUT.png [corvane options...]
// With --readings the picture shows the readings page after some seconds of
// 5 Hz ranging instead of the module page after a few single commands.
// --readings-states saves the readings page live, paused, zoomed (with the
// zoomed span's rows) and with the histogram into FOLDER; --chinese leaves
// the English translation out, so the window shows its Chinese texts.
// --plan runs PLAN.yaml on the test plan page for the serial number 4711
// (records into the working directory) and saves the window once the
// verdict is shown.
// The window starts exactly as corvane would with the options; the driver only
// clicks its buttons and types into its fields, as an operator would.
#include "mainwindow.h"
#include "startoptions.h"
#include "startup.h"
#include "widgetchild.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_div.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QPixmap>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

void click(MainWindow &window, const char *name)
{
    child<QAbstractButton>(&window, name)->click();
}

constexpr int StepMs = 800;
constexpr int RangingMs = 20000;

using Steps = std::vector<std::pair<int, std::function<void()>>>; // (delay after the previous, step)

void save(MainWindow &window, const QString &output, int *status)
{
    *status = window.grab().save(output) ? 0 : 1;
    if (*status != 0)
        std::fprintf(stderr, "cannot write %s\n", output.toLocal8Bit().constData());
    window.close();
}

void openPort(MainWindow &window)
{
    child<QCheckBox>(&window, "checkBox_hex")->setChecked(true);
    child<QCheckBox>(&window, "timeZoneCheckBox")->setChecked(true);
    click(window, "openButton");
}

Steps moduleSession(MainWindow *w, const QString &output, int *status)
{
    return {
        { StepMs, [w] { openPort(*w); } },
        { StepMs, [w] { click(*w, "Btn_Button_3"); } }, // single ranging, first target
        { StepMs, [w] { click(*w, "Btn_Button_9"); } }, // shot count
        { StepMs,
          [w] {
              child<QSpinBox>(w, "Edit_Cd_Spbx")->setValue(3);
              click(*w, "Param_Set_Btn"); // code read
          } },
        { StepMs,
          [w] {
              child<QTextEdit>(w, "sendtextEdit")->setPlainText(QStringLiteral("55 01 00 00 54"));
              click(*w, "sendButton"); // self-check typed by hand
          } },
        { StepMs, [w, output, status] { save(*w, output, status); } },
    };
}

Steps readingsSession(MainWindow *w, const QString &output, int *status)
{
    return {
        { StepMs, [w] { openPort(*w); } },
        { StepMs,
          [w] {
              auto *tabs = child<QTabWidget>(w, "tabWidget");
              tabs->setCurrentWidget(child<QWidget>(w, "ReadingsPage"));
              click(*w, "Btn_Button_5"); // continuous 5 Hz, first target
          } },
        { RangingMs, [w, output, status] { save(*w, output, status); } },
    };
}

bool grabInto(MainWindow &window, const QString &path)
{
    const bool saved = window.grab().save(path);
    if (!saved)
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return saved;
}

Steps readingsStates(MainWindow *w, const QString &folder, int *status)
{
    const auto shot = [w, folder, status](const char *name) {
        return [w, folder, status, name] {
            if (!grabInto(*w, QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"))))
                *status = 1;
        };
    };
    return {
        { StepMs, [w] { openPort(*w); } },
        { StepMs,
          [w, status] {
              *status = 0;
              child<QTabWidget>(w, "tabWidget")->setCurrentWidget(child<QWidget>(w, "ReadingsPage"));
              click(*w, "Btn_Button_5"); // continuous 5 Hz, first target
          } },
        { RangingMs, shot("live") },
        { 100, [w] { click(*w, "followButton"); } },
        { 3000, shot("paused") }, // the table has counted on
        { 100,
          [w] {
              // A rubber band over six seconds of the ranging, as the mouse would draw it.
              auto *plot = child<QwtPlot>(w, "readingsPlot");
              const QwtScaleDiv metres = plot->axisScaleDiv(QwtPlot::yLeft);
              auto *zoomer = plot->canvas()->findChild<QwtPlotZoomer *>();
              zoomer->zoom(QRectF(QPointF(8, metres.lowerBound()), QPointF(14, metres.upperBound())));
          } },
        { 500, shot("zoomed") },
        { 100,
          [w] {
              click(*w, "followButton");
              click(*w, "histogramButton");
          } },
        { 1500,
          [w] {
              // Distance 1's spread at its own scale: the far echoes hidden
              // by their histogram legend entries, as a click would.
              auto *histogram = child<QwtPlot>(w, "histogramPlot");
              auto *legend = qobject_cast<QwtLegend *>(histogram->legend());
              const QwtPlotItemList bars = histogram->itemList(QwtPlotItem::Rtti_PlotHistogram);
              for (int i = 1; i < bars.size(); ++i) {
                  QWidget *label = legend->legendWidget(histogram->itemToInfo(bars.at(i)));
                  const QPoint middle = label->rect().center();
                  QMouseEvent press(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                  QMouseEvent release(QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                  QApplication::sendEvent(label, &press);
                  QApplication::sendEvent(label, &release);
              }
          } },
        { 1500, shot("histogram") },
        { 100, [w] { w->close(); } },
    };
}

// Saves the window once the plan page's verdict is shown (never while it
// still says running).
void saveWhenJudged(MainWindow *w, const QString &output, int *status)
{
    const QString running = child<QLabel>(w, "planBanner")->text();
    auto *poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [w, output, status, running, poll] {
        if (child<QLabel>(w, "planBanner")->text() == running)
            return;
        poll->stop();
        // The last row has been drawn before the picture is taken.
        QTimer::singleShot(StepMs, w, [w, output, status] { save(*w, output, status); });
    });
    poll->start(200);
}

Steps planSession(MainWindow *w, const QString &plan, const QString &output, int *status)
{
    return {
        { StepMs, [w] { openPort(*w); } },
        { StepMs,
          [w, plan, output, status] {
              auto *tabs = child<QTabWidget>(w, "tabWidget");
              tabs->setCurrentIndex(tabs->count() - 1);
              child<QLineEdit>(w, "planPathEdit")->setText(plan);
              child<QLineEdit>(w, "recordsFolderEdit")->setText(QDir::currentPath());
              auto *serial = child<QLineEdit>(w, "serialEdit");
              serial->setText(QStringLiteral("4711"));
              emit serial->returnPressed();
              saveWhenJudged(w, output, status);
          } },
    };
}

// The window as corvane makes it, without the English translation.
int runInChinese(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown)
{
    QApplication app(argc, argv);
    const CommandLine line = parseCommandLine(app.arguments());
    MainWindow window;
    if (!applyStartOptions(window, line.options).isEmpty())
        return 2;
    window.show();
    onShown(window);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [corvane options...]\n", argv[0]);
        return 2;
    }
    const bool states = QByteArray(argv[1]) == "--readings-states";
    const bool readings = states || QByteArray(argv[1]) == "--readings";
    const bool chinese = states && argc > 3 && QByteArray(argv[3]) == "--chinese";
    const bool planRun = QByteArray(argv[1]) == "--plan";
    const int outputIndex = planRun ? 3 : readings ? 2 : 1;
    if (argc <= outputIndex) {
        std::fprintf(stderr, "usage: %s [--readings] OUTPUT.png [corvane options...]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[outputIndex]);
    std::vector<char *> args{ argv[0] };
    for (int i = outputIndex + (chinese ? 2 : 1); i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    int status = 1;
    int argsCount = int(args.size()) - 1;
    const auto schedule = [&](MainWindow &window) {
        // Each step runs after the previous one's answers had time to come.
        const Steps steps = planRun    ? planSession(&window, QString::fromLocal8Bit(argv[2]), output, &status)
                            : states   ? readingsStates(&window, output, &status)
                            : readings ? readingsSession(&window, output, &status)
                                       : moduleSession(&window, output, &status);
        int at = 0;
        for (const auto &step : steps) {
            at += step.first;
            QTimer::singleShot(at, &window, step.second);
        }
    };
    const int result = chinese ? runInChinese(argsCount, args.data(), schedule)
                               : runCorvane(argsCount, args.data(), schedule);
    return result != 0 ? result : status;
}
