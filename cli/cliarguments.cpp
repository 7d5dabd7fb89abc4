#include "cliarguments.h"

#include "plan/planreader.h"
#include "plan/runrecord.h"
#include "net/portname.h"

#include "protocol/commandframes.h"
#include "protocol/hextext.h"
#include "upgrade/firmwarefile.h"

#include <QRegularExpression>


namespace {

const QStringList BaudRates = { QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                                QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                                QStringLiteral("115200") };
constexpr double LongestSeconds = 86400.0;

// Seconds as typed (decimals allowed), more than zero, at most a day.
bool seconds(const QString &text, int &ms)
{
    double value = 0;
    if (!ModuleCommand::decimal(text, value) || value <= 0 || value > LongestSeconds)
        return false;
    ms = qMax(1, qRound(value * 1000));
    return true;
}

} // namespace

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
                                "away also waits this long for it to come back, to send stop (exit 6)."),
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
    , serialOption(QStringLiteral("serial"), QStringLiteral("test: the unit's serial number (required); names its record."),
                   QStringLiteral("SN"))
    , recordsOption(QStringLiteral("records"), QStringLiteral("test: the folder for the run's record (default: the "
                                                               "working directory; must exist)."),
                    QStringLiteral("DIR"))
    , yesOption(QStringLiteral("yes"), QStringLiteral("test: confirm the plan's prompts without asking (unattended "
                                                      "stations)."))
    , junitOption(QStringLiteral("junit"), QStringLiteral("test: also write a JUnit XML report, one test case per step."),
                  QStringLiteral("FILE"))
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
    parser.setApplicationDescription(QStringLiteral(
        "Drives a Vantor laser range-finder/designator module over a serial line from a script:\n"
        "sends the frame of one of the window's command buttons and prints the answer, sends\n"
        "typed bytes, or upgrades the module's firmware."));
    helpOption = parser.addHelpOption();
    versionOption = parser.addVersionOption();
    parser.addOptions({ portOption, baudOption, timeoutOption, waitOption, jsonOption, lastOption, forOption, listenOption });
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command and its arguments, below."),
                                 QStringLiteral("COMMAND [ARGS...]"));
    parser.addOptions({ csvOption, serialOption, recordsOption, yesOption, junitOption });
    parser.addOptions({ tlsCaOption, tlsCertOption, tlsKeyOption, tlsPinOption });
}

