#pragma once

#include "answerdecoder.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// Every module command in one table: its code, its arguments, its word (as
// corvane-cli and the plans write it), the answers it awaits, whether it
// leaves the module emitting and what stops it. The frames, the command
// words, the session's rule on an active module, the readings' naming of an
// answer and corvane-cli's help all read from here: a new command is one row
// and its texts.
namespace CommandTable {

enum class Id { Standby, SelfCheck, Range, RangeContinuous, Designate, Stop, Gate, Shots, CodeRead, CodeSet };

// What the command's words carry after the command word.
enum class Args {
    None,
    Target,      // none typed: the target comes from --last (or the window's choice)
    Rate,        // 1 or 5 (Hz), and the target
    CodeSeconds, // pulse code 1-16 and 1-60 s
    Metres,      // a range gate, 16 bits
    Code,        // pulse code 1-16, added to the row's code
    CodePeriod,  // settable pulse code 9-16 and a period in ms
};

// How a command runs.
enum class Kind {
    Single,      // one frame, its answer
    Continuous,  // continuous ranging: answers until stop
    Designation, // designation: answers for its seconds, then stop
};

// Which answer a command awaits.
enum class Awaited {
    Status,    // a 0x55 answer without a distance (status bits 0-2 clear)
    Rest,      // the same, and without emission: the module is at rest
    Distance,  // a 0x55 ranging answer (bits 0-2), and for its shot the AA answer
    ShotCount, // a 0x55 answer without a distance: its value is the count
    Period,    // a 0x55 answer without a distance: its value is period x 100
};

// What the value of an answer without a distance stands for after the command.
enum class Reads { Other, Ranging, Designation, ShotCount, CodePeriod };

struct Row
{
    Id id;
    const char *word;
    Args args;
    quint8 code;      // byte 1; for Rate the 1 Hz code (5 Hz is the next), for Code and CodePeriod the base
    quint8 lastCode;  // the highest code the row's frames carry
    Kind kind;
    Awaited awaited;
    // A shot whose 0x55 answer has the several-echoes bit is followed by an
    // AA answer with its three distances.
    bool shotBringsAA;
    // Leaves the module ranging or designating, with emission, until its stop.
    bool startsEmission;
    // Ends ranging and designation.
    bool stops;
    Id stop;          // what ends it when startsEmission
    Reads reads;
    // The frame in words; Args give its %1, %2 (", first target" follows
    // a target).
    const char *meaning;
    const char *usage;   // corvane-cli's help: the words
    const char *summary; // and what they do
};

const QVector<Row> &rows();
const Row &row(Id id);
// The row of a command word; nullptr for none.
const Row *forWord(const QString &word);
// The row whose frames carry code; nullptr for none.
const Row *forCode(quint8 code);
// The row of a whole command frame (good check byte); nullptr otherwise.
const Row *forFrame(const QByteArray &frame);

// The arguments a frame is built from.
struct Values
{
    quint8 target = 1;   // 1 first, 2 last target
    int rate = 1;        // Hz
    int code = 0;        // pulse code
    int number = 0;      // seconds or metres
    double periodMs = 0; // code set
};
QByteArray frame(Id id, const Values &values = Values());

// Whether answer has the shape of what awaited stands for (an AA answer is
// a distance answer; whether it belongs to a shot is the exchange's to say).
bool fits(Awaited awaited, const DecodedAnswer &answer);
// Whether this 0x55 answer announces an AA answer of the same shot.
bool announcesAA(const Row &row, const DecodedAnswer &answer);

// The command lines of corvane-cli's help, one entry per row.
QString helpLines();

} // namespace CommandTable
