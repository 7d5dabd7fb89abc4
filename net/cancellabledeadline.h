#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

// One time limit for a whole blocking operation, and a flag another thread
// may set to end it at once. Every wait under it is cut into slices of at
// most SliceMs, so a set flag is seen that soon.
class CancellableDeadline
{
public:
    static constexpr int SliceMs = 25;

    CancellableDeadline(qint64 limitMs, const std::atomic<bool> *cancel)
        : timer(qMax<qint64>(0, limitMs)), limit(qMax<qint64>(0, limitMs)), flag(cancel)
    {
    }

    // A part of the operation: ends at limitMs from now or with this one,
    // whichever comes first, and is cancelled with it.
    CancellableDeadline within(qint64 limitMs) const
    {
        return CancellableDeadline(qMin(limitMs, remainingMs()), flag);
    }

    bool cancelled() const { return flag && flag->load(); }
    bool expired() const { return timer.hasExpired(); }
    bool over() const { return cancelled() || expired(); }
    qint64 remainingMs() const { return qMax<qint64>(0, timer.remainingTime()); }
    // The next wait: never past the deadline, never longer than a slice.
    int sliceMs() const { return int(qBound<qint64>(1, remainingMs(), SliceMs)); }
    // The limit as set, in whole seconds rounded up, for messages.
    int limitSeconds() const { return int((limit + 999) / 1000); }
    // Sleeps ms in slices; false when cancelled or expired first.
    bool pause(int ms) const
    {
        const CancellableDeadline part = within(ms);
        while (!part.over())
            std::this_thread::sleep_for(std::chrono::milliseconds(part.sliceMs()));
        return !over();
    }

private:
    QDeadlineTimer timer;
    qint64 limit;
    const std::atomic<bool> *flag;
};
