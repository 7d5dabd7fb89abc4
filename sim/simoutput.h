#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <random>

class QTimer;
class SimLine;
struct SimConfig;

// Everything the module sends goes through here, in order. Answer frames get
// the injected faults (pieces, corrupted check, noise); the boot loader's
// control bytes go out as they are. --mute swallows everything.
class SimOutput : public QObject
{
    Q_OBJECT
public:
    SimOutput(SimLine *line, const SimConfig &config, QObject *parent = nullptr);

    // An answer frame of the module (0x55 or AA answer).
    void sendAnswer(const QByteArray &frame, const QString &meaning);
    // Boot loader bytes (C, ACK, NAK, CAN).
    void sendControl(const QByteArray &bytes, const QString &meaning);

private:
    struct Piece
    {
        QByteArray bytes;
        int delayMs;
    };
    void enqueue(const QByteArray &bytes, int delayMs);
    void pump();
    int randomInt(int low, int high);

    SimLine *line;
    const SimConfig &config;
    std::mt19937 rng;
    QList<Piece> queue;
    QTimer *pieceTimer;
    quint64 answers = 0;
};
