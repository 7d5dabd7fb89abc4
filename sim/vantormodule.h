#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>
#include <random>

class QTimer;
class SimOutput;
class YmodemReceiver;
struct SimConfig;

// The module's normal mode: reads command frames from the line, keeps the
// module's state (range gate, pulse codes, shot counter, temperature) and
// answers with 0x55 answers (and AA answers for scenes with several echoes).
// The upgrade request followed by 32 0A hands the line to the boot loader.
class VantorModule : public QObject
{
    Q_OBJECT
public:
    VantorModule(SimOutput *output, const SimConfig &config, QObject *parent = nullptr);

    void feed(const QByteArray &bytes);

    // Status byte bits of the 0x55 answer.
    enum Status : quint8 {
        FirstTarget = 0x01,
        LastTarget = 0x02,
        SeveralEchoes = 0x04,
        Alarm = 0x10,
        NoReturn = 0x40,
        Emission = 0x80,
    };

private:
    enum class Activity { Idle, Ranging, Designating };

    // stale: no more bytes are coming, so an unfinished frame is dropped.
    void parse(bool stale = false);
    void handleCommand(const QByteArray &frame);
    void handleLongFrame(const QByteArray &frame);
    void enterBootLoader();

    void startRanging(quint8 code, quint8 target);
    void fireRanging();
    void startDesignation(quint8 code, quint8 seconds);
    // Adds the pulses fired since the last count; true once the time is up.
    bool countPulses();
    void designationTick();
    void stopActivity(const QString &why);
    void thermalTick();

    void answer(quint8 status, quint16 value, const QString &meaning);
    quint8 alarmBit() const;
    quint16 shotValue() const;
    int randomInt(int low, int high);

    SimOutput *output;
    const SimConfig &config;
    YmodemReceiver *bootLoader;
    std::mt19937 rng;

    QByteArray buffer;
    QTimer *staleTimer;       // a frame that stops arriving halfway is dropped
    QElapsedTimer upgradeArmed; // valid while an upgrade request awaits its 32 0A

    Activity activity = Activity::Idle;
    quint8 target = 1;        // 1 first, 2 last
    QTimer *rangeTimer;
    quint8 designationCode = 0;
    quint8 designationSeconds = 0;
    qint64 designationPulses = 0; // fired in this designation
    QElapsedTimer designationClock;
    QTimer *designationTimer;
    int designationTicks = 0;

    quint16 gate = 0;
    quint64 shots = 0;
    quint64 rangingShots = 0; // for --miss
    std::array<quint16, 16> periods {}; // period x 100 per pulse code
    double temperature;
    bool alarmOn = false;
    QTimer *thermalTimer;
};
