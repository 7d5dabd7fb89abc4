/*
 * Turns the command line into one filled CliRequest, or into one error text, without opening a
 * port or sending a byte. The constructor registers the options with the Qt parser. parse() then
 * rebuilds the shared req and error members and picks a branch by the first word: the history
 * commands, test, or everything else. The branch helpers return false with error already set, and
 * parse() passes that on as Error. Order matters: a branch sets req.kind and reads the station
 * file before the socket list, the history target and the checks on CSV, port and TLS that depend
 * on them.
 */
#include "cliarguments.h"

#include "history/historydatabase.h"
#include "plan/planreader.h"
#include "plan/plaintext.h"
#include "plan/runinfo.h"
#include "plan/runrecord.h"
#include "net/portname.h"

#include "protocol/commandframes.h"
#include "protocol/hextext.h"
#include "upgrade/firmwarefile.h"

#include <QFileInfo>
#include <QRegularExpression>


namespace {

// One day. In milliseconds that is 86,400,000, well inside an int, so the conversion in seconds()
// cannot overflow. A larger limit has to keep the product below 2,147,483,647, which is a little
// under 25 days.
constexpr double LongestSeconds = 86400.0;

// Seconds as typed (decimals allowed), more than zero, at most a day.
bool seconds(const QString &text, int &ms)
{
    // The caller's ms is written only on success, so a refused text leaves the default that was
    // there.
    double value = 0;
    if (!ModuleCommand::decimal(text, value) || value <= 0 || value > LongestSeconds)
        return false;
    // Rounded to whole milliseconds but never down to zero: 1.5 gives 1500, while 0.0001 is 0.1
    // ms, rounds to 0 and is raised to 1. Without the floor a positive time would turn into a zero
    // one.
    ms = qMax(1, qRound(value * 1000));
    return true;
}

} // namespace

// The options are members because parse() and its helpers ask the parser about them by these same
// objects long after construction. QCommandLineOption has no default constructor, so the help and
// version options start with just a name and are replaced in the body. An option initialised here
// also has to be passed to addOptions() below, or the parser will call it unknown.
CliArguments::CliArguments()
    : portOption({ QStringLiteral("p"), QStringLiteral("port") },
                 QStringLiteral("Serial device of the module (required), e.g. /dev/ttyUSB0."), QStringLiteral("PATH")),
      baudOption({ QStringLiteral("b"), QStringLiteral("baud") },
                 QStringLiteral("Baud rate: 2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default 115200). "
                                "8 data bits, no parity, 1 stop bit, no flow control."),
                 QStringLiteral("N")),
      timeoutOption({ QStringLiteral("t"), QStringLiteral("timeout") },
                    QStringLiteral("How long to wait for the answer (default 2)."), QStringLiteral("SECONDS")),
      waitOption(QStringLiteral("wait"),
                 QStringLiteral("Wait up to this long for the port to appear and be free (a module being "
                                "plugged in), saying on standard error what it waits for; then run the "
                                "command, or exit 3 with the reason. range-continuous whose port goes "
                                "away also waits this long for it to come back, to send stop (exit 6); "
                                "with --csv-file it then ranges again for the rest of --for into the "
                                "same recording, after a gap row (exit 6 at the end)."),
                 QStringLiteral("SECONDS")),
      jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object per line instead of words.")),
      lastOption(QStringLiteral("last"), QStringLiteral("range, range-continuous: range the last target "
                                                        "instead of the first.")),
      forOption(QStringLiteral("for"), QStringLiteral("range-continuous: how long to range (required)."),
                QStringLiteral("SECONDS")),
      listenOption(QStringLiteral("listen"), QStringLiteral("send: print what comes back for this long."),
                   QStringLiteral("SECONDS")),
      helpOption(QStringLiteral("help")),
      versionOption(QStringLiteral("version")),
      csvOption(QStringLiteral("csv"), QStringLiteral("Print the answers' readings as CSV, a header line first "
                                                      "(the columns of the window's CSV record)."))
    , csvFileOption(QStringLiteral("csv-file"), QStringLiteral("Also record the answers' readings into FILE, as the "
                                                               "window's record... does."),
                    QStringLiteral("FILE"))
    , rotateOption(QStringLiteral("rotate"), QStringLiteral("With --csv-file: go on in a new file (FILE-001.csv, "
                                                            "FILE-002.csv, ...) every period or size: 30m, 1h, 2d, "
                                                            "10MB, 100MB, 4KB."),
                   QStringLiteral("LIMIT"))
    , serialOption(QStringLiteral("serial"), QStringLiteral("test: the unit's serial number (required); names its record. "
                                                   "upgrade: the unit, for its history."),
                   QStringLiteral("SN"))
    , recordsOption(QStringLiteral("records"), QStringLiteral("test: the folder for the run's record (default: the "
                                                               "working directory; must exist)."),
                    QStringLiteral("DIR"))
    , yesOption(QStringLiteral("yes"), QStringLiteral("test: confirm the plan's prompts without asking (unattended "
                                                      "stations)."))
    , junitOption(QStringLiteral("junit"), QStringLiteral("test: also write a JUnit XML report, one test case per step "
                                                          "(a regular file or a new one)."),
                  QStringLiteral("FILE"))
    , historyOption(QStringLiteral("history"),
                    QStringLiteral("The line's history server, postgresql://USER@HOST[:PORT]/DATABASE (or "
                                   "?host=SOCKET_FOLDER): runs are stored locally, then forwarded there; the history "
                                   "commands read it. The password comes from ~/.pgpass, PGPASSFILE or PGPASSWORD, "
                                   "never from the command line."),
                    QStringLiteral("URL"))
    , historyFileOption(QStringLiteral("history-file"),
                        QStringLiteral("The station's local history database (default: "
                                       "~/.local/share/corvane/history.sqlite)."),
                        QStringLiteral("FILE"))
    , sinceOption(QStringLiteral("since"), QStringLiteral("yield, capability: runs started at or after T (ISO 8601 date "
                                                          "or date and time; local time unless it ends in Z)."),
                  QStringLiteral("T"))
    , untilOption(QStringLiteral("until"), QStringLiteral("yield, capability: runs started before T (a date alone: "
                                                          "up to the end of that day)."),
                  QStringLiteral("T"))
    , planOption(QStringLiteral("plan"), QStringLiteral("yield, capability: runs of this plan (its name)."),
                 QStringLiteral("P"))
    , stationOption(QStringLiteral("station"), QStringLiteral("test, upgrade: the station file (default: /etc/corvane/station.yaml "
                                                              "when it exists). yield, capability: runs at "
                                                              "this station (its name)."),
                    QStringLiteral("FILE"))
    , operatorOption(QStringLiteral("operator"), QStringLiteral("test: who runs the test (default: the login name; "
                                                                "required when the station file asks for a badge)."),
                     QStringLiteral("NAME"))
    , tlsCaOption(QStringLiteral("tls-ca"), QStringLiteral("rfc2217s://, tls://: check the server's certificate "
                                                           "and host name against the CA certificates in FILE "
                                                           "(default: the system's)."),
                  QStringLiteral("FILE"))
    , tlsCertOption(QStringLiteral("tls-cert"), QStringLiteral("rfc2217s://, tls://: our client certificate, for a "
                                                               "server that asks for one (with --tls-key)."),
                    QStringLiteral("FILE"))
    , tlsKeyOption(QStringLiteral("tls-key"), QStringLiteral("rfc2217s://, tls://: the client certificate's key "
                                                             "(PEM, not encrypted)."),
                   QStringLiteral("FILE"))
    , tlsPinOption(QStringLiteral("tls-pin"), QStringLiteral("rfc2217s://, tls://: trust the server's certificate "
                                                             "by its SHA-256 fingerprint, kept per HOST:PORT on "
                                                             "first use; a changed one is refused."))
{
    // This text is printed by the parser's own help, above the option list; the command list and
    // exit codes follow it in helpText().
    parser.setApplicationDescription(QStringLiteral(
        "Drives a Vantor laser range-finder/designator module over a serial line from a script:\n"
        "sends the frame of one of the window's command buttons and prints the answer, sends\n"
        "typed bytes, or upgrades the module's firmware."));
    // The parser returns the option objects it really registered, with their short names too. They
    // must be kept, as parse() tests for them itself: QCommandLineParser::parse(), unlike
    // process(), neither prints help nor ends the program.
    helpOption = parser.addHelpOption();
    versionOption = parser.addVersionOption();
    // The order of the addOptions() calls, and of the options inside each, is the order in which
    // the help lists them.
    parser.addOptions({ portOption, baudOption, timeoutOption, waitOption, jsonOption, lastOption, forOption, listenOption });
    // This serves only the usage line and the help. Qt does not check the number of positional
    // arguments, so each command counts its own words in the helpers below.
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command and its arguments, below."),
                                 QStringLiteral("COMMAND [ARGS...]"));
    parser.addOptions({ csvOption, csvFileOption, rotateOption, serialOption, recordsOption, yesOption, junitOption, stationOption, operatorOption });
    parser.addOptions({ historyOption, historyFileOption, sinceOption, untilOption, planOption });
    parser.addOptions({ tlsCaOption, tlsCertOption, tlsKeyOption, tlsPinOption });
}

