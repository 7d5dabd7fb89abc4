/*
 * Plays the module in normal mode: feed() collects line bytes, parse() cuts frames out of them,
 * and the two handlers change the state and reply through answer(). Ranging and designation share
 * one activity state, so starting one ends the other, and their timers send further answers
 * without new input. Laser pulses raise the shot counter and the temperature, a one-second timer
 * pulls the temperature back towards ambient, and the alarm bit follows from it. An upgrade
 * request opens a short window in which its follow-up hands all input to the boot loader until
 * that is inactive again.
 */
#include "vantormodule.h"
#include "simconfig.h"
#include "simoutput.h"
#include "simtrace.h"
#include "ymodemreceiver.h"
#include "protocol/frames.h"
#include "upgrade/ymodembytes.h"

#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {
constexpr int StaleFrameMs = 200;      // a frame must arrive within this
constexpr int UpgradeFollowUpMs = 5000; // 32 0A must follow the request within this
constexpr int MaxLongPayload = 16;     // longer "long frames" are taken for noise
constexpr double HeatPerShot = 0.02;   // Celsius per laser pulse
constexpr double CoolingPerSecond = 0.01; // fraction of the gap to ambient closed each second
constexpr quint16 MinPeriod = 4000;    // 40.00 ms
constexpr quint16 MaxPeriod = 6300;    // 63.00 ms

// The fraction is padded to two digits, so 4005 reads 40.05 ms and not 40.5 ms.
QString periodText(quint16 period100)
{
    return QStringLiteral("%1.%2 ms").arg(period100 / 100).arg(period100 % 100, 2, 10, QLatin1Char('0'));
}

QString targetText(quint8 target)
{
    return target == 1 ? QStringLiteral("first target") : QStringLiteral("last target");
}
} // namespace

// The generator is seeded one higher than the one in SimOutput, so the two do not draw the same
// sequence. A zero or absent entry in codePeriods keeps the factory period; the highest of these
// is 6250 for code 16, inside MaxPeriod.
VantorModule::VantorModule(SimOutput *out, const SimConfig &c, QObject *parent)
    : QObject(parent), output(out), config(c), bootLoader(new YmodemReceiver(out, c, this)), rng(c.seed + 1),
      staleTimer(new QTimer(this)), rangeTimer(new QTimer(this)), designationTimer(new QTimer(this)),
      shots(c.shots), temperature(c.temperature), thermalTimer(new QTimer(this))
{
    // Factory periods: code k has 40.00 + 1.50 x (k - 1) ms.
    for (int k = 0; k < 16; ++k)
        periods[size_t(k)] = k < c.codePeriods.size() && c.codePeriods.at(k) ? c.codePeriods.at(k)
                                                                              : quint16(MinPeriod + 150 * k);

    staleTimer->setSingleShot(true);
    // Nothing more came: a frame waiting in the buffer will never complete.
    connect(staleTimer, &QTimer::timeout, this, [this] { parse(true); });
    rangeTimer->setTimerType(Qt::PreciseTimer);
    connect(rangeTimer, &QTimer::timeout, this, &VantorModule::fireRanging);
    designationTimer->setTimerType(Qt::PreciseTimer);
    connect(designationTimer, &QTimer::timeout, this, &VantorModule::designationTick);
    connect(thermalTimer, &QTimer::timeout, this, &VantorModule::thermalTick);
    thermalTimer->start(1000);
    connect(bootLoader, &YmodemReceiver::finished, this, [] { SimTrace::note(QStringLiteral("module: normal mode")); });
    // Taken from the start temperature, so a module that starts hot does not trace a switch to
    // alarm at the first thermal tick.
    alarmOn = alarmBit() != 0;
}

