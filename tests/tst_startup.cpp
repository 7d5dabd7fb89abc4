// Start-up, the debug log and the choice of translation, run in child
// processes where the process itself is what is checked.
#include "mainwindow.h"
#include "messagehandler.h"
#include "startup.h"
#include "translation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Child: writes one message of each kind through the handler, then exits
// normally so that the log is closed by the exit handling.
int childLog(const char *mode)
{
    // The log is opened before the handler is installed, so the first message already has a file
    // to go to.
    openDebugLog();
    qInstallMessageHandler(messageHandler);
    const QMessageLogContext withContext("src/serial.cpp", 42, "void Port::open()", "default");
    const QMessageLogContext noContext;
    messageHandler(QtDebugMsg, withContext, QStringLiteral("debug text"));
    // The expected text in logLinesHaveTheExactFormat has no line for this message: the handler
    // leaves info messages out of the log.
    messageHandler(QtInfoMsg, withContext, QStringLiteral("info text"));
    messageHandler(QtWarningMsg, noContext, QStringLiteral("warning text"));
    messageHandler(QtCriticalMsg, withContext, QStringLiteral("温度 critical"));
    // This message takes Qt's own route to the installed handler, while the others call the
    // handler directly.
    QMessageLogger(nullptr, 0, nullptr).warning("through qWarning");
    // The handler ends the process on a fatal message, so the return below is reached only in the
    // other modes.
    if (std::strcmp(mode, "fatal") == 0)
        messageHandler(QtFatalMsg, withContext, QStringLiteral("fatal text"));
    return 0;
}

// Child: the real start-up; the window reports its title on standard output
// and is closed shortly after it is shown.
int childApp(int argc, char *argv[])
{
    return runCorvane(argc, argv, [](MainWindow &window) {
        std::printf("title=%s\n", window.windowTitle().toUtf8().constData());
        // Standard output is a pipe here and therefore buffered; the flush hands the title over
        // even if the process later ends badly.
        std::fflush(stdout);
        // The close is queued for the event loop and runs after this callback has returned. With
        // the window as context object, the timer is dropped if the window goes first.
        QTimer::singleShot(0, &window, &QWidget::close);
    });
}

// Child: the real start-up; the window reports whether its icon shows, at
// both sizes, exactly the pictures the package installs into the icon theme,
// and which sizes it holds.
int childIcon(int argc, char *argv[])
{
    return runCorvane(argc, argv, [](MainWindow &window) {
        for (int size : { 48, 128 }) {
            const QImage installed = QImage(QStringLiteral(SOURCE_DIR "/ui/icons/corvane-%1.png").arg(size))
                                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage shown = window.windowIcon().pixmap(QSize(size, size)).toImage()
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            std::printf("%d=%s\n", size, !installed.isNull() && shown == installed ? "same" : "different");
        }
        // Nothing larger: a 256 px picture is converted in Qt's pool threads
        // when the window is made.
        QStringList sizes;
        for (const QSize &size : window.windowIcon().availableSizes())
            sizes << QStringLiteral("%1").arg(size.width());
        std::printf("sizes=%s\n", qPrintable(sizes.join(QLatin1Char(' '))));
        std::fflush(stdout);
        QTimer::singleShot(0, &window, &QWidget::close);
    });
}

// Child: the real start-up; once the window is shown, says whether OpenSSL
// was loaded, whether the history's thread runs and whether its tab's page
// was made, and whether the plan tab's page was. None is needed before a TLS
// link is opened, the history is asked for or shown, or the plan tab shown.
int childLoaded(int argc, char *argv[])
{
    return runCorvane(argc, argv, [](MainWindow &window) {
        QTimer::singleShot(0, &window, [&window] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            const QByteArray mapped = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
            bool history = false;
            for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
                if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "history")
                    history = true;
            }
            const bool historyPage = window.findChild<QWidget *>(QStringLiteral("historyYield"));
            const bool planPage = window.findChild<QWidget *>(QStringLiteral("planStepsTable"));
            std::printf("maps=%s openssl=%s history=%s history page=%s plan page=%s\n",
                        mapped.contains("libc.so") ? "read" : "unread",
                        mapped.contains("libssl.so") ? "loaded" : "not loaded", history ? "running" : "not running",
                        historyPage ? "made" : "not made", planPage ? "made" : "not made");
            std::fflush(stdout);
            window.close();
        });
    });
}