// Joins three sources: Qt's option list, the module commands from CommandTable::helpLines(), and
// fixed text for everything else. The fixed text does not follow the code, so a change to an
// option's rules, a command's arguments or an exit code has to be made here by hand as well.
QString CliArguments::helpText() const
{
    // The literal pieces are joined by the compiler, and helpLines() sits between them as its own
    // lines. The first piece ends with a newline and the next starts with the indentation of a
    // command line, which the table's text has to fit.
    return parser.helpText() + QStringLiteral(
        "\n"
        "Commands (each sends the frame of the window's button and waits for the answer):\n")
        + CommandTable::helpLines() + QStringLiteral(
        "  send HEX...                the bytes typed as hex pairs (\"55 0A 00 00 5F\" or\n"
        "                             \"550a00005f\"), sent as they are; with --listen SECONDS\n"
        "                             prints what comes back\n"
        "  upgrade FILE               upgrade request (AA 55 04 70 00 00 00 74), one second\n"
        "                             later 32 0A, then the file by YMODEM; Ctrl+C cancels\n"
        "  test PLAN --serial SN [--records DIR] [--yes] [--junit FILE]\n"
        "       [--station FILE] [--operator NAME]\n"
        "                             runs the YAML test plan PLAN on the unit SN: prints each\n"
        "                             step's outcome and the verdict (PASS, FAIL or ERROR) last,\n"
        "                             and writes the record DIR/SN_YYYYMMDDTHHMMSSZ_VERDICT.jsonl\n"
        "                             (the OCP test output format 2.0; UTC; characters of SN\n"
        "                             other than letters, digits and -._+ as %XX), with the\n"
        "                             station, operator, plan digest and attempt. Prompts wait for Enter;\n"
        "                             --yes confirms them; without a terminal and without --yes\n"
        "                             a plan with prompts is refused before anything is sent\n"
        "\n"
        "A station (--station FILE whose sockets: list names and ports, and no --port):\n"
        "  test PLAN [--serial SOCKET=SN...] [--records DIR] [--yes]\n"
        "                             runs the plan on every socket named at once (without\n"
        "                             --serial: one serial per socket, in the file's order, a\n"
        "                             line each on standard input, as a scanner types them; an\n"
        "                             empty line leaves that socket out); each socket has its\n"
        "                             own port, lines and record (with station and socket)\n"
        "  upgrade FILE [--serial SOCKET=SN...]\n"
        "                             flashes every socket at once, a progress line each\n"
        "                             Every line starts with the socket's name (\"socket\" in\n"
        "                             JSON); a socket whose port cannot be opened or goes away\n"
        "                             ends alone with its reason. The batch's summary (units,\n"
        "                             passed, failed, errors, wall time) is the last line; the\n"
        "                             exit code is 0 only when every unit passed, else the\n"
        "                             highest of the sockets' codes\n"
        "\n"
        "History (no port; the local file, or the line's server with --history URL):\n"
        "  history SERIAL             every run of the unit, newest first: station, plan,\n"
        "                             verdict, the failing step with its value and limits,\n"
        "                             attempt, record file\n"
        "  history import DIR         rebuilds the runs from the records (*.jsonl) in DIR;\n"
        "                             a run already there is left as it is, a damaged record\n"
        "                             is named and skipped\n"
        "  yield [--since T] [--until T] [--plan P] [--station S] [--csv]\n"
        "                             units (a serial at a plan), first-pass yield (each\n"
        "                             unit's first run in the period passed), final yield\n"
        "                             (its last run passed), retests, and the Pareto of\n"
        "                             failing steps and measurements\n"
        "  capability MEASUREMENT [--since T] [--until T] [--plan P] [--station S]\n"
        "                             count, mean, standard deviation, minimum, maximum, Cp\n"
        "                             and Cpk against the plan's limits, the mean per day and\n"
        "                             its drift per day\n"
        "\n"
        "Readings: with --csv, standard output carries only the answers' readings, a header\n"
        "line, then one record per answer with the columns time, elapsed_s, kind, status,\n"
        "distance1_m, distance2_m, distance3_m, temperature_c, alarm, emission, return, value,\n"
        "frame. range-continuous ends with a summary of the run (count, mean, std dev, min,\n"
        "max of each distance and the temperature): in words, as one JSON object with\n"
        "--json, or as the last line on standard error with --csv. --csv-file FILE also\n"
        "records them into FILE; with --rotate 1h|30m|100MB|10MB the recording goes on in\n"
        "FILE-001.csv, FILE-002.csv, ... every period or size (each file with the header,\n"
        "whole lines only); the window's open recording opens such a set as one run.\n"
        "\n"
        "Every answer is printed in words (distance, status bits, temperature, alarm), or with\n"
        "--json as one JSON object per line. Errors are one line on standard error. When the\n"
        "reader of either goes away (\"| head -1\"), nothing more is printed there and the\n"
        "command still runs to its end: an upgrade is finished, ranging is stopped, and the\n"
        "exit code is the command's own.\n"
        "\n"
        "Exit codes:\n"
        "  0    success (test: the verdict is PASS)\n"
        "  1    test: the verdict is FAIL (a limit was missed)\n"
        "  2    usage: bad arguments or a plan that cannot be used, nothing was sent\n"
        "  3    the port cannot be opened (missing, in use by another program, named on\n"
        "       standard error, no permission, not a serial device, or not there and free\n"
        "       within --wait), nothing was sent\n"
        "  4    no answer in time (upgrade: the module never asked for the file)\n"
        "  5    bad check byte or unexpected answer\n"
        "  6    the port went away during the command (range-continuous --csv-file --wait:\n"
        "       also when the recording went on after the port came back, with a gap)\n"
        "  7    upgrade failed (the file could not be read, or the module stopped answering)\n"
        "  8    upgrade cancelled by the module\n"
        "  9    test: the record could not be written (the verdict is ERROR); --csv-file: the\n"
        "       recording could not be started or could not go on (a full disk)\n"
        "  10   another program had the port open while answers were awaited (named on\n"
        "       standard error): answers may be missing (test: that step is ERROR)\n"
        "  11   history: the database could not be opened or read\n"
        "  130  cancelled by the operator (Ctrl+C, SIGTERM, SIGHUP)\n"
        "test with the verdict ERROR exits 3 to 6 or 10 for what kept a step from being judged.\n");
}

