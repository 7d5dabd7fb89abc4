#include "awaitedqueries.h"

#include <algorithm>

bool AwaitedQueries::fits(Query query, const DecodedAnswer &answer)
{
    // Both queries answer with a 0x55 answer that carries no distance.
    Q_UNUSED(query);
    return answer.kind == DecodedAnswer::Answer55 && !AnswerDisplay::carriesDistance(answer.status);
}

void AwaitedQueries::await(Query query, qint64 nowMs)
{
    dropLapsed(nowMs);
    pending.append(Sent { query, nowMs });
}

bool AwaitedQueries::take(const DecodedAnswer &answer, qint64 nowMs, Query *taken)
{
    // Lapsed queries go first, so the loop need not test age. With a life of 3000, a query sent at
    // 1000 is live at 3999 and gone at 4000.
    dropLapsed(nowMs);
    for (int i = 0; i < pending.size(); ++i) {
        if (!fits(pending.at(i).query, answer))
            continue;
        if (taken)
            *taken = pending.at(i).query;
        pending.remove(i);
        return true;
    }
    return false;
}

bool AwaitedQueries::isAwaited(Query query, qint64 nowMs) const
{
    return std::any_of(pending.cbegin(), pending.cend(),
                       [&](const Sent &sent) { return sent.query == query && isLive(sent, nowMs); });
}

int AwaitedQueries::count(qint64 nowMs) const
{
    return int(std::count_if(pending.cbegin(), pending.cend(),
                             [&](const Sent &sent) { return isLive(sent, nowMs); }));
}

void AwaitedQueries::dropLapsed(qint64 nowMs)
{
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Sent &sent) { return !isLive(sent, nowMs); }),
                  pending.end());
}
