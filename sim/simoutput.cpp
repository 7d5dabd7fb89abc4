/*
 * Puts the simulator's outgoing bytes on the line in order, tracing them and adding the configured
 * faults on the way. sendAnswer() and sendControl() feed one queue, which pump() empties until a
 * piece asks for a pause. The single-shot timer then calls pump() again, so delayed pieces need a
 * running event loop.
 */
#include "simoutput.h"
#include "simconfig.h"
#include "simline.h"
#include "simtrace.h"

#include <QTimer>

#include <algorithm>

SimOutput::SimOutput(SimLine *l, const SimConfig &c, QObject *parent)
    : QObject(parent), line(l), config(c), rng(c.seed), pieceTimer(new QTimer(this))
{
    pieceTimer->setSingleShot(true);
    connect(pieceTimer, &QTimer::timeout, this, &SimOutput::pump);
}

int SimOutput::randomInt(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// The answer is counted before any fault is tested, so muted and silenced answers advance the
// count too.
void SimOutput::sendAnswer(const QByteArray &frame, const QString &meaning)
{
    ++answers;
    QByteArray bytes = frame;
    QStringList faults;
    // With corruptEvery 3, answers 3, 6 and 9 are hit. XOR with 0xFF flips all eight bits, so the
    // last byte is certain to change.
    if (config.corruptEvery > 0 && answers % quint64(config.corruptEvery) == 0 && !bytes.isEmpty()) {
        bytes[bytes.size() - 1] = char(quint8(bytes.at(bytes.size() - 1)) ^ 0xFF);
        faults << QStringLiteral("check byte corrupted");
    }
    const bool silent = config.silentAfter > 0 && answers > quint64(config.silentAfter);
    if (config.mute || silent) {
        SimTrace::tx(bytes, meaning + (config.mute ? QStringLiteral(" [muted: not sent]") : QStringLiteral(" [silent: not sent]")));
        return;
    }
    if (config.noiseMax > 0) {
        // Noise never holds a byte that starts an answer frame, so the
        // answers themselves stay decodable behind it.
        QByteArray noise;
        const int count = randomInt(1, config.noiseMax);
        while (noise.size() < count) {
            const quint8 b = quint8(randomInt(0, 255));
            if (b != 0x55 && b != 0xAA && b != 0xDD && b != 0x76)
                noise.append(char(b));
        }
        SimTrace::tx(noise, QStringLiteral("noise [fault]"));
        enqueue(noise, 0);
    }
    if (config.splitAnswers && bytes.size() > 1) {
        // Cut at 1 to 3 distinct random points, so that pauses stay shorter
        // than the time between answers of continuous ranging.
        QList<int> cuts;
        // A frame of n bytes has n - 1 inner cut points; without this limit the loop below could
        // search forever for distinct ones.
        const int wanted = randomInt(1, qMin(3, bytes.size() - 1));
        while (cuts.size() < wanted) {
            const int at = randomInt(1, bytes.size() - 1);
            if (!cuts.contains(at))
                cuts << at;
        }
        std::sort(cuts.begin(), cuts.end());
        cuts << bytes.size();
        faults << QStringLiteral("%1 pieces").arg(cuts.size());
        SimTrace::tx(bytes, meaning + QStringLiteral(" [") + faults.join(QStringLiteral(", ")) + QLatin1Char(']'));
        int from = 0;
        for (int cut : qAsConst(cuts)) {
            // At most three pauses of 40 ms add up to 120 ms, below the 200 ms between shots at 5
            // Hz.
            enqueue(bytes.mid(from, cut - from), from == 0 ? 0 : randomInt(1, 40));
            from = cut;
        }
        return;
    }
    SimTrace::tx(bytes, faults.isEmpty() ? meaning
                                         : meaning + QStringLiteral(" [") + faults.join(QStringLiteral(", ")) + QLatin1Char(']'));
    enqueue(bytes, 0);
}

// Control bytes do not count as answers, so they neither shift corruptEvery nor stop with
// silentAfter.
void SimOutput::sendControl(const QByteArray &bytes, const QString &meaning)
{
    if (config.mute) {
        SimTrace::tx(bytes, meaning + QStringLiteral(" [muted: not sent]"));
        return;
    }
    SimTrace::tx(bytes, meaning);
    enqueue(bytes, 0);
}

void SimOutput::enqueue(const QByteArray &bytes, int delayMs)
{
    queue.append({ bytes, delayMs });
    // While the timer runs, the head piece is in its pause with its delay already zeroed; pumping
    // now would send it early.
    if (!pieceTimer->isActive())
        pump();
}

void SimOutput::pump()
{
    // Pieces leave in order; a piece with a pause waits on the timer and
    // holds back everything queued after it.
    while (!queue.isEmpty()) {
        Piece &head = queue.first();
        if (head.delayMs > 0) {
            pieceTimer->start(head.delayMs);
            head.delayMs = 0;
            return;
        }
        line->write(head.bytes);
        queue.removeFirst();
    }
}