// Lets parse() store the message and leave in a single return statement. The bool helpers do not
// use it: they write error themselves and return false, and parse() then returns Error without
// touching the text.
CliArguments::Outcome CliArguments::fail(const QString &text)
{
    error = text;
    return Error;
}

// Gives Run only when req is completely filled. On Error the text is in error and req may be half
// filled, so it must not be run. The first problem found is the one reported, so the order of the
// checks decides which message a command line with several mistakes gets.
CliArguments::Outcome CliArguments::parse(const QStringList &arguments)
{
    // Starting from a fresh request gives every option that is absent its default from CliRequest,
    // and keeps nothing from an earlier call.
    req = CliRequest();
    // The arguments are joined with single spaces and without quoting, so an argument that holds a
    // space cannot be told apart from two arguments in this text.
    req.commandLine = arguments.join(QLatin1Char(' '));
    error.clear();
    // Qt takes the first element as the program's name and skips it, so the list must be the
    // application's full argument list. A list without the name would lose its first real
    // argument.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help and version win over everything after them: they work without a command, and whatever
    // else is wrong with the command or its values is not looked at. Help comes first, so giving
    // both shows the help.
    if (parser.isSet(helpOption))
        return ShowHelp;
    if (parser.isSet(versionOption))
        return ShowVersion;

    // What is left once the options and their values are taken out, in the order typed. The first
    // word is the command and the helpers get the whole list, so their arguments start at index 1.
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return fail(QStringLiteral("no command given"));
    const bool test = words.first() == QLatin1String("test");
    // Checked before it is known whether the command can use a server at all, so a bad URL is
    // reported ahead of the message that the option does not apply. Only the form the command line
    // gave is checked here; a server named by the station file is checked in historyFrom().
    if (parser.isSet(historyOption)) {
        req.history.serverUrl = parser.value(historyOption);
        const QString problem = HistoryDatabase::serverProblem(req.history.serverUrl);
        if (!problem.isEmpty())
            return fail(QStringLiteral("--history: %1").arg(problem));
    }
    // An empty name is refused because historyFrom() reads an empty localFile as not given and
    // would quietly put the station file's path in its place.
    if (parser.isSet(historyFileOption)) {
        req.history.localFile = parser.value(historyFileOption);
        if (req.history.localFile.isEmpty())
            return fail(QStringLiteral("--history-file needs a file name"));
    }
    static const QStringList historyCommands { QStringLiteral("history"), QStringLiteral("yield"),
                                               QStringLiteral("capability") };
    // These three commands need no port and take a branch of their own that returns early. A new
    // command of this sort has to be added to the list and to parseHistory(), whose last branch
    // takes any other word as capability.
    const bool history = historyCommands.contains(words.first());
    for (const QCommandLineOption &option : { sinceOption, untilOption, planOption }) {
        // The inner condition is true for yield and capability only: history looks up one unit and
        // takes no filter. The message uses the last of the option's names, which is the long one
        // where there is a short one too, such as port rather than p.
        if (parser.isSet(option) && !(history && words.first() != QLatin1String("history")))
            return fail(QStringLiteral("--%1 applies only to yield and capability").arg(option.names().constLast()));
    }
    // A test and an upgrade leave a run in the history, so for them a server or local file may be
    // chosen although they are not history commands.
    const bool storesRuns = test || words.first() == QLatin1String("upgrade");
    if (!history && !storesRuns && (parser.isSet(historyOption) || parser.isSet(historyFileOption)))
        return fail(QStringLiteral("--history and --history-file apply to test, upgrade and the history commands"));
    // Everything a history command needs is settled in this block. It returns before the port is
    // looked at, so these commands are not asked for --port.
    if (history) {
        // Options that steer work on a module, a recording or a test record are refused rather
        // than ignored, so that nobody believes they had an effect. The --station option is left
        // out of the list since yield and capability use it as a filter.
        for (const QCommandLineOption &option : { serialOption, recordsOption, yesOption, junitOption, portOption,
                                                  baudOption, timeoutOption, waitOption, lastOption, forOption,
                                                  listenOption, operatorOption, csvFileOption, rotateOption }) {
            if (parser.isSet(option))
                return fail(QStringLiteral("--%1 does not apply to %2").arg(option.names().constLast(), words.first()));
        }
        // For history, and for history import too as the first word is the same, there is no
        // filter that could take the station's name.
        if (parser.isSet(stationOption) && words.first() == QLatin1String("history"))
            return fail(QStringLiteral("--station applies to test, yield and capability"));
        if (!parseHistory(words))
            return Error;
        // A local variable and the default path, not readStation(): with these commands the value
        // of --station is a station's name to filter by, not a file to open. The default file is
        // read just for its history server and database path.
        StationFile station;
        if (!StationFile::readDefault(station, error) || !historyFrom(station))
            return Error;
        req.json = parser.isSet(jsonOption);
        req.csv = parser.isSet(csvOption);
        if (req.csv && req.json)
            return fail(QStringLiteral("--json and --csv cannot be used together"));
        // Needs req.kind, which parseHistory() has set above.
        if (req.csv && req.kind != CliRequest::Kind::Yield)
            return fail(QStringLiteral("--csv applies only to yield"));
        return Run;
    }
    for (const QCommandLineOption &option :
         { serialOption, recordsOption, yesOption, junitOption, stationOption, operatorOption }) {
        // An upgrade may name its unit, for the history, and its station.
        const bool upgrade = words.first() == QLatin1String("upgrade");
        // QCommandLineOption has no comparison operator, so the options are compared by their
        // lists of names. The upgrade command may take --serial and --station; the records, yes,
        // junit and operator options stay with test.
        const bool upgradeOption = option.names() == serialOption.names() || option.names() == stationOption.names();
        if (!test && parser.isSet(option) && !(upgrade && upgradeOption))
            return fail(QStringLiteral("--%1 applies only to test").arg(option.names().constLast()));
    }
    // Both helpers set req.command and the request's kind, which the checks from here on depend
    // on. An unknown command word ends up in parseCommand() and is refused there by
    // ModuleCommand::parse().
    if (!(test ? parseTest(words) : parseCommand(words)))
        return Error;
    // The station part of an upgrade is done here, after parseCommand() has set the kind, because
    // parseStation() uses the kind to decide which sockets to take. For a test the same work is
    // done inside parseTest().
    if (req.kind == CliRequest::Kind::Upgrade) {
        if (!readStation())
            return Error;
        // The operator option was refused for an upgrade above, so the login name is what goes
        // into its record, even when the station file asks for a badge.
        req.operatorName = RunFacts::loginName();
        // The same rule as in parseTest(): the station's sockets are used only when the file lists
        // some and no --port is given. An explicit --port makes it a run on that one port, and the
        // station file still supplies its other settings.
        if (!req.station.sockets.isEmpty() && !parser.isSet(portOption)) {
            if (!parseStation())
                return Error;
        } else {
            // Optional here, unlike for a test: without it the serial stays empty and the upgrade
            // goes on. When it is given, it has to pass the same check as a test's serial.
            req.serial = parser.value(serialOption);
            QString why;
            if (parser.isSet(serialOption) && !RunRecord::serialUsable(req.serial, &why))
                return fail(QStringLiteral("--serial: %1").arg(why));
        }
    }
    // Has to come after the station file was read, by parseTest() or in the block above, as the
    // file may name the server and the database that the command line left out.
    if (storesRuns && !historyFrom(req.station))
        return Error;
    req.csv = parser.isSet(csvOption);
    if (req.csv && parser.isSet(jsonOption))
        return fail(QStringLiteral("--json and --csv cannot be used together"));
    // The kind is known by now, so --csv and --csv-file can be limited to commands whose answers
    // carry readings. An upgrade and a test are refused one by one to give each its own message.
    if (req.csv && req.kind == CliRequest::Kind::Upgrade)
        return fail(QStringLiteral("--csv applies to the module's answers, not to upgrade"));
    if (req.csv && req.kind == CliRequest::Kind::Test)
        return fail(QStringLiteral("--csv applies to single commands, not to test"));
    req.csvFile = parser.value(csvFileOption);
    // An option given with an empty value is an error, while an absent one also yields an empty
    // string. Testing isSet() as well tells the two apart, and later code can take an empty
    // csvFile to mean no recording.
    if (parser.isSet(csvFileOption) && req.csvFile.isEmpty())
        return fail(QStringLiteral("--csv-file needs a file name"));
    if (!req.csvFile.isEmpty()
        && (req.kind == CliRequest::Kind::Upgrade || req.kind == CliRequest::Kind::Test))
        return fail(QStringLiteral("--csv-file applies to single commands, not to test or upgrade"));
    if (parser.isSet(rotateOption)) {
        // Checked after csvFile is filled and found usable, so a rotation in the request always
        // comes with a file to rotate.
        if (req.csvFile.isEmpty())
            return fail(QStringLiteral("--rotate applies to a recording: give it --csv-file FILE"));
        QString why;
        if (!CsvRecorder::Rotation::parse(parser.value(rotateOption), &req.rotation, &why))
            return fail(QStringLiteral("--rotate: %1").arg(why));
    }

    // The contents of network mean something only while isNetwork is true. Both stay at their
    // start values for a station's sockets, which the TLS check below allows for by testing
    // req.sockets first.
    NetworkPortName network;
    bool isNetwork = false;
    // The list is filled by parseStation() alone, so a list that is not empty means a run on a
    // station's sockets. In that case portName stays empty and --port is not asked for.
    if (!req.sockets.isEmpty()) {
        // Every socket's port and baud rate come from the station file; a
        // --baud is the rate of the sockets that name none.
        if (parser.isSet(waitOption))
            return fail(QStringLiteral("--wait applies to a run on one --port, not to a station's sockets"));
    } else {
        if (!parser.isSet(portOption) || parser.value(portOption).isEmpty())
            return fail(QStringLiteral("--port PATH is required (or --station FILE with sockets)"));
        req.portName = parser.value(portOption);
        // The name is checked first for a problem worth telling the user. After that, a false
        // result from parse() is no error: it means that the name is not a network port and is
        // used as a local device.
        const QString nameProblem = NetworkPortName::nameProblem(req.portName);
        if (!nameProblem.isEmpty())
            return fail(nameProblem);
        isNetwork = NetworkPortName::parse(req.portName, &network, nullptr);
        // A raw TCP connection has no way to pass a baud rate on, so the option would have no
        // effect. RFC 2217 carries the serial settings in the connection, and a local device is
        // set directly, so both accept it.
        if (parser.isSet(baudOption) && isNetwork && network.kind == NetworkPortName::RawTcp)
            return fail(QStringLiteral("--baud does not apply to a %1 port: the station's configuration sets its "
                                       "line (an rfc2217:// port takes the baud rate)").arg(network.scheme()));
    }
    // Options that were not given leave empty strings here. All four fields are filled before
    // problem() looks at them below, since a certificate and its key are given by separate
    // options.
    req.tls.caFile = parser.value(tlsCaOption);
    req.tls.certFile = parser.value(tlsCertOption);
    req.tls.keyFile = parser.value(tlsKeyOption);
    req.tls.pin = parser.isSet(tlsPinOption);
    // A station's sockets may mix TLS and other ports: the options serve those that are TLS.
    for (const QCommandLineOption &option : { tlsCaOption, tlsCertOption, tlsKeyOption, tlsPinOption }) {
        // With one port it is known whether TLS is in use, so a TLS option on a plain port or a
        // local device is refused instead of being dropped without a word. The user might
        // otherwise take the line to be encrypted.
        if (req.sockets.isEmpty() && parser.isSet(option) && !(isNetwork && network.tls))
            return fail(QStringLiteral("--%1 applies only to an rfc2217s:// or tls:// port").arg(option.names().constLast()));
    }
    // Each of the two says on what ground the server is trusted, and with both given it would be
    // unclear which one decides.
    if (req.tls.pin && !req.tls.caFile.isEmpty())
        return fail(QStringLiteral("--tls-pin and --tls-ca cannot be used together: the server is trusted by "
                                   "its pinned fingerprint or by the CA"));
    const QString tlsProblem = req.tls.problem();
    if (!tlsProblem.isEmpty())
        return fail(tlsProblem);
    if (parser.isSet(baudOption)) {
        // Compared as text with the list that the station file's sockets use too, so just the
        // exact spellings pass. That is why the result of toInt() below needs no check of its own.
        if (!StationSocket::baudRates().contains(parser.value(baudOption)))
            return fail(QStringLiteral("baud rate '%1' is not one of %2")
                            .arg(parser.value(baudOption), StationSocket::baudRates().join(QStringLiteral(", "))));
        req.baudRate = parser.value(baudOption).toInt();
    }
    // Evaluated left to right: without the option seconds() is not called and the default in req
    // stays. With it, the call writes the value as a side effect of the condition. The wait time
    // below works the same way.
    if (parser.isSet(timeoutOption) && !seconds(parser.value(timeoutOption), req.timeoutMs))
        return fail(QStringLiteral("--timeout: '%1' is not a number of seconds above 0").arg(parser.value(timeoutOption)));
    if (parser.isSet(waitOption) && !seconds(parser.value(waitOption), req.waitMs))
        return fail(QStringLiteral("--wait: '%1' is not a number of seconds above 0").arg(parser.value(waitOption)));
    req.json = parser.isSet(jsonOption);
    return Run;
}

