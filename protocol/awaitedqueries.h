#pragma once

#include "answerdecoder.h"

#include <QVector>
#include <QtGlobal>

// The queries whose answers are still awaited, in the order they were sent.
// The module's answers name no command: a query's answer is recognised by its
// shape alone, and one answer goes to one query, the oldest waiting for that
// shape. The caller gives the time in ms from any monotonic clock, so the
// life of a query can be checked without waiting for it.
class AwaitedQueries
{
public:
    enum Query : quint8 {
        CodeRead,  // its answer is a 0x55 answer without a distance (status bits 0-2 clear)
        ShotCount, // its answer has the same shape
    };

    // The module answers within milliseconds; an answer this much later
    // belongs to some other command.
    static constexpr qint64 DefaultLifeMs = 3000;

    explicit AwaitedQueries(qint64 lifeMs = DefaultLifeMs) : life(lifeMs) {}

    // Whether answer has the shape of the answer to query.
    static bool fits(Query query, const DecodedAnswer &answer);

    // query has just been sent.
    void await(Query query, qint64 nowMs);
    // Gives answer to the oldest live query it fits; that query is awaited
    // no more. Returns false, and changes nothing, when no live query fits.
    bool take(const DecodedAnswer &answer, qint64 nowMs, Query *taken);
    // Nothing sent so far takes a later answer (the port was closed or
    // opened, an upgrade started).
    void lapseAll() { pending.clear(); }

    bool isAwaited(Query query, qint64 nowMs) const;
    // Live queries, of any kind.
    int count(qint64 nowMs) const;
    qint64 lifeMs() const { return life; }

private:
    struct Sent
    {
        Query query;
        qint64 atMs;
    };
    bool isLive(const Sent &sent, qint64 nowMs) const { return nowMs - sent.atMs < life; }
    void dropLapsed(qint64 nowMs);

    QVector<Sent> pending; // oldest first
    qint64 life;
};
