#include "startup.h"

#include "mainwindow.h"
#include "messagehandler.h"
#include "translation.h"

#include <QApplication>
#include <QTranslator>

int runCorvane(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown)
{
    // The handler goes in before the application object exists, so that Qt's
    // start-up diagnostics already reach the log.
    openDebugLog();
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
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