// Fills the request for one test run or for a station's sockets. The kind must be set before
// parseStation() is called and the station file read before the operator is settled, since both
// steps depend on those values. The plan is read near the end, once the cheaper checks on the
// command line have passed.
bool CliArguments::parseTest(const QStringList &words)
{
    req.command = words.first();
    req.kind = CliRequest::Kind::Test;
    // A plan's steps say themselves which target to range and for how long, so these options would
    // contradict it or do nothing.
    if (parser.isSet(lastOption) || parser.isSet(forOption) || parser.isSet(listenOption)) {
        error = QStringLiteral("test: --last, --for and --listen belong in the plan's steps");
        return false;
    }
    // Exactly the command and the plan. The message may use at(2) because a size that is neither 2
    // nor smaller is at least 3.
    if (words.size() != 2) {
        error = words.size() < 2 ? QStringLiteral("test needs PLAN")
                                 : QStringLiteral("test: unexpected argument '%1'").arg(words.at(2));
        return false;
    }
    if (!readStation())
        return false;
    // Decides the rest of the method: with sockets the serials come as SOCKET=SN pairs, or are
    // left for standard input; without them a single plain --serial is required.
    const bool station = !req.station.sockets.isEmpty() && !parser.isSet(portOption);
    QString why;
    if (station) {
        if (!parseStation())
            return false;
        // One report file cannot take the results of several sockets running at once, so the
        // option is refused for a station.
        if (parser.isSet(junitOption)) {
            error = QStringLiteral("--junit applies to a run on one --port; a station's runs each have their record");
            return false;
        }
    } else {
        if (!parser.isSet(serialOption)) {
            error = QStringLiteral("test needs --serial SN");
            return false;
        }
        // When --serial is repeated, value() gives the last one. A run on one port has one unit,
        // so there is no list to build here.
        req.serial = parser.value(serialOption);
        if (!RunRecord::serialUsable(req.serial, &why)) {
            error = QStringLiteral("--serial: %1").arg(why);
            return false;
        }
    }
    if (parser.isSet(recordsOption))
        req.recordsFolder = parser.value(recordsOption);
    // Checked whether or not the option was given, as the default folder may be unusable too.
    // Finding this now avoids running a whole test whose record could not be written.
    if (!RunRecord::folderUsable(req.recordsFolder, &why)) {
        error = QStringLiteral("--records: %1").arg(why);
        return false;
    }
    req.junitPath = parser.value(junitOption);
    if (parser.isSet(junitOption) && req.junitPath.isEmpty()) {
        error = QStringLiteral("--junit needs a file name");
        return false;
    }
    // Trimmed before it is judged, so a value of spaces only counts as empty and is refused, and
    // blanks around a badge do not use up its 64 characters.
    req.operatorName = parser.value(operatorOption).trimmed();
    if (parser.isSet(operatorOption)) {
        // unsafeAt() gives the position of the first character that cannot be accepted, so 0 is a
        // hit as well, and only a negative result means that there is none.
        const int unsafe = PlainText::unsafeAt(req.operatorName);
        if (req.operatorName.isEmpty() || unsafe >= 0 || req.operatorName.size() > 64) {
            error = QStringLiteral("--operator: a name or badge of at most 64 printable characters");
            return false;
        }
    } else if (req.station.operatorFrom == StationFile::OperatorFrom::Badge) {
        error = QStringLiteral("the station file %1 asks for the operator's badge: give --operator BADGE").arg(req.station.path);
        return false;
    } else {
        req.operatorName = RunFacts::loginName();
    }
    req.confirmPrompts = parser.isSet(yesOption);
    req.planPath = words.at(1);
    // On failure readFile() has put its own message into error, so it is returned as it is. The
    // check on prompts and the text in meaning below need the plan that this call fills.
    if (!PlanReader::readFile(req.planPath, req.plan, error))
        return false;
    // Sockets run at once: an Enter on the terminal could not say which
    // socket's prompt it confirms.
    if (station && req.plan.hasPrompts() && !req.confirmPrompts) {
        // Limited to station runs: with one port a prompt can wait for Enter, so a plan with
        // prompts passes this method without --yes.
        error = QStringLiteral("the plan has prompts: a station's sockets run at once, give --yes to confirm them");
        return false;
    }
    req.meaning = QStringLiteral("test plan %1").arg(req.plan.name);
    return true;
}

