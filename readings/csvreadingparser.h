#pragma once

#include "reading.h"

#include <QByteArray>
#include <QString>

// Reads back the lines CsvRecorder writes (and corvane-cli --csv prints): the
// header, then one reading a line, each ending in CR LF. Anything else is
// refused with what is wrong with the line, never guessed at: a file that is
// not ours must not be shown as if it were a recording.
class CsvReadingParser
{
public:
    // Whether line (without its line end) is our header.
    static bool isHeader(const QByteArray &line);
    // One record, without its line end, into *reading; false with *why.
    // sameShot is not a column: the caller follows the shots
    // (followShot) to set it as the live readings had it.
    // Whether line is a gap row (the line to the module was lost here; the
    // recording goes on after the reconnect): its time, its elapsed_s, the
    // kind "gap" and no other cell. It is no reading.
    static bool isGap(const QByteArray &line, double *elapsedS);
    static bool parse(const QByteArray &line, Reading *reading, QString *why);
    // Sets reading's sameShot from the reading before it, as ReadingSource
    // does: an AA reading right after a ranging answer with several echoes.
    void followShot(Reading *reading);

private:
    bool awaitingSameShot = false;
};
