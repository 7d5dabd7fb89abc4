#include "cliarguments.h"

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

bool wholeNumber(const QString &text, int low, int high, int &out)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

bool decimal(const QString &text, double &out)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    if (!number.match(text).hasMatch())
        return false;
    out = text.toDouble();
    return true;
}

// Seconds as typed (decimals allowed), more than zero, at most a day.
bool seconds(const QString &text, int &ms)
{
    double value = 0;
    if (!decimal(text, value) || value <= 0 || value > LongestSeconds)
        return false;
    ms = qMax(1, qRound(value * 1000));
    return true;
}

QString targetWords(quint8 target)
{
    return target == CommandFrames::LastTarget ? QStringLiteral("last target") : QStringLiteral("first target");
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
                                "command, or exit 3 with the reason."),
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
    parser.addOption(csvOption);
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
        "  0    success\n"
        "  2    usage: bad arguments, nothing was sent\n"
        "  3    the port cannot be opened (missing, in use by another program, named on\n"
        "       standard error, no permission, not a serial device, or not there and free\n"
        "       within --wait), nothing was sent\n"
        "  4    no answer in time (upgrade: the module never asked for the file)\n"
        "  5    bad check byte or unexpected answer\n"
        "  6    the port went away during the command\n"
        "  7    upgrade failed (the port could not be opened again for the transfer, the file\n"
        "       could not be read, or the module stopped answering)\n"
        "  8    upgrade cancelled by the module\n"
        "  130  cancelled by the operator (Ctrl+C, SIGTERM, SIGHUP)\n");
}

CliArguments::Outcome CliArguments::fail(const QString &text)
{
    error = text;
    return Error;
}

CliArguments::Outcome CliArguments::parse(const QStringList &arguments)
{
    req = CliRequest();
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
    if (!parseCommand(words))
        return Error;
    req.csv = parser.isSet(csvOption);
    if (req.csv && parser.isSet(jsonOption))
        return fail(QStringLiteral("--json and --csv cannot be used together"));
    if (req.csv && req.kind == CliRequest::Kind::Upgrade)
        return fail(QStringLiteral("--csv applies to the module's answers, not to upgrade"));

    if (!parser.isSet(portOption) || parser.value(portOption).isEmpty())
        return fail(QStringLiteral("--port PATH is required"));
    req.portName = parser.value(portOption);
    const QString nameProblem = NetworkPortName::nameProblem(req.portName);
    if (!nameProblem.isEmpty())
        return fail(nameProblem);
    if (parser.isSet(baudOption) && req.portName.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive))
        return fail(QStringLiteral("--baud does not apply to a tcp:// port: the station's configuration sets its "
                                   "line (an rfc2217:// port takes the baud rate)"));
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

bool CliArguments::needArguments(const QStringList &words, int count, const QString &names)
{
    if (words.size() - 1 == count)
        return true;
    if (words.size() - 1 < count)
        error = QStringLiteral("%1 needs %2").arg(words.first(), names);
    else
        error = QStringLiteral("%1: unexpected argument '%2'").arg(words.first(), words.at(count + 1));
    return false;
}

bool CliArguments::numberArgument(const QStringList &words, int index, const QString &what, int low, int high,
                                  const QString &unit, int &out)
{
    if (wholeNumber(words.at(index), low, high, out))
        return true;
    error = QStringLiteral("%1: %2 '%3' is not one of %4-%5%6")
                .arg(words.first(), what, words.at(index)).arg(low).arg(high).arg(unit);
    return false;
}