// A file named by the user has its own read function; without the option the default one is tried.
// Both fill req.station and, on failure, error. Not for the history commands, where --station
// holds a name.
bool CliArguments::readStation()
{
    return parser.isSet(stationOption) ? StationFile::read(parser.value(stationOption), req.station, error)
                                       : StationFile::readDefault(req.station, error);
}

// Builds req.sockets and req.socketSerials as parallel lists: the serial at an index belongs to
// the socket at that index, and an empty one means that none was given. Both follow the station
// file's order, not the order on the command line. It needs req.station read and req.kind set, and
// must run once per request because it appends.
bool CliArguments::parseStation()
{
    const StationFile &station = req.station;
    QStringList names;
    for (const StationSocket &socket : station.sockets)
        names << socket.name;
    QStringList serials;
    // One empty place per socket, so that a serial can be stored at its socket's index in whatever
    // order the options come.
    for (int i = 0; i < station.sockets.size(); ++i)
        serials << QString();
    QVector<bool> named(station.sockets.size(), false);
    for (const QString &value : parser.values(serialOption)) {
        // Split at the first equals sign, so a socket's name cannot contain one while the serial
        // may, if serialUsable() accepts it: "A=X=7" is socket A with the serial X=7.
        const int equals = value.indexOf(QLatin1Char('='));
        if (equals < 0) {
            error = QStringLiteral("--serial: give SOCKET=SN for the station %1 (sockets: %2)")
                        .arg(station.path, names.join(QStringLiteral(", ")));
            return false;
        }
        const QString name = value.left(equals);
        const QString serial = value.mid(equals + 1);
        const int index = station.socketIndex(name);
        if (index < 0) {
            error = QStringLiteral("--serial: no socket '%1' in %2 (sockets: %3)")
                        .arg(name, station.path, names.join(QStringLiteral(", ")));
            return false;
        }
        // A second serial would silently replace the first, and the operator would not learn which
        // one the record carries.
        if (named.at(index)) {
            error = QStringLiteral("--serial: socket %1 is given twice").arg(name);
            return false;
        }
        QString why;
        if (!RunRecord::serialUsable(serial, &why)) {
            error = QStringLiteral("--serial %1: %2").arg(name, why);
            return false;
        }
        // One unit cannot sit in two sockets, so the same serial twice is most likely a slip in
        // typing. The index found leads to the socket that had it first, and the message names
        // both.
        const int before = serials.indexOf(serial);
        if (before >= 0) {
            error = QStringLiteral("--serial: %1 is given for sockets %2 and %3")
                        .arg(serial, station.sockets.at(before).name, name);
            return false;
        }
        named[index] = true;
        serials[index] = serial;
    }
    // A test runs on the sockets named, or on every socket with the serials
    // from standard input; an upgrade flashes every socket.
    const bool some = named.contains(true);
    for (int i = 0; i < station.sockets.size(); ++i) {
        if (req.kind == CliRequest::Kind::Test && some && !named.at(i))
            continue;
        req.sockets << station.sockets.at(i);
        req.socketSerials << serials.at(i);
    }
    return true;
}

