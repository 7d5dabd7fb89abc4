// corvane-cli: the module's commands and its firmware upgrade from a script.
#include "cliapp.h"
#include "clioutput.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // A reader that goes away must not end a transfer half-way, nor may a
    // closed stream send the printed lines to the module.
    CliOutput::guardStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    return runCli(QCoreApplication::arguments());
}
