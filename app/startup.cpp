#include "startup.h"

#include "mainwindow.h"
#include "messagehandler.h"
#include "translation.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

int runCorvane(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown)
{
    // The handler goes in before the application object exists, so that Qt's
    // start-up diagnostics already reach the log.
    openDebugLog();
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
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
        window.show();
        if (onShown)
            onShown(window);
        result = app.exec();
    }
    return result;
}