// Settles server and local file one by one, so a server from the command line can go together with
// a database path from the station file. Called for the history commands with the default station
// file and for runs that are stored with req.station. If neither source names one, its field stays
// empty.
bool CliArguments::historyFrom(const StationFile &station)
{
    // The command line names it, else the station file.
    if (req.history.serverUrl.isEmpty() && !station.historyServer.isEmpty()) {
        // Checked only when it is going to be used: a faulty server entry in the station file does
        // not stop a command that names its own with --history. The message starts with the file's
        // path, since the mistake is there and not on the command line.
        const QString problem = HistoryDatabase::serverProblem(station.historyServer);
        if (!problem.isEmpty()) {
            error = QStringLiteral("%1: history: %2").arg(station.path, problem);
            return false;
        }
        req.history.serverUrl = station.historyServer;
    }
    if (req.history.localFile.isEmpty())
        req.history.localFile = station.historyFile;
    return true;
}

namespace {

// An ISO 8601 date or date and time; a date alone is local midnight, or
// with endOfDay the next one. Local time unless it names its offset.
bool historyTime(const QString &text, bool endOfDay, QDateTime *time)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) {
        *time = QDateTime(endOfDay ? date.addDays(1) : date, QTime(0, 0));
        return true;
    }
    *time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time->isValid();
}

} // namespace

