#include "startup.h"

#include "mainwindow.h"
#include "messagehandler.h"
#include "startoptions.h"
#include "translation.h"
#include "session/interruptwatcher.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <cstring>

namespace {

// Whether the command line names --help, --help-all or --version (or their
// short forms) anywhere.
bool mentionsHelpOrVersion(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : { "-h", "-?", "--help", "--help-all", "-v", "--version" }) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

int endWith(const CommandLine &commandLine)
{
    std::fputs(commandLine.out.toLocal8Bit().constData(), stdout);
    std::fputs(commandLine.err.toLocal8Bit().constData(), stderr);
    return commandLine.exitCode;
}

} // namespace

int runCorvane(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    // Help and version are answered with a core application object only, so
    // without a display, and before the log is opened. Anything else on such
    // a command line (a refusal, or Qt's own options such as -platform, which
    // only the window's application object takes out) is left to the normal
    // start below.
    if (mentionsHelpOrVersion(argc, argv)) {
        CommandLine early;
        {
            QCoreApplication core(argc, argv);
            early = parseCommandLine(QCoreApplication::arguments());
        }
        if (!early.run && early.exitCode == 0)
            return endWith(early);
    }

    // The handler goes in before the application object exists, so that Qt's
    // start-up diagnostics already reach the log.
    openDebugLog();
    qInstallMessageHandler(messageHandler);

    // Nothing here draws with OpenGL (the plot is raster too): without the
    // X platform's GL integration the GL driver stack (tens of MiB) is never
    // loaded. Whoever sets the variable keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    const CommandLine commandLine = parseCommandLine(app.arguments());
    if (!commandLine.run)
        return endWith(commandLine);

    // The same pictures the package installs into the icon theme; every
    // window, and the dialogs, inherit them. The window hands the X server
    // its 48 and 128 px ones: a 256 px picture is converted in four of Qt's
    // pool threads when the window is made (each keeping its own heap), the
    // larger theme sizes are found by the desktop from corvane.desktop.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/corvane-48.png"), QSize(48, 48));
    icon.addFile(QStringLiteral(":/icons/corvane-128.png"), QSize(128, 128));
    app.setWindowIcon(icon);
    // Lets the desktop match the window to the installed corvane.desktop.
    app.setDesktopFileName(QStringLiteral("corvane"));

    QTranslator translator;
    if (Translation::load(translator))
        app.installTranslator(&translator);

    int result;
    {
        MainWindow window;
        const QString refused = applyStartOptions(window, commandLine.options);
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                         refused.toLocal8Bit().constData());
            return 2;
        }
        InterruptWatcher interrupts;
        QObject::connect(&interrupts, &InterruptWatcher::interrupted, &window, &MainWindow::endForSignal);
        window.show();
        if (onShown)
            onShown(window);
        result = app.exec();
    }
    return result;
}