// What is left of a child process after runChild. The defaults describe a failed run, and when
// finished is false the other fields say nothing reliable, so the tests check it first.
struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    // Stays empty when no log path was given or the file could not be opened.
    QByteArray log;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

enum class Display { Offscreen, None };

// Display::None: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, as on a
// machine without a display.
ChildRun runChild(const QString &workDir, const QStringList &args, const QString &logPath,
                  const QString &locale = QStringLiteral("C.UTF-8"), Display display = Display::Offscreen)
{
    QProcess proc;
    proc.setWorkingDirectory(workDir);
    // The child inherits the whole environment of the test; only the variables below are changed
    // or removed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display == Display::Offscreen) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
    }
    // LC_ALL overrides LANG and the single LC_ variables, so the locale of the machine running the
    // tests cannot show through.
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    // Runtime files would land in the test's own directory, where helpAndVersionNeedNoDisplay
    // would notice them.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), workDir);
    proc.setProcessEnvironment(env);
    // The child is this same test program; main() picks its role from the first argument.
    proc.start(QCoreApplication::applicationFilePath(), args);
    ChildRun run;
    // False both when the child cannot be started and when it still runs after 60 s; in the second
    // case it is killed below.
    run.finished = proc.waitForFinished(60000);
    if (!run.finished)
        proc.kill();
    run.exitCode = proc.exitCode();
    run.status = proc.exitStatus();
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    // The log is read only after the wait, when a child that ended has written all of it.
    QFile log(logPath);
    if (!logPath.isEmpty() && log.open(QIODevice::ReadOnly))
        run.log = log.readAll();
    return run;
}

} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void logLinesHaveTheExactFormat();
    void fatalWritesItsLineAndAborts();
    void startTruncatesLogAndClosesWithZero();
    void startsInEnglishWhateverTheLocale_data();
    void startsInEnglishWhateverTheLocale();
    void unwritableLogDoesNotStopStartUp();
    void fallbackTranslationFollowsLocale_data();
    void fallbackTranslationFollowsLocale();
    void englishWinsWhateverTheLocale();
    void missingEnglishFallsBackByLocale();
    void shownWindow_data();
    void shownWindow();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void noDisplaySaysWhyOnTheTerminal_data();
    void noDisplaySaysWhyOnTheTerminal();
};

void TstStartup::logLinesHaveTheExactFormat()
{
    QTemporaryDir dir;
    const ChildRun run = runChild(dir.path(), { "--child-log", "normal" }, dir.filePath("my.log"));
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The whole log is compared, so order, missing lines and extra lines all count. Text in
    // Chinese must come out as UTF-8 whatever encoding the handler uses inside.
    const QByteArray expected =
        "Debug: debug text (src/serial.cpp:42, void Port::open())\n"
        "Warning: warning text ((null):0, (null))\n"
        "Critical: " + QStringLiteral("温度 critical").toUtf8() + " (src/serial.cpp:42, void Port::open())\n"
        "Warning: through qWarning ((null):0, (null))\n";
    QCOMPARE(run.log, expected);
}

void TstStartup::fatalWritesItsLineAndAborts()
{
    QTemporaryDir dir;
    const ChildRun run = runChild(dir.path(), { "--child-log", "fatal" }, dir.filePath("my.log"));
    QVERIFY(run.finished);
    // An abort ends the process by a signal, which QProcess reports as CrashExit rather than as an
    // exit code.
    QCOMPARE(run.status, QProcess::CrashExit);
    // The messages sent before the fatal one are in the log too, so only its end is compared. The
    // line must have reached the file before the abort, since no exit handling follows.
    QVERIFY2(run.log.endsWith("Fatal: fatal text (src/serial.cpp:42, void Port::open())\n"), run.log);
}

