#include "startup.h"

#include "mainwindow.h"
#include "messagehandler.h"
#include "startoptions.h"
#include "translation.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <cstdio>

int runCorvane(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown)
{
    // The handler goes in before the application object exists, so that Qt's
    // start-up diagnostics already reach the log.
    openDebugLog();
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    const CommandLine commandLine = parseCommandLine(app.arguments());
    if (!commandLine.run) {
        std::fputs(commandLine.out.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.err.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }

    // The same pictures the package installs into the icon theme; every
    // window, and the dialogs, inherit them.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/corvane-48.png"), QSize(48, 48));
    icon.addFile(QStringLiteral(":/icons/corvane-256.png"), QSize(256, 256));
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
        window.show();
        if (onShown)
            onShown(window);
        result = app.exec();
    }
    return result;
}