// Called only when the first word is history, yield or capability, and the last branch relies on
// that. Both forms of history return early, so the period and the plan and station filters are
// read for yield and capability alone.
bool CliArguments::parseHistory(const QStringList &words)
{
    const QString command = words.first();
    req.command = command;
    if (command == QLatin1String("history")) {
        // The import form is recognised by its three words. With two words the second is always a
        // serial, so "history import" alone looks up a unit whose serial is import.
        if (words.size() == 3 && words.at(1) == QLatin1String("import")) {
            req.kind = CliRequest::Kind::HistoryImport;
            req.historySubject = words.at(2);
            // Refused here as a usage error, before any database is opened.
            if (!QFileInfo(req.historySubject).isDir()) {
                error = QStringLiteral("history import: '%1' is not a folder").arg(req.historySubject);
                return false;
            }
            return true;
        }
        if (words.size() != 2) {
            error = words.size() < 2 ? QStringLiteral("history needs SERIAL (or import DIR)")
                                     : QStringLiteral("history: unexpected argument '%1'").arg(words.at(2));
            return false;
        }
        req.kind = CliRequest::Kind::History;
        req.historySubject = words.at(1);
        return true;
    }
    if (command == QLatin1String("yield")) {
        if (words.size() != 1) {
            error = QStringLiteral("yield: unexpected argument '%1'").arg(words.at(1));
            return false;
        }
        req.kind = CliRequest::Kind::Yield;
    } else {
        // Reached for capability only. The measurement's name is passed on as typed, without
        // checking that any run has measured it.
        if (words.size() != 2) {
            error = words.size() < 2 ? QStringLiteral("capability needs MEASUREMENT (e.g. distance1_m)")
                                     : QStringLiteral("capability: unexpected argument '%1'").arg(words.at(2));
            return false;
        }
        req.kind = CliRequest::Kind::Capability;
        req.historySubject = words.at(1);
    }
    // The flag tells how a date alone is read, so that both ends of a period can be given as days.
    // From --since 2024-05-01 to --until 2024-05-31 covers all of May: the first becomes 1 May
    // 00:00 and the second 1 June 00:00.
    if (parser.isSet(sinceOption) && !historyTime(parser.value(sinceOption), false, &req.filter.since)) {
        error = QStringLiteral("--since: '%1' is not an ISO 8601 date or time").arg(parser.value(sinceOption));
        return false;
    }
    if (parser.isSet(untilOption) && !historyTime(parser.value(untilOption), true, &req.filter.until)) {
        error = QStringLiteral("--until: '%1' is not an ISO 8601 date or time").arg(parser.value(untilOption));
        return false;
    }
    // Options that were not given leave these two empty. The value of --station is a station's
    // name here, where test and upgrade take it as a file.
    req.filter.plan = parser.value(planOption);
    req.filter.station = parser.value(stationOption);
    return true;
}

