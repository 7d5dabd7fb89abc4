#pragma once

#include "reading.h"

#include <QtGlobal>

#include <map>

// Statistics of one run of readings (since the port was opened, since clear,
// or since the last start of continuous ranging: the owner calls clear()).
// Mean and standard deviation by Welford's running update, so a long run
// neither loses precision nor keeps its values. The standard deviation is
// the sample one (n - 1), 0 below two values (where it is undefined:
// Summary::hasSpread() says whether to show it).
//
// Each shot counts once: distance 1 of an AA reading marked sameShot is not
// counted again (its 0x55 answer gave it); distances 2 and 3 come from AA
// readings. The temperature comes from 0x55 answers only.
class RunStatistics
{
public:
    // Values are shown with at most this many decimals.
    static constexpr int MaxDecimals = 3;

    struct Summary
    {
        qint64 count = 0;
        double mean = 0, stddev = 0, min = 0, max = 0;
        // The most decimals any value of the run has (0 for whole metres).
        int decimals = 0;
        bool hasSpread() const { return count > 1; }
    };

    // Whether the reading is a shot of ranging: a 0x55 ranging answer (with
    // or without an echo), or an AA answer whose 0x55 answer was lost.
    static bool isShot(const Reading &reading);
    // The decimals x is written with, at most MaxDecimals.
    static int decimalsOf(double x);

    void add(const Reading &reading);
    void addDropped();
    void clear();
    Summary distance(int index) const; // index 0..2
    Summary temperature() const;
    // How often each value of distance index (0..2) came in the run: the
    // counts add up to distance(index).count.
    const std::map<double, qint64> &distanceValues(int index) const;
    qint64 answers() const { return answerCount; }
    qint64 shots() const { return shotCount; }
    // Shots per second between the run's first and last shot: the ranging
    // rate, whatever the number of answers a shot brings; 0 below two shots.
    double shotsPerSecond() const;
    // Answers per second over the same span (the answers from the first
    // shot up to the last one); a run without two shots takes the span
    // between its first and last reading. 0 until two readings lie apart.
    double answersPerSecond() const;
    qint64 dropped() const { return droppedCount; }

    // The summary of any series of values, by the same running update (the
    // page's figures for a zoomed time span).
    class Accumulator
    {
    public:
        void add(double x);
        Summary summary() const;

    private:
        qint64 n = 0;
        double mean = 0, m2 = 0, min = 0, max = 0;
        int decimals = 0;
    };

private:
    Accumulator distances[3];
    std::map<double, qint64> valueCounts[3];
    Accumulator temperatures;
    qint64 answerCount = 0;
    qint64 droppedCount = 0;
    double firstElapsed = 0, lastElapsed = 0;
    qint64 shotCount = 0;
    double firstShotElapsed = 0, lastShotElapsed = 0;
    // Answers since the first shot, and those of them before the last shot.
    qint64 answersSinceFirstShot = 0, answersBeforeLastShot = 0;
};
