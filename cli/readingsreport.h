#pragma once

#include "readings/reading.h"
#include "readings/runstatistics.h"

#include <QJsonObject>
#include <QString>

class CliOutput;

// corvane-cli's readings: with --csv one CSV record per reading on standard
// output (the header first, the columns of the window's CSV record), and for
// continuous ranging the run's statistics at the end: in words, as one JSON
// object with --json, or as the last line on standard error with --csv.
// The statistics are the caller's: the whole run, across every start of
// the ranging.
class ReadingsReport
{
public:
    ReadingsReport(CliOutput &output, const RunStatistics &statistics, bool summaryAtEnd);

    void begin();
    void add(const Reading &reading);
    // Prints the summary once, if this run has one.
    void end();

    // The reading's CSV columns as a JSON object (null where a cell is empty).
    static QJsonObject inJson(const Reading &reading);
    static QString summaryInWords(const RunStatistics &statistics);
    static QJsonObject summaryInJson(const RunStatistics &statistics);

private:
    CliOutput &out;
    const RunStatistics &statistics;
    bool withSummary;
    bool ended = false;
};