QString CliArguments::helpText() const
{
    return parser.helpText() + QStringLiteral(
        "\n"
        "Commands (each sends the frame of the window's button and waits for the answer):\n"
        "  standby                    standby (55 00)\n"
        "  selfcheck                  self-check (55 01)\n"
        "  range [--last]             single ranging (55 02)\n"
        "  range-continuous 1|5 --for SECONDS [--last]\n"
        "                             continuous ranging at 1 Hz (55 03) or 5 Hz (55 04): prints\n"
        "                             every answer for SECONDS, then sends stop (55 08); Ctrl+C\n"
        "                             ends it early, also with stop\n"
        "  designate CODE SECONDS     laser designation with pulse code 1-16 for 1-60 s (55 05)\n"
        "  stop                       stop ranging/designation (55 08)\n"
        "  gate METRES                range gate, 50-20000 m (55 09)\n"
        "  shots                      shot-count query (55 0A)\n"
        "  code-read CODE             period of pulse code 1-16 (55 21-30)\n"
        "  code-set CODE PERIOD       period of pulse code 9-16, 40.00-63.00 ms, rounded to\n"
        "                             two decimals (55 19-20)\n"
        "  send HEX...                the bytes typed as hex pairs (\"55 0A 00 00 5F\" or\n"
        "                             \"550a00005f\"), sent as they are; with --listen SECONDS\n"
        "                             prints what comes back\n"
        "  upgrade FILE               upgrade request (AA 55 04 70 00 00 00 74), one second\n"
        "                             later 32 0A, then the file by YMODEM; Ctrl+C cancels\n"
        "  test PLAN --serial SN [--records DIR] [--yes] [--junit FILE]\n"
        "                             runs the YAML test plan PLAN on the unit SN: prints each\n"
        "                             step's outcome and the verdict (PASS, FAIL or ERROR) last,\n"
        "                             and writes the record DIR/SN_YYYYMMDD-HHMMSS_VERDICT.jsonl\n"
        "                             (the OCP test output format 2.0). Prompts wait for Enter;\n"
        "                             --yes confirms them; without a terminal and without --yes\n"
        "                             a plan with prompts is refused before anything is sent\n"
        "\n"
        "Readings: with --csv, standard output carries only the answers' readings, a header\n"
        "line, then one record per answer with the columns time, elapsed_s, kind, status,\n"
        "distance1_m, distance2_m, distance3_m, temperature_c, alarm, emission, return, value,\n"
        "frame. range-continuous ends with a summary of the run (count, mean, std dev, min,\n"
        "max of each distance and the temperature): in words, as one JSON object with\n"
        "--json, or as the last line on standard error with --csv.\n"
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
        "  6    the port went away during the command\n"
        "  7    upgrade failed (the file could not be read, or the module stopped answering)\n"
        "  8    upgrade cancelled by the module\n"
        "  9    test: the record could not be written (the verdict is ERROR)\n"
        "  10   another program had the port open while answers were awaited (named on\n"
        "       standard error): answers may be missing (test: that step is ERROR)\n"
        "  130  cancelled by the operator (Ctrl+C, SIGTERM, SIGHUP)\n"
        "test with the verdict ERROR exits 3 to 6 or 10 for what kept a step from being judged.\n");
}

CliArguments::Outcome CliArguments::fail(const QString &text)
{
    error = text;
    return Error;
}

CliArguments::Outcome CliArguments::parse(const QStringList &arguments)
{
    req = CliRequest();
    req.commandLine = arguments.join(QLatin1Char(' '));
    error.clear();
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(helpOption))
        return ShowHelp;
    if (parser.isSet(versionOption))
        return ShowVersion;

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return fail(QStringLiteral("no command given"));
    const bool test = words.first() == QLatin1String("test");
    for (const QCommandLineOption &option : { serialOption, recordsOption, yesOption, junitOption }) {
        if (!test && parser.isSet(option))
            return fail(QStringLiteral("--%1 applies only to test").arg(option.names().constLast()));
    }
    if (!(test ? parseTest(words) : parseCommand(words)))
        return Error;
    req.csv = parser.isSet(csvOption);
    if (req.csv && parser.isSet(jsonOption))
        return fail(QStringLiteral("--json and --csv cannot be used together"));
    if (req.csv && req.kind == CliRequest::Kind::Upgrade)
        return fail(QStringLiteral("--csv applies to the module's answers, not to upgrade"));
    if (req.csv && req.kind == CliRequest::Kind::Test)
        return fail(QStringLiteral("--csv applies to single commands, not to test"));

    if (!parser.isSet(portOption) || parser.value(portOption).isEmpty())
        return fail(QStringLiteral("--port PATH is required"));
    req.portName = parser.value(portOption);
    const QString nameProblem = NetworkPortName::nameProblem(req.portName);
    if (!nameProblem.isEmpty())
        return fail(nameProblem);
    NetworkPortName network;
    const bool isNetwork = NetworkPortName::parse(req.portName, &network, nullptr);
    if (parser.isSet(baudOption) && isNetwork && network.kind == NetworkPortName::RawTcp)
        return fail(QStringLiteral("--baud does not apply to a %1 port: the station's configuration sets its "
                                   "line (an rfc2217:// port takes the baud rate)").arg(network.scheme()));
    req.tls.caFile = parser.value(tlsCaOption);
    req.tls.certFile = parser.value(tlsCertOption);
    req.tls.keyFile = parser.value(tlsKeyOption);
    req.tls.pin = parser.isSet(tlsPinOption);
    for (const QCommandLineOption &option : { tlsCaOption, tlsCertOption, tlsKeyOption, tlsPinOption }) {
        if (parser.isSet(option) && !(isNetwork && network.tls))
            return fail(QStringLiteral("--%1 applies only to an rfc2217s:// or tls:// port").arg(option.names().constLast()));
    }
    if (req.tls.pin && !req.tls.caFile.isEmpty())
        return fail(QStringLiteral("--tls-pin and --tls-ca cannot be used together: the server is trusted by "
                                   "its pinned fingerprint or by the CA"));
    const QString tlsProblem = req.tls.problem();
    if (!tlsProblem.isEmpty())
        return fail(tlsProblem);
    if (parser.isSet(baudOption)) {
        if (!BaudRates.contains(parser.value(baudOption)))
            return fail(QStringLiteral("baud rate '%1' is not one of %2")
                            .arg(parser.value(baudOption), BaudRates.join(QStringLiteral(", "))));
        req.baudRate = parser.value(baudOption).toInt();
    }
    if (parser.isSet(timeoutOption) && !seconds(parser.value(timeoutOption), req.timeoutMs))
        return fail(QStringLiteral("--timeout: '%1' is not a number of seconds above 0").arg(parser.value(timeoutOption)));
    if (parser.isSet(waitOption) && !seconds(parser.value(waitOption), req.waitMs))
        return fail(QStringLiteral("--wait: '%1' is not a number of seconds above 0").arg(parser.value(waitOption)));
    req.json = parser.isSet(jsonOption);
    return Run;
}

