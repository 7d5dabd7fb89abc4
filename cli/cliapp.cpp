#include "cliapp.h"

#include "cliarguments.h"
#include "cliexit.h"
#include "clioutput.h"
#include "commandrun.h"
#include "session/interruptwatcher.h"
#include "portwait.h"
#include "testrun.h"
#include "upgraderun.h"

#include "net/portname.h"
#include "net/tlssettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTranslator>

namespace {

// Runs a command object until it reports its exit code.
template <typename Run>
int runUntilFinished(Run &run, InterruptWatcher &interrupts)
{
    QEventLoop loop;
    QObject::connect(&run, &Run::finished, &loop, &QEventLoop::exit);
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &run, &Run::interrupt);
    run.start();
    if (run.isFinished())
        return run.exitCode();
    return loop.exec();
}

} // namespace

int runCli(const QStringList &arguments, FILE *out, FILE *err)
{
    // Messages shared with the window (the typed-hex checks) in English, from
    // the window's embedded English translation.
    QTranslator english;
    if (english.load(QStringLiteral(":/i18n/language/i18n/Corvane_yin_en.qm")))
        QCoreApplication::installTranslator(&english);

    CliArguments parsed;
    switch (parsed.parse(arguments)) {
    case CliArguments::ShowHelp:
        std::fputs(parsed.helpText().toLocal8Bit().constData(), out);
        return CliExit::Success;
    case CliArguments::ShowVersion:
        std::fprintf(out, "%s %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                     QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return CliExit::Success;
    case CliArguments::Error:
        CliOutput(false, out, err).error(parsed.errorText() + QStringLiteral(" (see corvane-cli --help)"));
        return CliExit::Usage;
    case CliArguments::Run:
        break;
    }

    const CliRequest &request = parsed.request();
    TlsSettings::setCurrent(request.tls);
    CliOutput output(request.json, out, err);
    output.setCsv(request.csv);
    InterruptWatcher interrupts;
    // A network port has no device to look for: the session itself asks its
    // server again (PortWait::waitForServer).
    if (request.waitMs > 0 && !NetworkPortName::isNetworkName(request.portName)) {
        PortWait wait(request.portName, request.waitMs, output);
        const int waited = runUntilFinished(wait, interrupts);
        if (waited != CliExit::Success)
            return waited;
    }
    if (request.kind == CliRequest::Kind::Test) {
        TestRun run(request, output);
        return runUntilFinished(run, interrupts);
    }
    if (request.kind == CliRequest::Kind::Upgrade) {
        UpgradeRun run(request, output);
        return runUntilFinished(run, interrupts);
    }
    CommandRun run(request, output);
    return runUntilFinished(run, interrupts);
}
