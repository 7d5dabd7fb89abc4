/*
 * Runs one command line from its arguments to its exit code. After parsing, help, version and
 * errors return at once; history kinds go to their own handler, requests with sockets to a station
 * run, and the rest optionally wait for a port before a test, an upgrade or a plain command. Each
 * run object is driven by a local event loop until it reports its code, and an interrupt is passed
 * to it. Tests and upgrades hand their results to a history service, which must settle before the
 * function returns.
 */
#include "cliapp.h"

#include "cliarguments.h"
#include "cliexit.h"
#include "clioutput.h"
#include "commandrun.h"
#include "historyreport.h"
#include "upgradehistory.h"
#include "history/historyservice.h"
#include "session/interruptwatcher.h"
#include "portwait.h"
#include "stationrun.h"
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
    // Connected before start(), so that a finish reported at any later moment reaches the loop. An
    // interrupt does not end the loop itself: the run does, by emitting finished with its code.
    QObject::connect(&run, &Run::finished, &loop, &QEventLoop::exit);
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &run, &Run::interrupt);
    run.start();
    // A run may finish inside start(). The loop is not running then, so its exit() call has no
    // effect, and exec() would wait for a signal that has already gone.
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
    // Installed before parsing, since parse errors may already use these messages. If loading
    // fails, the texts stay untranslated and the command still runs.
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
        // Plain output, not JSON: the request is not used after a failed parse.
        CliOutput(false, out, err).error(parsed.errorText() + QStringLiteral(" (see corvane-cli --help)"));
        return CliExit::Usage;
    case CliArguments::Run:
        break;
    }

    const CliRequest &request = parsed.request();
    TlsSettings::setCurrent(request.tls);
    CliOutput output(request.json, out, err);
    output.setCsv(request.csv);
    switch (request.kind) {
    case CliRequest::Kind::History:
    case CliRequest::Kind::Yield:
    case CliRequest::Kind::Capability:
    case CliRequest::Kind::HistoryImport:
        return runHistoryCommand(request, output);
    default:
        break;
    }
    if (!request.sockets.isEmpty()) {
        // A copy, since the parsed request is const and readSerials works on the one it is given.
        // Only a test reads stdin, and a failure there returns before any run exists.
        CliRequest station = request;
        QString why;
        if (station.kind == CliRequest::Kind::Test && !StationRun::readSerials(station, stdin, &why)) {
            output.error(why + QStringLiteral("; nothing was sent"));
            return CliExit::Usage;
        }
        InterruptWatcher interrupts;
        HistoryService history(station.history);
        QObject::connect(&history, &HistoryService::problem, [&output](const QString &line) { output.error(line); });
        StationRun run(station, output, history);
        const int code = runUntilFinished(run, interrupts);
        history.waitUntilSettled();
        return code;
    }
    InterruptWatcher interrupts;
    // A network port has no device to look for: the session itself asks its
    // server again (PortWait::waitForServer).
    if (request.waitMs > 0 && !NetworkPortName::isNetworkName(request.portName)) {
        // A wait that does not succeed ends the command with its own code, before a run or history
        // service is made. The same interrupt watcher serves the wait and the run after it.
        PortWait wait(request.portName, request.waitMs, output);
        const int waited = runUntilFinished(wait, interrupts);
        if (waited != CliExit::Success)
            return waited;
    }
    if (request.kind == CliRequest::Kind::Test) {
        // Declared before the run that holds a pointer to it, so it is destroyed after that run.
        HistoryService history(request.history);
        QObject::connect(&history, &HistoryService::problem, [&output](const QString &line) { output.error(line); });
        TestRun run(request, output, &history);
        const int code = runUntilFinished(run, interrupts);
        // The run was handed over at its end: stored, or counted as waiting.
        history.waitUntilSettled();
        return code;
    }
    if (request.kind == CliRequest::Kind::Upgrade) {
        HistoryService history(request.history);
        QObject::connect(&history, &HistoryService::problem, [&output](const QString &line) { output.error(line); });
        // Taken before the run, so the stored row has the time the upgrade began, not when it
        // ended.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        UpgradeRun run(request, output);
        const int code = runUntilFinished(run, interrupts);
        // A port that never opened sent nothing: no upgrade to keep.
        if (code != CliExit::PortNotOpened) {
            // Failed upgrades are kept too, with their exit code and reason; only PortNotOpened
            // leaves no row.
            history.store(upgradeRow(request, start, code, run.reason()));
            history.waitUntilSettled();
        }
        return code;
    }
    // The remaining kinds keep no history, so there is nothing to settle afterwards.
    CommandRun run(request, output);
    return runUntilFinished(run, interrupts);
}
