#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Everything the command line sets. Defaults describe a healthy module on a
// bench: one target at 1250 m, 25 degrees, no faults.
struct SimConfig
{
    // Line
    QString linkPath;    // pty mode: symbolic link to the pty device
    QString devicePath;  // device mode: a real serial device instead of a pty
    qint32 baud = 115200;

    // Module
    QVector<int> scene { 1250 }; // target distances in metres; empty = no echo
    int jitter = 0;              // +/- metres added to each echo
    int missEvery = 0;           // every Nth ranging shot brings no echo back
    double temperature = 25.0;   // start and ambient temperature, Celsius
    double alarmLimit = 50.0;    // alarm bit above this temperature
    double drift = 0.05;         // largest random temperature change per second
    quint32 shots = 0;           // shot counter at start

    // Boot loader
    QString firmwareDir = QStringLiteral(".");
    int bootTimeout = 60;        // seconds without a packet from the sender before giving up

    // Faults
    bool splitAnswers = false;
    int corruptEvery = 0;        // corrupt the check byte of every Nth answer
    int noiseMax = 0;            // up to N noise bytes before each answer
    int dropAck = 0;             // the Nth ACK of the boot loader is not sent
    int cancelAt = -1;           // boot loader cancels at block N (0 = header)
    bool mute = false;
    int silentAfter = 0;         // after this many answers nothing more is sent (0: never silent)
    QVector<quint16> codePeriods; // factory period x 100 per code 1..16 where changed, else 0

    quint32 seed = 0;
    bool quiet = false;
};

// Parses the arguments into config. Returns false with a message in error
// when an option is wrong; --help and --version exit from inside.
bool parseSimArguments(const QStringList &arguments, SimConfig &config, QString &error);