int VantorModule::randomInt(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

void VantorModule::feed(const QByteArray &bytes)
{
    if (bootLoader->isActive()) {
        bootLoader->feed(bytes);
        return;
    }
    buffer.append(bytes);
    parse();
}

// Looks at the first byte to choose a frame type, then consumes a whole frame or moves one byte to
// the noise and tries again. An unfinished frame stops the loop until more bytes come. With stale
// set it loses its first byte instead, so a complete frame hidden behind it is still found and the
// buffer ends up empty.
void VantorModule::parse(bool stale)
{
    QByteArray noise;
    // Called before a frame is traced, so that the trace keeps the order in which the bytes
    // arrived.
    auto flushNoise = [&noise, stale] {
        if (!noise.isEmpty())
            SimTrace::rx(noise, stale ? QStringLiteral("incomplete frame: dropped")
                                      : QStringLiteral("no command frame: ignored"));
        noise.clear();
    };
    auto skipOne = [&] {
        noise.append(buffer.at(0));
        buffer.remove(0, 1);
    };

    while (!buffer.isEmpty()) {
        const quint8 lead = quint8(buffer.at(0));
        if (lead == Frames::CommandHeader) {
            if (buffer.size() < Frames::CommandFrameSize) {
                if (!stale)
                    break;
                skipOne();
                continue;
            }
            const QByteArray frame = buffer.left(Frames::CommandFrameSize);
            const quint8 check = Frames::xorCheck(frame, 4);
            flushNoise();
            if (check != quint8(frame.at(4))) {
                SimTrace::rx(frame, QStringLiteral("bad check (should be %1): header byte dropped, looking again")
                                        .arg(check, 2, 16, QLatin1Char('0')).toUpper());
                // Dropping just the header lets a real frame that begins inside these bytes be
                // found.
                buffer.remove(0, 1);
                continue;
            }
            buffer.remove(0, Frames::CommandFrameSize);
            handleCommand(frame);
        } else if (lead == Frames::LongHeader1) {
            // The second byte is tested as soon as it is there; a lone first header byte waits in
            // the next test.
            if (buffer.size() >= 2 && quint8(buffer.at(1)) != Frames::LongHeader2) {
                skipOne();
                continue;
            }
            if (buffer.size() < 3) {
                if (!stale)
                    break;
                skipOne();
                continue;
            }
            const int length = quint8(buffer.at(2));
            // The limit keeps a random length byte from holding back the commands behind it while
            // up to 255 payload bytes are awaited.
            if (length == 0 || length > MaxLongPayload) {
                skipOne();
                continue;
            }
            // Two header bytes, the length, the payload and the check: a payload of 4 makes 8
            // bytes with the check at index 7.
            if (buffer.size() < length + 4) {
                if (!stale)
                    break;
                skipOne();
                continue;
            }
            const QByteArray frame = buffer.left(length + 4);
            const quint8 check = Frames::sumCheck(frame, 2, length + 1);
            flushNoise();
            if (check != quint8(frame.at(length + 3))) {
                SimTrace::rx(frame, QStringLiteral("long frame with bad check (should be %1): header byte dropped, looking again")
                                        .arg(check, 2, 16, QLatin1Char('0')).toUpper());
                buffer.remove(0, 1);
                continue;
            }
            buffer.remove(0, length + 4);
            // Outside the window after an upgrade request, 0x32 has no meaning here and ends up as
            // noise.
            handleLongFrame(frame);
        } else if (lead == 0x32 && upgradeArmed.isValid() && upgradeArmed.elapsed() < UpgradeFollowUpMs) {
            if (buffer.size() < 2) {
                if (!stale)
                    break;
                skipOne();
                continue;
            }
            if (buffer.at(1) != '\n') {
                skipOne();
                continue;
            }
            flushNoise();
            SimTrace::rx(buffer.left(2), QStringLiteral("upgrade follow-up \"2\\n\": entering the boot loader"));
            buffer.remove(0, 2);
            enterBootLoader();
            // Bytes behind the follow-up already belong to the boot loader. They are copied before
            // the buffer is cleared, and the early return skips the timer restart at the end.
            const QByteArray rest = buffer;
            buffer.clear();
            staleTimer->stop();
            if (!rest.isEmpty())
                bootLoader->feed(rest);
            return;
        } else if ((lead == YmodemBytes::SOH || lead == YmodemBytes::STX) && bootLoader->answersBatchEndRepeat()) {
            const int need = lead == YmodemBytes::SOH ? int(YmodemBytes::PacketSize) : int(YmodemBytes::BigPacketSize);
            if (buffer.size() < need) {
                if (!stale)
                    break;
                skipOne();
                continue;
            }
            flushNoise();
            // A packet that is not the repeated header loses one byte, and the rest is searched
            // for commands.
            if (!bootLoader->answerBatchEndRepeat(buffer.left(need))) {
                skipOne();
                continue;
            }
            buffer.remove(0, need);
        } else {
            skipOne();
        }
    }
    flushNoise();
    // Each call that leaves a partial frame restarts the 200 ms, so the limit applies to the gap
    // since the last bytes and not to the whole frame.
    if (buffer.isEmpty())
        staleTimer->stop();
    else
        staleTimer->start(StaleFrameMs);
}

void VantorModule::handleCommand(const QByteArray &frame)
{
    const quint8 code = quint8(frame.at(1));
    const quint8 p1 = quint8(frame.at(2));
    const quint8 p2 = quint8(frame.at(3));

    switch (code) {
    case 0x00:
        SimTrace::rx(frame, QStringLiteral("standby"));
        stopActivity(QStringLiteral("standby"));
        answer(alarmBit(), 0, QStringLiteral("standby"));
        return;
    case 0x01: {
        SimTrace::rx(frame, QStringLiteral("self-check"));
        const quint16 faults = alarmBit() ? 0x0001 : 0x0000;
        answer(alarmBit(), faults, faults ? QStringLiteral("self-check: over temperature") : QStringLiteral("self-check: passed"));
        return;
    }
    case 0x02:
    case 0x03:
    case 0x04: {
        const QString what = code == 0x02 ? QStringLiteral("single ranging")
                             : code == 0x03 ? QStringLiteral("continuous ranging 1 Hz")
                                            : QStringLiteral("continuous ranging 5 Hz");
        // Tested before startRanging(), so a refused command leaves a running activity alone.
        if (p1 != 1 && p1 != 2) {
            SimTrace::rx(frame, QStringLiteral("%1 with unknown target %2: ignored").arg(what).arg(p1));
            return;
        }
        SimTrace::rx(frame, QStringLiteral("%1, %2").arg(what, targetText(p1)));
        startRanging(code, p1);
        return;
    }
    case 0x05:
        // The code range also keeps the index code - 1 inside the 16 periods.
        if (p1 < 1 || p1 > 16 || p2 < 1 || p2 > 99) {
            SimTrace::rx(frame, QStringLiteral("designation with code %1 for %2 s: out of range, ignored").arg(p1).arg(p2));
            return;
        }
        SimTrace::rx(frame, QStringLiteral("designation, code %1 for %2 s").arg(p1).arg(p2));
        startDesignation(p1, p2);
        return;
    case 0x08:
        SimTrace::rx(frame, QStringLiteral("stop ranging/designation"));
        // Stopping comes first because it counts the last designation pulses, which the shot count
        // in the answer must include.
        stopActivity(QStringLiteral("stop"));
        answer(alarmBit(), shotValue(), QStringLiteral("stopped, shot count %1").arg(shots));
        return;
    case 0x09:
        // Low byte first: p1 0xF4 and p2 0x01 give 0x01F4, 500 m. A gate of 0 lets every echo
        // through.
        gate = quint16(p1 | (p2 << 8));
        SimTrace::rx(frame, QStringLiteral("range gate %1 m").arg(gate));
        answer(alarmBit(), gate, QStringLiteral("range gate set to %1 m").arg(gate));
        return;
    case 0x0A:
        SimTrace::rx(frame, QStringLiteral("shot-count query"));
        answer(alarmBit(), shotValue(), QStringLiteral("shot count %1").arg(shots));
        return;
    default:
        break;
    }

    if (code >= 0x11 && code <= 0x20) {
        const int pulseCode = code - 0x10;
        const quint16 period = quint16(p1 | (p2 << 8));
        // A reference, so the answer below carries the period in force after the command. A
        // refused change shows up as the old value coming back.
        quint16 &stored = periods[size_t(pulseCode - 1)];
        SimTrace::rx(frame, QStringLiteral("code set: code %1, period %2").arg(pulseCode).arg(periodText(period)));
        QString result;
        // Command 0x19 sets code 9, the first that can be changed from the line. The periods of
        // codes 1 to 8 can differ from the factory ones through the configuration alone.
        if (pulseCode <= 8)
            result = QStringLiteral("code %1 is fixed, period stays %2").arg(pulseCode).arg(periodText(stored));
        else if (period < MinPeriod || period > MaxPeriod)
            result = QStringLiteral("period out of range %1..%2, stays %3")
                         .arg(periodText(MinPeriod), periodText(MaxPeriod), periodText(stored));
        else {
            stored = period;
            result = QStringLiteral("code %1 period set to %2").arg(pulseCode).arg(periodText(stored));
        }
        answer(alarmBit(), stored, result);
        return;
    }
    if (code >= 0x21 && code <= 0x30) {
        const int pulseCode = code - 0x20;
        const quint16 stored = periods[size_t(pulseCode - 1)];
        SimTrace::rx(frame, QStringLiteral("code read: code %1").arg(pulseCode));
        answer(alarmBit(), stored, QStringLiteral("code %1 period %2").arg(pulseCode).arg(periodText(stored)));
        return;
    }
    SimTrace::rx(frame, QStringLiteral("unknown command %1: ignored").arg(code, 2, 16, QLatin1Char('0')).toUpper());
}

void VantorModule::handleLongFrame(const QByteArray &frame)
{
    // Cuts off the three leading bytes and the check. parse() refuses length 0, so the payload has
    // a first byte to report below.
    const QByteArray payload = frame.mid(3, frame.size() - 4);
    if (payload == QByteArray::fromHex("70000000")) {
        SimTrace::rx(frame, QStringLiteral("upgrade request: waiting for the follow-up 32 0A"));
        // A repeated request starts the window afresh.
        upgradeArmed.start();
        return;
    }
    SimTrace::rx(frame, QStringLiteral("long frame with command %1: not understood, ignored")
                            .arg(quint8(payload.at(0)), 2, 16, QLatin1Char('0')).toUpper());
}

// Ranging and designation end first, so that their answers do not mix with the boot loader's
// bytes. Clearing the window means a later 0x32 needs a new request.
void VantorModule::enterBootLoader()
{
    stopActivity(QStringLiteral("upgrade"));
    upgradeArmed.invalidate();
    bootLoader->start();
}

void VantorModule::startRanging(quint8 code, quint8 newTarget)
{
    if (activity != Activity::Idle)
        stopActivity(QStringLiteral("new ranging command"));
    target = newTarget;
    // The first shot is fired at once, not after one timer interval. A single ranging ends here
    // with the activity still idle.
    fireRanging();
    if (code == 0x02)
        return;
    activity = Activity::Ranging;
    rangeTimer->start(code == 0x03 ? 1000 : 200);
}

void VantorModule::fireRanging()
{
    ++shots;
    temperature += HeatPerShot;
    // Counted apart from shots, which also holds designation pulses, so these do not shift the
    // missed shots. With missEvery 3, ranging shots 3, 6 and 9 bring no echo.
    ++rangingShots;
    const bool missed = config.missEvery > 0 && rangingShots % quint64(config.missEvery) == 0;
    QVector<int> echoes;
    for (int distance : config.scene) {
        // The bounds keep a jittered distance within the 16-bit answer value. The gate is applied
        // afterwards, so a target close to it may come and go between shots.
        if (config.jitter > 0)
            distance = qBound(0, distance + randomInt(-config.jitter, config.jitter), 65535);
        if (distance >= gate && !missed)
            echoes << distance;
    }
    // The wanted echo goes to the front: from 500, 1250 and 3000 m the first target reports 500
    // and the last target 3000.
    std::sort(echoes.begin(), echoes.end());
    if (target == 2)
        std::reverse(echoes.begin(), echoes.end());

    // Without alarm, a first-target shot gives 0x81 for one echo, 0x85 for several and 0xC1 for
    // none.
    quint8 status = Emission | (target == 1 ? FirstTarget : LastTarget) | alarmBit();
    quint16 value = 0;
    QString meaning;
    if (missed) {
        status |= NoReturn;
        meaning = QStringLiteral("ranging: no echo (missed shot)");
    } else if (echoes.isEmpty()) {
        status |= NoReturn;
        meaning = QStringLiteral("ranging: no echo beyond the %1 m gate").arg(gate);
    } else {
        value = quint16(echoes.first());
        if (echoes.size() > 1)
            status |= SeveralEchoes;
        meaning = QStringLiteral("ranging: %1 %2 m").arg(targetText(target)).arg(value);
    }
    answer(status, value, meaning);
    if (echoes.size() > 1) {
        // value() yields 0 past the end of the list, so two echoes leave the third field 0; echoes
        // after the third are not sent. The order is that of the sort above, farthest first for
        // the last target.
        const quint16 d2 = quint16(echoes.value(1));
        const quint16 d3 = quint16(echoes.value(2));
        output->sendAnswer(Frames::answerAA(value, d2, d3),
                           QStringLiteral("AA answer: echoes %1, %2, %3 m").arg(value).arg(d2).arg(d3));
    }
}

void VantorModule::startDesignation(quint8 code, quint8 seconds)
{
    if (activity != Activity::Idle)
        stopActivity(QStringLiteral("designation"));
    activity = Activity::Designating;
    designationCode = code;
    designationSeconds = seconds;
    designationPulses = 1; // the first pulse leaves at once
    ++shots;
    temperature += HeatPerShot;
    designationTicks = 0;
    designationClock.start();
    designationTimer->start(100);
    answer(Emission | alarmBit(), shotValue(),
           QStringLiteral("designation started: code %1 (%2) for %3 s")
               .arg(code)
               .arg(periodText(periods[size_t(code - 1)]))
               .arg(seconds));
}

// Works out the pulses due from the clock, not from the number of ticks, so a late tick loses none
// and a second call at the same moment adds none. At 40.00 ms, 100 ms after the start, 10000 /
// 4000 + 1 gives 3 pulses: at 0, 40 and 80 ms.
bool VantorModule::countPulses()
{
    // Read anew on each call, so a code set command takes effect during a designation. It cannot
    // be 0: the constructor replaces zeros and the command checks the range.
    const qint64 period = periods[size_t(designationCode - 1)]; // in 10 us units
    const qint64 durationMs = qint64(designationSeconds) * 1000;
    // Rounded up: 1 s at 40.00 ms gives 103999 / 4000 = 25 pulses, the last at 960 ms. Without
    // this cap the + 1 below would count a 26th at 1000 ms.
    const qint64 total = (durationMs * 100 + period - 1) / period; // pulses at k x period < duration
    const qint64 elapsed = qMin(designationClock.elapsed(), durationMs);
    const qint64 due = qMin(total, elapsed * 100 / period + 1);
    // A period lengthened midway can make due fall below the pulses already counted; the counters
    // then stay as they are.
    if (due > designationPulses) {
        shots += quint64(due - designationPulses);
        temperature += HeatPerShot * double(due - designationPulses);
        designationPulses = due;
    }
    return elapsed >= durationMs;
}

void VantorModule::designationTick()
{
    // The tick that reaches the end sends the closing answer, without the emission bit, in place
    // of a progress answer.
    if (countPulses()) {
        designationTimer->stop();
        activity = Activity::Idle;
        answer(alarmBit(), shotValue(),
               QStringLiteral("designation ended: %1 pulses, shot count %2").arg(designationPulses).arg(shots));
        return;
    }
    // Ten ticks of 100 ms make about one progress answer per second.
    if (++designationTicks % 10 == 0)
        answer(Emission | alarmBit(), shotValue(),
               QStringLiteral("designating: %1 pulses, shot count %2").arg(designationPulses).arg(shots));
}

// Sends no answer itself, as the callers differ in what they reply. When idle it does nothing.
void VantorModule::stopActivity(const QString &why)
{
    if (activity == Activity::Ranging) {
        rangeTimer->stop();
        SimTrace::note(QStringLiteral("continuous ranging stopped (%1)").arg(why));
    } else if (activity == Activity::Designating) {
        // Adds the pulses since the last tick while the activity still runs; otherwise up to about
        // 100 ms of them would be missing from the shot count.
        countPulses();
        designationTimer->stop();
        SimTrace::note(QStringLiteral("designation stopped after %1 pulses (%2)").arg(designationPulses).arg(why));
    }
    activity = Activity::Idle;
}

void VantorModule::thermalTick()
{
    const double noise = config.drift > 0 ? std::uniform_real_distribution<double>(-config.drift, config.drift)(rng) : 0.0;
    // Closes 1 % of the gap to ambient: 35 C at 25 C ambient falls by 0.1 C. Ranging at 5 Hz adds
    // 0.1 C per second, so it levels off about 10 C above ambient, apart from drift.
    temperature += (config.temperature - temperature) * CoolingPerSecond + noise;
    const bool nowOn = alarmBit() != 0;
    if (nowOn != alarmOn)
        SimTrace::note(nowOn ? QStringLiteral("temperature %1 C above the %2 C limit: alarm on")
                                   .arg(temperature, 0, 'f', 1).arg(config.alarmLimit)
                             : QStringLiteral("temperature %1 C: alarm off").arg(temperature, 0, 'f', 1));
    // Kept just to trace the change once; answers work out the alarm bit themselves.
    alarmOn = nowOn;
}

void VantorModule::answer(quint8 status, quint16 value, const QString &meaning)
{
    // The answer carries whole degrees, but the alarm uses the unrounded value: with a limit of
    // 50, 50.3 C is sent as 50 with the alarm bit set.
    const int celsius = int(std::lround(temperature));
    output->sendAnswer(Frames::answer55(status, value, Frames::temperatureToByte(celsius)),
                       QStringLiteral("%1 (status %2, value %3, %4 C)")
                           .arg(meaning)
                           .arg(status, 2, 16, QLatin1Char('0'))
                           .arg(value)
                           .arg(celsius));
}

quint8 VantorModule::alarmBit() const
{
    // A temperature equal to the limit does not raise the alarm.
    return temperature > config.alarmLimit ? Alarm : 0;
}

quint16 VantorModule::shotValue() const
{
    // Stays at 65535 once the counter passes it, where a plain cast would turn 65536 into 0. The
    // full count goes on in shots.
    return quint16(qMin<quint64>(shots, 0xFFFF));
}