bool CliArguments::parseTest(const QStringList &words)
{
    req.command = words.first();
    req.kind = CliRequest::Kind::Test;
    if (parser.isSet(lastOption) || parser.isSet(forOption) || parser.isSet(listenOption)) {
        error = QStringLiteral("test: --last, --for and --listen belong in the plan's steps");
        return false;
    }
    if (words.size() != 2) {
        error = words.size() < 2 ? QStringLiteral("test needs PLAN")
                                 : QStringLiteral("test: unexpected argument '%1'").arg(words.at(2));
        return false;
    }
    if (!parser.isSet(serialOption)) {
        error = QStringLiteral("test needs --serial SN");
        return false;
    }
    req.serial = parser.value(serialOption);
    QString why;
    if (!RunRecord::serialUsable(req.serial, &why)) {
        error = QStringLiteral("--serial: %1").arg(why);
        return false;
    }
    if (parser.isSet(recordsOption))
        req.recordsFolder = parser.value(recordsOption);
    if (!RunRecord::folderUsable(req.recordsFolder, &why)) {
        error = QStringLiteral("--records: %1").arg(why);
        return false;
    }
    req.junitPath = parser.value(junitOption);
    req.confirmPrompts = parser.isSet(yesOption);
    req.planPath = words.at(1);
    if (!PlanReader::readFile(req.planPath, req.plan, error))
        return false;
    req.meaning = QStringLiteral("test plan %1").arg(req.plan.name);
    return true;
}

bool CliArguments::parseCommand(const QStringList &words)
{
    const QString command = words.first();
    req.command = command;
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
        if (!parseHexInput(words.mid(1).join(QLatin1Char(' ')), req.frame, &hexError)) {
            error = QStringLiteral("send: %1").arg(hexError);
            return false;
        }
        if (req.frame.isEmpty()) {
            error = QStringLiteral("send: no bytes given");
            return false;
        }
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
        if (!ModuleCommand::parse(words, parser.isSet(lastOption), module, error))
            return false;
        req.frame = module.frame;
        req.meaning = module.meaning;
        req.awaited = module.awaited;
        if (module.kind == ModuleCommand::Kind::Continuous) {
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