bool CliArguments::parseCommand(const QStringList &words)
{
    const QString command = words.first();
    req.command = command;
    const bool ranging = command == QLatin1String("range") || command == QLatin1String("range-continuous");
    if (parser.isSet(lastOption) && !ranging) {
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
    const quint8 target = parser.isSet(lastOption) ? CommandFrames::LastTarget : CommandFrames::FirstTarget;
    int code = 0;
    int number = 0;

    if (command == QLatin1String("standby")) {
        if (!needArguments(words, 0, QString()))
            return false;
        req.frame = CommandFrames::standby();
        req.meaning = QStringLiteral("standby");
    } else if (command == QLatin1String("selfcheck")) {
        if (!needArguments(words, 0, QString()))
            return false;
        req.frame = CommandFrames::selfCheck();
        req.meaning = QStringLiteral("self-check");
    } else if (command == QLatin1String("range")) {
        if (!needArguments(words, 0, QString()))
            return false;
        req.frame = CommandFrames::singleRanging(target);
        req.meaning = QStringLiteral("single ranging, %1").arg(targetWords(target));
        req.awaited = CliRequest::Awaited::Distance;
    } else if (command == QLatin1String("range-continuous")) {
        if (!needArguments(words, 1, QStringLiteral("the rate, 1 or 5 (Hz)")))
            return false;
        if (words.at(1) == QLatin1String("1")) {
            req.frame = CommandFrames::continuous1Hz(target);
        } else if (words.at(1) == QLatin1String("5")) {
            req.frame = CommandFrames::continuous5Hz(target);
        } else {
            error = QStringLiteral("range-continuous: the rate must be 1 or 5 (Hz), not '%1'").arg(words.at(1));
            return false;
        }
        if (!parser.isSet(forOption)) {
            error = QStringLiteral("range-continuous needs --for SECONDS");
            return false;
        }
        if (!seconds(parser.value(forOption), req.forMs)) {
            error = QStringLiteral("--for: '%1' is not a number of seconds above 0").arg(parser.value(forOption));
            return false;
        }
        req.kind = CliRequest::Kind::Continuous;
        req.meaning = QStringLiteral("continuous ranging %1 Hz, %2").arg(words.at(1), targetWords(target));
        req.awaited = CliRequest::Awaited::Distance;
    } else if (command == QLatin1String("designate")) {
        if (!needArguments(words, 2, QStringLiteral("CODE and SECONDS")))
            return false;
        if (!numberArgument(words, 1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                            CommandFrames::LastPulseCode, QString(), code)
                || !numberArgument(words, 2, QStringLiteral("duration"), CommandFrames::FirstDesignationSecond,
                                   CommandFrames::LastDesignationSecond, QStringLiteral(" s"), number))
            return false;
        req.frame = CommandFrames::designate(code, number);
        req.meaning = QStringLiteral("designation, code %1 for %2 s").arg(code).arg(number);
    } else if (command == QLatin1String("stop")) {
        if (!needArguments(words, 0, QString()))
            return false;
        req.frame = CommandFrames::stop();
        req.meaning = QStringLiteral("stop ranging/designation");
    } else if (command == QLatin1String("gate")) {
        if (!needArguments(words, 1, QStringLiteral("METRES")))
            return false;
        if (!numberArgument(words, 1, QStringLiteral("range gate"), CommandFrames::LowestGate,
                            CommandFrames::HighestGate, QStringLiteral(" m"), number))
            return false;
        req.frame = CommandFrames::rangeGate(number);
        req.meaning = QStringLiteral("range gate %1 m").arg(number);
    } else if (command == QLatin1String("shots")) {
        if (!needArguments(words, 0, QString()))
            return false;
        req.frame = CommandFrames::shotCount();
        req.meaning = QStringLiteral("shot-count query");
        req.awaited = CliRequest::Awaited::ShotCount;
    } else if (command == QLatin1String("code-read")) {
        if (!needArguments(words, 1, QStringLiteral("CODE")))
            return false;
        if (!numberArgument(words, 1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                            CommandFrames::LastPulseCode, QString(), code))
            return false;
        req.frame = CommandFrames::codeRead(code);
        req.meaning = QStringLiteral("code read, code %1").arg(code);
        req.awaited = CliRequest::Awaited::Period;
    } else if (command == QLatin1String("code-set")) {
        if (!needArguments(words, 2, QStringLiteral("CODE and PERIOD")))
            return false;
        if (!wholeNumber(words.at(1), CommandFrames::FirstPulseCode, CommandFrames::LastPulseCode, code)
                || !CommandFrames::codeSettable(code)) {
            error = QStringLiteral("code-set: pulse code '%1' cannot be set (settable: %2-%3)")
                        .arg(words.at(1)).arg(CommandFrames::LastFixedPulseCode + 1).arg(CommandFrames::LastPulseCode);
            return false;
        }
        double period = 0;
        const int hundredths = decimal(words.at(2), period) ? CommandFrames::periodHundredths(period) : -1;
        if (hundredths < CommandFrames::LowestPeriodHundredths || hundredths > CommandFrames::HighestPeriodHundredths) {
            error = QStringLiteral("code-set: period '%1' is not within 40.00-63.00 ms").arg(words.at(2));
            return false;
        }
        req.frame = CommandFrames::codeSet(code, period);
        req.meaning = QStringLiteral("code set, code %1, period %2 ms").arg(code).arg(hundredths / 100.0, 0, 'f', 2);
    } else if (command == QLatin1String("send")) {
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
        if (!needArguments(words, 1, QStringLiteral("FILE")))
            return false;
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
        error = QStringLiteral("unknown command '%1'").arg(command);
        return false;
    }
    return true;
}
