#include "simconfig.h"

#include <QCommandLineParser>
#include <QDateTime>

namespace {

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
        "the YMODEM boot loader (CRC-16, 128/1024-byte blocks)."));
    parser.addHelpOption();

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
    const QCommandLineOption temperature(QStringLiteral("temperature"),
        QStringLiteral("Start and ambient temperature in Celsius (default 25)."), QStringLiteral("c"));
    const QCommandLineOption alarm(QStringLiteral("alarm-limit"),
        QStringLiteral("The alarm bit is set while the temperature is above this (default 50)."),
        QStringLiteral("c"));
    const QCommandLineOption shots(QStringLiteral("shots"),
        QStringLiteral("Shot counter at start (default 0)."), QStringLiteral("n"));
    const QCommandLineOption firmwareDir(QStringLiteral("firmware-dir"),
        QStringLiteral("Where the boot loader stores received files (default: working directory; created if missing)."),
        QStringLiteral("dir"));
    const QCommandLineOption bootTimeout(QStringLiteral("boot-timeout"),
        QStringLiteral("The boot loader gives up and returns to normal mode when the sender has sent "
                       "no packet or EOT for this long; noise does not count (default 60)."),
        QStringLiteral("seconds"));
    const QCommandLineOption split(QStringLiteral("split-answers"),
        QStringLiteral("Fault: write each answer in random pieces with short random pauses between them."));
    const QCommandLineOption corrupt(QStringLiteral("corrupt-check"),
        QStringLiteral("Fault: corrupt the check byte of every <n>th answer."), QStringLiteral("n"));
    const QCommandLineOption noise(QStringLiteral("noise"),
        QStringLiteral("Fault: put 1 to <n> random noise bytes before each answer (never a frame "
                       "header byte: 55, AA, DD, 76)."),
        QStringLiteral("n"));
    const QCommandLineOption dropAck(QStringLiteral("drop-ack"),
        QStringLiteral("Fault: the boot loader does not send its <n>th ACK (counted from 1)."), QStringLiteral("n"));
    const QCommandLineOption cancelAt(QStringLiteral("cancel-at"),
        QStringLiteral("Fault: the boot loader cancels the transfer when block <n> arrives (0 = the header)."),
        QStringLiteral("n"));
    const QCommandLineOption mute(QStringLiteral("mute"),
        QStringLiteral("Fault: never answer anything (the trace still shows what came in)."));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("Seed for every random choice (faults, temperature drift, jitter); "
                       "default from the clock, printed in the trace."),
        QStringLiteral("n"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No trace on standard error."));

    parser.addOptions({ link, device, baud, scene, jitter, temperature, alarm, shots, firmwareDir, bootTimeout,
                        split, corrupt, noise, dropAck, cancelAt, mute, seed, quiet });
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }

    qint64 n = 0;
    double d = 0;
    auto bad = [&error](const QCommandLineOption &o, const QString &value) {
        error = QStringLiteral("invalid value for --%1: '%2'").arg(o.names().first(), value);
        return false;
    };

    config.linkPath = parser.value(link);
    config.devicePath = parser.value(device);
    if (!config.linkPath.isEmpty() && !config.devicePath.isEmpty()) {
        error = QStringLiteral("--link is for the pty mode and cannot be used with --device");
        return false;
    }
    if (parser.isSet(baud)) {
        if (!toInt(parser.value(baud), 50, 4000000, n))
            return bad(baud, parser.value(baud));
        config.baud = qint32(n);
    }
    if (parser.isSet(scene)) {
        const QString text = parser.value(scene).trimmed();
        config.scene.clear();
        if (text != QLatin1String("none")) {
            for (const QString &part : text.split(QLatin1Char(','))) {
                if (!toInt(part.trimmed(), 1, 65535, n))
                    return bad(scene, text);
                config.scene << int(n);
            }
        }
    }
    if (parser.isSet(jitter)) {
        if (!toInt(parser.value(jitter), 0, 1000, n))
            return bad(jitter, parser.value(jitter));
        config.jitter = int(n);
    }
    if (parser.isSet(temperature)) {
        if (!toDouble(parser.value(temperature), -100, 140, d))
            return bad(temperature, parser.value(temperature));
        config.temperature = d;
    }
    if (parser.isSet(alarm)) {
        if (!toDouble(parser.value(alarm), -100, 144, d))
            return bad(alarm, parser.value(alarm));
        config.alarmLimit = d;
    }
    if (parser.isSet(shots)) {
        if (!toInt(parser.value(shots), 0, 0xFFFFFFFFLL, n))
            return bad(shots, parser.value(shots));
        config.shots = quint32(n);
    }
    if (parser.isSet(firmwareDir)) {
        config.firmwareDir = parser.value(firmwareDir);
        if (config.firmwareDir.isEmpty())
            return bad(firmwareDir, config.firmwareDir);
    }
    if (parser.isSet(bootTimeout)) {
        if (!toInt(parser.value(bootTimeout), 1, 3600, n))
            return bad(bootTimeout, parser.value(bootTimeout));
        config.bootTimeout = int(n);
    }
    config.splitAnswers = parser.isSet(split);
    if (parser.isSet(corrupt)) {
        if (!toInt(parser.value(corrupt), 1, 1000000, n))
            return bad(corrupt, parser.value(corrupt));
        config.corruptEvery = int(n);
    }
    if (parser.isSet(noise)) {
        if (!toInt(parser.value(noise), 1, 64, n))
            return bad(noise, parser.value(noise));
        config.noiseMax = int(n);
    }
    if (parser.isSet(dropAck)) {
        if (!toInt(parser.value(dropAck), 1, 1000000, n))
            return bad(dropAck, parser.value(dropAck));
        config.dropAck = int(n);
    }
    if (parser.isSet(cancelAt)) {
        if (!toInt(parser.value(cancelAt), 0, 1000000, n))
            return bad(cancelAt, parser.value(cancelAt));
        config.cancelAt = int(n);
    }
    config.mute = parser.isSet(mute);
    if (parser.isSet(seed)) {
        if (!toInt(parser.value(seed), 0, 0xFFFFFFFFLL, n))
            return bad(seed, parser.value(seed));
        config.seed = quint32(n);
    } else {
        config.seed = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
    }
    config.quiet = parser.isSet(quiet);
    return true;
}
