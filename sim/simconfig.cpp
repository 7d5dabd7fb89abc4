/*
 * Turns the simulator's command line into a SimConfig, or into one error text. The parser first
 * splits the arguments into options, then two local helpers check each number against its range
 * before storing it. Options that need more than a range check (the link and device pair, the
 * scene, the firmware directory, the code periods) are handled one by one, and the plain numbers
 * follow in a single chain. For most options, leaving one out keeps what the caller's config
 * already held, so the defaults live there and not here.
 */
#include "simconfig.h"

#include <QCommandLineParser>
#include <QDateTime>

#include <type_traits>

namespace {

// The whole text must be a decimal number within low..high, both ends included: "0x10" is refused
// and "010" is ten. A number too large for 64 bits clears ok and is refused as well. out is
// written only on success, so a refused value leaves the caller's default in place.
bool toInt(const QString &text, qint64 low, qint64 high, qint64 &out)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool toDouble(const QString &text, double low, double high, double &out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

} // namespace

// Returns false with error set at the first problem found. Values stored before that point stay in
// config, so a config from a failed call is only partly filled and should not be used. A request
// for help does not return at all.
bool parseSimArguments(const QStringList &arguments, SimConfig &config, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Vantor laser range-finder/designator module with its boot loader.\n"
        "\n"
        "Without --device it creates a pseudo-terminal, prints its device path as the\n"
        "first line on standard output, and serves the module's side of the line there.\n"
        "With --device it attaches to a real serial device (8N1, no flow control) and\n"
        "prints that path instead. A trace of every frame goes to standard error.\n"
        "\n"
        "Commands answered (55 code p1 p2 xor): 00 standby, 01 self-check,\n"
        "02/03/04 single/1 Hz/5 Hz ranging (p1 = 1 first, 2 last target), 05 designation\n"
        "(p1 = pulse code 1-16, p2 = seconds), 08 stop, 09 range gate (16-bit metres),\n"
        "0A shot count, 19-20 code set for codes 9-16 (period x 100), 21-30 code read.\n"
        "The upgrade request AA 55 04 70 00 00 00 74 followed within 5 s by 32 0A starts\n"
        "the YMODEM boot loader (CRC-16, 128/1024-byte blocks). It returns to normal mode\n"
        "after the end-of-batch header; for --boot-timeout seconds after that, a repeated\n"
        "end-of-batch header (the sender missed its ACK) is acknowledged again.\n"
        "The header's size field must be a plain decimal number (further fields after a\n"
        "blank are allowed) of at most 64 MiB, or empty; anything else is cancelled.\n"
        "\n"
        "Answers: 55 status value-low value-high temperature xor. Status bits: 01 first\n"
        "target, 02 last target, 04 several echoes, 10 alarm, 40 no echo, 80 emission.\n"
        "Value: distance in metres, shot count, range gate, or period x 100 for codes."));
    parser.addHelpOption();

    // These option objects serve twice: they declare the option to the parser, and later they are
    // the key by which its value is read. One with a value name as its last argument takes a
    // value; split-answers, mute and quiet have none and are plain switches.
    const QCommandLineOption link(QStringLiteral("link"),
        QStringLiteral("Also make a symbolic link to the pty at <path> (replaces an old link; removed at exit)."),
        QStringLiteral("path"));
    const QCommandLineOption device(QStringLiteral("device"),
        QStringLiteral("Attach to this serial device instead of creating a pty."), QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"),
        QStringLiteral("Baud rate for --device (default 115200)."), QStringLiteral("n"));
    const QCommandLineOption scene(QStringLiteral("scene"),
        QStringLiteral("Target distances in metres, comma separated, or 'none' (default 1250). "
                       "Two or more echoes beyond the range gate add an AA answer with three distances."),
        QStringLiteral("list"));
    const QCommandLineOption jitter(QStringLiteral("jitter"),
        QStringLiteral("Random +/- metres added to each echo (default 0)."), QStringLiteral("m"));
    const QCommandLineOption miss(QStringLiteral("miss"),
        QStringLiteral("Every <n>th ranging shot brings no echo back (status with 40, no distance), as a "
                       "shot past the target does (default 0: never)."),
        QStringLiteral("n"));
    const QCommandLineOption temperature(QStringLiteral("temperature"),
        QStringLiteral("Start and ambient temperature in Celsius (default 25)."), QStringLiteral("c"));
    const QCommandLineOption alarm(QStringLiteral("alarm-limit"),
        QStringLiteral("The alarm bit is set while the temperature is above this (default 50)."),
        QStringLiteral("c"));
    const QCommandLineOption drift(QStringLiteral("drift"),
        QStringLiteral("Largest random change of the temperature per second (default 0.05; 0 keeps it "
                       "steady apart from laser heating)."),
        QStringLiteral("c"));
    const QCommandLineOption shots(QStringLiteral("shots"),
        QStringLiteral("Shot counter at start (default 0)."), QStringLiteral("n"));
    const QCommandLineOption firmwareDir(QStringLiteral("firmware-dir"),
        QStringLiteral("Where the boot loader stores received files (default: working directory; created if missing)."),
        QStringLiteral("dir"));
    const QCommandLineOption bootTimeout(QStringLiteral("boot-timeout"),
        QStringLiteral("The boot loader gives up and returns to normal mode when the transfer has not "
                       "moved on for this long: only a header taken, a block stored or a file stored "
                       "count; refused packets, repeats, lone EOTs and noise do not (default 60)."),
        QStringLiteral("seconds"));
    const QCommandLineOption split(QStringLiteral("split-answers"),
        QStringLiteral("Fault: write each answer in 2 to 4 random pieces with pauses of 1 to 40 ms between them."));
    const QCommandLineOption corrupt(QStringLiteral("corrupt-check"),
        QStringLiteral("Fault: corrupt the check byte of every <n>th answer."), QStringLiteral("n"));
    const QCommandLineOption noise(QStringLiteral("noise"),
        QStringLiteral("Fault: put 1 to <n> random noise bytes before each answer (never a frame "
                       "header byte: 55, AA, DD, 76)."),
        QStringLiteral("n"));
    const QCommandLineOption dropAck(QStringLiteral("drop-ack"),
        QStringLiteral("Fault: the boot loader does not send its <n>th ACK (counted from 1); the "
                       "sender's repeat is acknowledged, the end-of-batch header's too."), QStringLiteral("n"));
    const QCommandLineOption cancelAt(QStringLiteral("cancel-at"),
        QStringLiteral("Fault: the boot loader cancels the transfer when block <n> arrives (0 = the header)."),
        QStringLiteral("n"));
    const QCommandLineOption mute(QStringLiteral("mute"),
        QStringLiteral("Fault: never answer anything (the trace still shows what came in)."));
    const QCommandLineOption silentAfter(QStringLiteral("silent-after"),
        QStringLiteral("Fault: after <n> answers the module answers nothing more (a module that stops "
                       "answering mid-test)."),
        QStringLiteral("n"));
    const QCommandLineOption codePeriod(QStringLiteral("code-period"),
        QStringLiteral("The factory period of a pulse code, 40.00-63.00 ms (repeatable): a module whose "
                       "code differs from the data sheet."),
        QStringLiteral("code=ms"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("Seed for every random choice (faults, temperature drift, jitter); "
                       "default from the clock, printed in the trace."),
        QStringLiteral("n"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No trace on standard error."));

    parser.addOptions({ link, device, baud, scene, jitter, miss, temperature, alarm, drift, shots, firmwareDir, bootTimeout,
                        split, corrupt, noise, dropAck, cancelAt, mute, silentAfter, codePeriod, seed, quiet });
    // parse() hands an error back, where process() would print it and end the program; the price
    // is that help must be handled by hand below.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // showHelp ends the process. Coming before the value checks, it lets --help work beside an
    // invalid value, though not beside an unknown option, which parse() has already refused.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }

    // The result is always false, so a check can set the error and fail in one return statement.
    auto bad = [&error](const QCommandLineOption &o, const QString &value) {
        error = QStringLiteral("invalid value for --%1: '%2'").arg(o.names().first(), value);
        return false;
    };
    // Reads an integer option, if given, into target within low..high.
    auto integer = [&](const QCommandLineOption &o, qint64 low, qint64 high, auto &target) {
        // An option left out counts as success and leaves target alone.
        if (!parser.isSet(o))
            return true;
        qint64 v = 0;
        if (!toInt(parser.value(o), low, high, v))
            return bad(o, parser.value(o));
        // The cast narrows to whatever type the config field has and checks nothing, so the limits
        // passed in must fit that type. decltype gives a reference here, which has to be stripped
        // first.
        target = std::remove_reference_t<decltype(target)>(v);
        return true;
    };
    auto real = [&](const QCommandLineOption &o, double low, double high, double &target) {
        if (parser.isSet(o) && !toDouble(parser.value(o), low, high, target))
            return bad(o, parser.value(o));
        return true;
    };

    // An option not given yields an empty text, which is how both modes are told apart in the
    // check below.
    config.linkPath = parser.value(link);
    config.devicePath = parser.value(device);
    if (!config.linkPath.isEmpty() && !config.devicePath.isEmpty()) {
        error = QStringLiteral("--link is for the pty mode and cannot be used with --device");
        return false;
    }
    if (parser.isSet(scene)) {
        const QString text = parser.value(scene).trimmed();
        // A given scene replaces the default one instead of adding to it, and "none" leaves the
        // list empty. "800, 1250" gives two targets; "800," is refused, because the empty part
        // after the comma is no number.
        config.scene.clear();
        if (text != QLatin1String("none")) {
            for (const QString &part : text.split(QLatin1Char(','))) {
                qint64 distance = 0;
                if (!toInt(part.trimmed(), 1, 65535, distance))
                    return bad(scene, text);
                config.scene << int(distance);
            }
        }
    }
    if (parser.isSet(firmwareDir)) {
        config.firmwareDir = parser.value(firmwareDir);
        // Giving the option with an empty value is an error, not a return to the default
        // directory.
        if (config.firmwareDir.isEmpty())
            return bad(firmwareDir, config.firmwareDir);
    }
    // One slot for each code, code 1 at index 0. Zero means no period was given; it cannot be
    // mistaken for one, since the smallest accepted period is stored as 4000.
    config.codePeriods = QVector<quint16>(16, 0);
    // The option may be repeated; when the same code is given twice, the later period wins.
    for (const QString &given : parser.values(codePeriod)) {
        const QStringList parts = given.split(QLatin1Char('='));
        qint64 code = 0;
        double ms = 0;
        // The size is tested first, so at(1) is not reached when the "=" is missing. "9=52.5"
        // passes and stores 5250 at index 8; "9=50=1" has three parts and is refused.
        if (parts.size() != 2 || !toInt(parts.at(0).trimmed(), 1, 16, code) || !toDouble(parts.at(1).trimmed(), 40, 63, ms))
            return bad(codePeriod, given);
        // Rounded, not truncated, because the product can land just under the whole number meant.
        // The largest value, 6300, fits quint16 easily.
        config.codePeriods[int(code - 1)] = quint16(qRound(ms * 100));
    }
    // Set before the chain below, so that --seed overwrites it when given and the clock's low 32
    // bits stand otherwise.
    config.seed = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
    // The chain stops at the first invalid value, and that one is the error reported. Mind the
    // lower limits: --miss accepts 0 as never, while --corrupt-check, --drop-ack and
    // --silent-after start at 1 and are turned off only by leaving them out. For --cancel-at, 0 is
    // a real choice, the header.
    if (!integer(baud, 50, 4000000, config.baud) || !integer(jitter, 0, 1000, config.jitter)
        || !integer(miss, 0, 1000000, config.missEvery)
        || !real(temperature, -100, 140, config.temperature) || !real(alarm, -100, 144, config.alarmLimit)
        || !real(drift, 0, 10, config.drift)
        || !integer(shots, 0, 0xFFFFFFFFLL, config.shots) || !integer(bootTimeout, 1, 3600, config.bootTimeout)
        || !integer(corrupt, 1, 1000000, config.corruptEvery) || !integer(noise, 1, 64, config.noiseMax)
        || !integer(dropAck, 1, 1000000, config.dropAck) || !integer(cancelAt, 0, 1000000, config.cancelAt)
        || !integer(silentAfter, 1, 1000000, config.silentAfter) || !integer(seed, 0, 0xFFFFFFFFLL, config.seed))
        return false;
    // The switches are assigned either way, so unlike the numbers they overwrite what config held
    // even when not given.
    config.splitAnswers = parser.isSet(split);
    config.mute = parser.isSet(mute);
    config.quiet = parser.isSet(quiet);
    return true;
}