void TstStartup::startTruncatesLogAndClosesWithZero()
{
    QTemporaryDir dir;
    // A log left by an earlier run, with a text that the new run would not write itself.
    QFile stale(dir.filePath("my.log"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("Warning: from an earlier run\n");
    stale.close();

    const ChildRun run = runChild(dir.path(), { "--child-app" }, dir.filePath("my.log"));
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.log.contains("earlier run"), run.log);
    // A normal start and close leaves no complaint from Qt in the log, apart
    // from the offscreen platform's note that it cannot size native windows.
    for (const QByteArray &line : run.log.split('\n')) {
        if (line.isEmpty() || line.contains("does not support propagateSizeHints"))
            continue;
        QFAIL(line.constData());
    }
}

void TstStartup::startsInEnglishWhateverTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("Norwegian") << QStringLiteral("nb_NO.UTF-8");
    QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8");
    QTest::newRow("Taiwan") << QStringLiteral("zh_TW.UTF-8");
    // A locale name the system does not know must not stop the start-up either.
    QTest::newRow("unknown") << QStringLiteral("xx_YY.bogus");
    QTest::newRow("POSIX") << QStringLiteral("POSIX");
}

void TstStartup::startsInEnglishWhateverTheLocale()
{
    QFETCH(QString, locale);
    QTemporaryDir dir;
    const ChildRun run = runChild(dir.path(), { "--child-app" }, dir.filePath("my.log"), locale);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The title is the English translation of the window's source text, so it shows which file was
    // loaded. The comparison covers all of standard output, so a stray line from the child fails
    // as well.
    QCOMPARE(run.out, QByteArray("title=Osprey-9\n"));
}

void TstStartup::unwritableLogDoesNotStopStartUp()
{
    // A directory in the way makes the log impossible to create, even for root.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("my.log"));
    // No log path is passed, as my.log is a directory here. The messages have to appear on
    // standard error instead.
    const ChildRun logRun = runChild(dir.path(), { "--child-log", "normal" }, QString());
    QVERIFY(logRun.finished);
    QCOMPARE(logRun.status, QProcess::NormalExit);
    QVERIFY2(logRun.err.contains("Warning: warning text ((null):0, (null))"), logRun.err);

    const ChildRun appRun = runChild(dir.path(), { "--child-app" }, QString());
    QVERIFY(appRun.finished);
    QCOMPARE(appRun.status, QProcess::NormalExit);
    QCOMPARE(appRun.exitCode, 0);
}

void TstStartup::fallbackTranslationFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("China") << QLocale(QLocale::Chinese, QLocale::China) << QString(Translation::ChineseChina);
    // The language decides, not the country: Chinese in Singapore and in Taiwan also gets the file
    // for China.
    QTest::newRow("Chinese in Singapore") << QLocale(QLocale::Chinese, QLocale::Singapore) << QString(Translation::ChineseChina);
    QTest::newRow("Taiwan") << QLocale(QLocale::Chinese, QLocale::Taiwan) << QString(Translation::ChineseChina);
    QTest::newRow("Norway") << QLocale(QLocale::NorwegianBokmal, QLocale::Norway) << QString(Translation::Norwegian);
    // An empty name means that there is no fallback file, and the source texts stay.
    QTest::newRow("English US") << QLocale(QLocale::English, QLocale::UnitedStates) << QString();
    QTest::newRow("C") << QLocale::c() << QString();
}

void TstStartup::fallbackTranslationFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(Translation::fallbackFor(locale), expected);
}

void TstStartup::englishWinsWhateverTheLocale()
{
    QTranslator translator;
    // Without a third argument load() takes the English file, and the Norwegian locale has no say.
    QVERIFY(Translation::load(translator, QLocale(QLocale::NorwegianBokmal, QLocale::Norway)));
    QCOMPARE(translator.translate("MainWindow", "Vantor调试"), QStringLiteral("Osprey-9"));
}

void TstStartup::missingEnglishFallsBackByLocale()
{
    // No such resource exists, so load() has to turn to the fallback for the locale.
    const QString missing = QStringLiteral(":/i18n/nothing-here.qm");
    QTranslator zh;
    QVERIFY(Translation::load(zh, QLocale(QLocale::Chinese, QLocale::China), missing));
    // This entry is the only one in the file for China, so it proves which file was taken.
    QCOMPARE(zh.translate("MainWindow", "ms"), QStringLiteral("毫秒"));
    QTranslator other;
    // English has no fallback, so load() reports failure and the translator stays empty.
    QVERIFY(!Translation::load(other, QLocale(QLocale::English, QLocale::UnitedStates), missing));
    QVERIFY(other.isEmpty());
}

