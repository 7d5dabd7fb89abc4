#pragma once

#include "reading.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The columns of a reading, written once: the CSV record's header and the
// order of its cells, the words of corvane-cli's JSON, the columns a plan may
// measure and their units (which the unit history stores with each value).
// A new column is one more row here, with the record version that brings
// it; the CSV reader accepts the header of every version.
namespace ReadingColumns {

struct Column
{
    Reading::Column id;
    const char *name;  // "distance1_m"
    const char *unit;  // "m", "°C", or empty
    bool measured;     // a plan may expect it (a number per reading)
    int since;         // the record version that brought it
};

// The record version this build writes.
constexpr int RecordVersion = 1;

// Every column, in the record's order.
const std::vector<Column> &all();
// The column of that name, or nullptr.
const Column *find(const QString &name);
QStringList names();
// The columns a plan may measure.
QStringList measured();
// "m", "°C", or empty (also for a name that is no column).
QString unit(const QString &name);
// The header line (without its line end) of each record version, oldest
// first.
QList<QByteArray> headers();

} // namespace ReadingColumns
