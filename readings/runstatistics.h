#pragma once

#include "reading.h"

#include <QtGlobal>

// Statistics of one run of readings (since the port was opened, since clear,
// or since the last start of continuous ranging: the owner calls clear()).
// Mean and standard deviation by Welford's running update, so a long run
// neither loses precision nor keeps its values. The standard deviation is
// the sample one (n - 1), 0 below two values.
//
// Each shot counts once: distance 1 of an AA reading marked sameShot is not
// counted again (its 0x55 answer gave it); distances 2 and 3 come from AA
// readings. The temperature comes from 0x55 answers only.
class RunStatistics
{
public:
    struct Summary
    {
        qint64 count = 0;
        double mean = 0, stddev = 0, min = 0, max = 0;
    };

    void add(const Reading &reading);
    void addDropped();
    void clear();
    Summary distance(int index) const; // index 0..2
    Summary temperature() const;
    qint64 answers() const { return answerCount; }
    // Answers per second over the span between the run's first and last
    // reading; 0 until two readings lie apart in time.
    double answersPerSecond() const;
    qint64 dropped() const { return droppedCount; }

private:
    class Running
    {
    public:
        void add(double x);
        Summary summary() const;

    private:
        qint64 n = 0;
        double mean = 0, m2 = 0, min = 0, max = 0;
    };

    Running distances[3];
    Running temperatures;
    qint64 answerCount = 0;
    qint64 droppedCount = 0;
    double firstElapsed = 0, lastElapsed = 0;
};