// What a child reports of its window once it is shown.
void TstStartup::shownWindow_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("the installed icon") << "--child-icon" << QByteArray("48=same\n128=same\nsizes=48 128\n");
    QTest::newRow("TLS and history wait until needed")
        << "--child-loaded" << QByteArray("maps=read openssl=not loaded history=not running history page=not made plan page=not made\n");
}

void TstStartup::shownWindow()
{
    QFETCH(QString, child);
    QFETCH(QByteArray, report);
    QTemporaryDir dir;
    const ChildRun run = runChild(dir.path(), { child }, QString());
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, report);
}

// The real start-up with the given arguments, in dir, on a machine without
// a display.
ChildRun runWithoutDisplay(const QString &dir, const QStringList &args)
{
    // main() removes "--child-args" again before the start-up sees the rest. No log path is given,
    // so the log field stays empty and the tests open my.log themselves.
    return runChild(dir, QStringList { "--child-args" } + args, QString(), QStringLiteral("C.UTF-8"), Display::None);
}

void TstStartup::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown"); // a pattern for the whole of standard output
    // A dot does not match a line feed, so each (.*\n) takes one whole line. The pattern wants the
    // usage line first and the line for --port anywhere after it, and \S* lets a path stand before
    // the program name.
    const QString help = QStringLiteral("^Usage: \\S*tst_startup \\[options\\]\n(.*\n)*  --port <path> .*\n(.*\n)*$");
    // At least two numbers joined by a dot are needed: "1.0" fits and "1" does not.
    const QString version = QStringLiteral("^tst_startup \\d+(\\.\\d+)+\n$");
    QTest::newRow("--help") << QStringList { "--help" } << help;
    QTest::newRow("-h") << QStringList { "-h" } << help;
    QTest::newRow("--help-all") << QStringList { "--help-all" } << help;
    QTest::newRow("--version") << QStringList { "--version" } << version;
    // The option before -v takes a value, so the parser must not mistake that value for something
    // else.
    QTest::newRow("--port, then -v") << QStringList { "--port", "/dev/ttyUSB0", "-v" } << version;
}

// Answered on a machine without a display, and no file is touched: a log
// of an earlier run stays as it was, and nothing new appears.
void TstStartup::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QFile earlier(dir.filePath("my.log"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("Warning: from an earlier run\n");
    earlier.close();

    const ChildRun run = runWithoutDisplay(dir.path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(QRegularExpression(shown).match(QString::fromLocal8Bit(run.out)).hasMatch(), run.out);
    QCOMPARE(run.err, QByteArray());
    // Hidden entries are listed too, so a dot file left behind would also fail the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "my.log" });
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("Warning: from an earlier run\n"));
}

void TstStartup::noDisplaySaysWhyOnTheTerminal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no options") << QStringList();
    // tools/display.sh probes for a display this way: a refusal comes only
    // once the application object, and so the display, is there.
    QTest::newRow("an option that is refused") << QStringList { "--probe-for-a-display" };
}

// The window cannot start without a display; why is said on standard error,
// not only in the log.
void TstStartup::noDisplaySaysWhyOnTheTerminal()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const ChildRun run = runWithoutDisplay(dir.path(), args);
    QVERIFY(run.finished);
    // Qt ends the process with a fatal message when no platform plugin can start, and the
    // handler's abort counts as a crash.
    QCOMPARE(run.status, QProcess::CrashExit);
    // The "Fatal: " in front shows that the text came through the program's own message handler,
    // which was thus installed before the application object was built.
    QVERIFY2(run.err.contains("Fatal: This application failed to start"), run.err);
    QFile log(dir.filePath("my.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(log.readAll().contains("Fatal: This application failed to start"), "the log has it too");
}

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--child-log") == 0)
        return childLog(argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0)
        return childApp(1, argv);
    if (argc > 1 && std::strcmp(argv[1], "--child-icon") == 0)
        return childIcon(1, argv);
    if (argc > 1 && std::strcmp(argv[1], "--child-loaded") == 0)
        return childLoaded(1, argv);
    if (argc > 1 && std::strcmp(argv[1], "--child-args") == 0) {
        // The child sees its own arguments as the window would: program first.
        std::vector<char *> args { argv[0] };
        for (int i = 2; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        return childApp(int(args.size()) - 1, args.data());
    }
    QApplication app(argc, argv);
    TstStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