// Handles send, upgrade and the module's own commands. It fills what is to be sent and what is
// expected back, but not the port or the serial number, which parse() adds afterwards.
bool CliArguments::parseCommand(const QStringList &words)
{
    const QString command = words.first();
    req.command = command;
    // These three checks come before the branches, so an option on the wrong command is reported
    // even if the command's arguments are wrong too, or the command is unknown.
    if (parser.isSet(lastOption) && !ModuleCommand::isRanging(command)) {
        error = QStringLiteral("--last applies only to range and range-continuous");
        return false;
    }
    if (parser.isSet(forOption) && command != QLatin1String("range-continuous")) {
        error = QStringLiteral("--for applies only to range-continuous");
        return false;
    }
    if (parser.isSet(listenOption) && command != QLatin1String("send")) {
        error = QStringLiteral("--listen applies only to send");
        return false;
    }

    if (command == QLatin1String("send")) {
        if (words.size() < 2) {
            error = QStringLiteral("send needs the bytes, as hex");
            return false;
        }
        QString hexError;
        // The words after the command are joined again, so the bytes may be typed as separate
        // arguments or as one quoted text: send 55 0A and send "55 0A" give the same frame.
        if (!parseHexInput(words.mid(1).join(QLatin1Char(' ')), req.frame, &hexError)) {
            error = QStringLiteral("send: %1").arg(hexError);
            return false;
        }
        // Catches input in which the hex reader found nothing wrong but also no byte, so a send
        // request always has something to send.
        if (req.frame.isEmpty()) {
            error = QStringLiteral("send: no bytes given");
            return false;
        }
        // Without --listen the time in req keeps its default; the option is not required for send.
        if (parser.isSet(listenOption) && !seconds(parser.value(listenOption), req.listenMs)) {
            error = QStringLiteral("--listen: '%1' is not a number of seconds above 0").arg(parser.value(listenOption));
            return false;
        }
        req.kind = CliRequest::Kind::Send;
        req.meaning = QStringLiteral("typed bytes");
    } else if (command == QLatin1String("upgrade")) {
        if (words.size() != 2) {
            error = words.size() < 2 ? QStringLiteral("upgrade needs FILE")
                                     : QStringLiteral("upgrade: unexpected argument '%1'").arg(words.at(2));
            return false;
        }
        // Checked without blocking (a FIFO or a device is refused from its
        // file status) and before anything is sent.
        FirmwareFile::Refusal refusal;
        if (!FirmwareFile::usable(words.at(1), &refusal)) {
            // A path that is not a regular file gets a message of its own, and any other refusal
            // passes on the detail that usable() reported.
            error = refusal.problem == FirmwareFile::NotRegular
                        ? QStringLiteral("upgrade: '%1' is not a regular file").arg(words.at(1))
                        : QStringLiteral("upgrade: cannot use '%1': %2").arg(words.at(1), refusal.detail);
            return false;
        }
        req.kind = CliRequest::Kind::Upgrade;
        req.firmwarePath = words.at(1);
        req.meaning = QStringLiteral("upgrade");
    } else {
        ModuleCommand module;
        // Gets the whole word list, with the command first, and writes its message straight into
        // error. Parsing into a local object keeps req.module untouched when the command is
        // refused.
        if (!ModuleCommand::parse(words, parser.isSet(lastOption), module, error))
            return false;
        // The frame and its meaning are copied out of the module command into the fields that send
        // fills too, so both kinds of command present them in the same place.
        req.module = module;
        req.frame = module.frame;
        req.meaning = module.meaning;
        req.awaited = module.awaited;
        // Only continuous ranging gets a kind of its own here. For the other module commands
        // req.kind keeps the value that a new CliRequest starts with.
        if (module.kind == ModuleCommand::Kind::Continuous) {
            // Required since the ranging has to end by itself in a script. It is asked for after
            // ModuleCommand::parse(), so a mistake in the command's words is reported first.
            if (!parser.isSet(forOption)) {
                error = QStringLiteral("range-continuous needs --for SECONDS");
                return false;
            }
            if (!seconds(parser.value(forOption), req.forMs)) {
                error = QStringLiteral("--for: '%1' is not a number of seconds above 0").arg(parser.value(forOption));
                return false;
            }
            req.kind = CliRequest::Kind::Continuous;
        }
    }
    return true;
}
