/*
 * Reads the program's arguments into a CommandLine, then carries accepted options into a main
 * window. Parsing needs no window: help, version and refusals come back as text with an exit code,
 * which the caller prints. The caller looks at run first and passes options to the second step
 * when it is true. That step makes the checks that depend on the window or the station file, such
 * as whether a baud rate is offered, and reports a refusal as a non-empty string.
 */
#include "startoptions.h"

#include "mainwindow.h"

#include "plan/stationfile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString programName(const QStringList &arguments)
{
    // The directory is dropped, so /opt/bin/corvane shows as corvane. The literal covers an empty
    // list, on which first() must not be called.
    return arguments.isEmpty() ? QStringLiteral("corvane") : QFileInfo(arguments.first()).fileName();
}

CommandLine refuse(const QString &program, const QString &why)
{
    CommandLine line;
    line.run = false;
    // Not 0, so runCorvane's early help pass does not end on a refusal but goes on to the normal
    // start.
    line.exitCode = 2;
    // Both texts go in with one arg call: a %1 inside why, from a mistyped argument say, is then
    // left as it stands.
    line.err = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, why);
    return line;
}

} // namespace

// The first fault found ends the checks, so a refusal names one problem. This can run twice in one
// process, first under a core application object, so nothing is kept between calls.
CommandLine parseCommandLine(const QStringList &arguments)
{
    const QString program = programName(arguments);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bench tool for the Vantor laser range-finder and designator module.\n"
        "Without options the port box lists the serial ports that the system reports."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("List <path> in the port box before the ports that the system reports, "
                       "also at every later search; may be given more than once, the first is "
                       "selected. Pseudo-terminals (such as vantor-sim's) are reached this way."),
        QStringLiteral("path"));
    // The default is named in the help text only. The parser is given none, so without --baud the
    // list of values is empty and the window keeps the rate it selected itself.
    const QCommandLineOption baudOption(
        QStringLiteral("baud"),
        QStringLiteral("Select baud rate <n> at start (default 115200)."), QStringLiteral("n"));
    const QCommandLineOption readingsOption(
        QStringLiteral("open-readings"),
        QStringLiteral("Show the readings recorded in <file> (a CSV recording of this tool) on the "
                       "readings page at start."),
        QStringLiteral("file"));
    const QCommandLineOption stationOption(
        QStringLiteral("station"),
        QStringLiteral("The station file (station, line, fixture, whether the operator scans a badge, and its sockets) "
                       "for the test plan page's records (default %1, when it exists).")
            .arg(StationFile::defaultPath()),
        QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(baudOption);
    parser.addOption(readingsOption);
    const QCommandLineOption planOption(
        QStringLiteral("plan"),
        QStringLiteral("Put test plan <file> on the test plan page, ready for the first serial number."),
        QStringLiteral("file"));
    parser.addOption(stationOption);
    parser.addOption(planOption);
    // For rfc2217s:// and tls:// ports, as corvane-cli takes them.
    const QString tls = QStringLiteral("rfc2217s://, tls:// ports: ");
    const QCommandLineOption tlsCaOption(QStringLiteral("tls-ca"), tls + QStringLiteral("check the server's certificate and host name against the CA certificates in <file>."), QStringLiteral("file"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"), tls + QStringLiteral("our client certificate (with --tls-key)."), QStringLiteral("file"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"), tls + QStringLiteral("the client certificate's key (PEM, not encrypted)."), QStringLiteral("file"));
    // Without a value name this is a plain switch, hence isSet() below and not value().
    const QCommandLineOption tlsPinOption(QStringLiteral("tls-pin"), tls + QStringLiteral("trust the server's certificate by its SHA-256 fingerprint, kept per HOST:PORT on first use."));
    parser.addOptions({ tlsCaOption, tlsCertOption, tlsKeyOption, tlsPinOption });

    // parse() only reports an error, where process() would print and exit by itself. Unknown
    // options are refused here, even beside --help.
    if (!parser.parse(arguments))
        return refuse(program, parser.errorText());
    // The option returned by addHelpOption() does not stand for --help-all, which is therefore
    // asked for by name.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        CommandLine line;
        line.run = false;
        line.out = parser.helpText();
        return line;
    }
    if (parser.isSet(versionOption)) {
        CommandLine line;
        line.run = false;
        line.out = QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion());
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(program, QStringLiteral("unexpected argument '%1'.")
                                   .arg(parser.positionalArguments().first()));

    CommandLine line;
    line.options.ports = parser.values(portOption);
    // A null QString equals an empty one, so this finds --port= anywhere in the list.
    if (line.options.ports.contains(QString()))
        return refuse(program, QStringLiteral("--port needs a path; an empty one was given."));
    const QStringList bauds = parser.values(baudOption);
    if (bauds.size() > 1)
        return refuse(program, QStringLiteral("--baud was given %1 times (%2); give it once.")
                                   .arg(bauds.size()).arg(bauds.join(QStringLiteral(", "))));
    // Refused here because an empty baud in the options means "not given". Whether the text is a
    // rate on offer is checked in applyStartOptions.
    if (!bauds.isEmpty() && bauds.first().isEmpty())
        return refuse(program, QStringLiteral("--baud needs a number; an empty one was given."));
    if (!bauds.isEmpty())
        line.options.baud = bauds.first();
    const QStringList readings = parser.values(readingsOption);
    if (readings.size() > 1 || readings.contains(QString()))
        return refuse(program, QStringLiteral("--open-readings takes one file."));
    if (!readings.isEmpty())
        line.options.readings = readings.first();
    const QStringList stations = parser.values(stationOption);
    if (stations.size() > 1 || stations.contains(QString()))
        return refuse(program, QStringLiteral("--station takes one file."));
    if (!stations.isEmpty())
        line.options.station = stations.first();
    const QStringList plans = parser.values(planOption);
    if (plans.size() > 1 || plans.contains(QString()))
        return refuse(program, QStringLiteral("--plan takes one file."));
    // Made absolute against the directory the program was started in: bench/a.plan given in
    // /home/op becomes /home/op/bench/a.plan. The file need not exist yet.
    if (!plans.isEmpty())
        line.options.plan = QFileInfo(plans.first()).absoluteFilePath();
    // value() gives an empty string for an option not given, and the last value for one given
    // repeatedly.
    line.options.tls.caFile = parser.value(tlsCaOption);
    line.options.tls.certFile = parser.value(tlsCertOption);
    line.options.tls.keyFile = parser.value(tlsKeyOption);
    line.options.tls.pin = parser.isSet(tlsPinOption);
    if (line.options.tls.pin && !line.options.tls.caFile.isEmpty())
        return refuse(program, QStringLiteral("--tls-pin and --tls-ca cannot be used together."));
    const QString tlsProblem = line.options.tls.problem();
    if (!tlsProblem.isEmpty())
        return refuse(program, tlsProblem);
    return line;
}

QString applyStartOptions(MainWindow &window, const StartOptions &options)
{
    // Checked before anything else is applied, so a refused rate leaves the TLS settings and the
    // port list as they were.
    if (!options.baud.isEmpty() && !window.selectBaudRate(options.baud))
        return QStringLiteral("--baud %1 is not offered; the baud rate is one of %2.")
            .arg(options.baud, window.baudRates().join(QStringLiteral(", ")));
    TlsSettings::setCurrent(options.tls);
    // The window already searched for ports when it was made; without names a second search is not
    // needed.
    if (!options.ports.isEmpty())
        window.setNamedPorts(options.ports);
    StationFile station;
    QString why;
    if (!options.station.isEmpty()) {
        if (!StationFile::read(options.station, station, why))
            return why;
        window.setStation(station);
        // A station of sockets gets its own window beside this one.
        if (!station.sockets.isEmpty())
            window.openStation(station);
    } else if (StationFile::readDefault(station, why)) {
        window.setStation(station);
    } else {
        // The reason goes to the window, not to the caller, so the plan and the readings below are
        // still applied.
        window.refuseStation(why);
    }
    if (!options.plan.isEmpty())
        window.setPlanFile(options.plan);
    // Nothing comes back from this call, so its outcome cannot turn the start into a refusal.
    if (!options.readings.isEmpty())
        window.openReadings(options.readings);
    return QString();
}
