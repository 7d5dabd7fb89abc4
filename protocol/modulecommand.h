#pragma once

#include "answerdecoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One module command as typed ("range-continuous 5", "code-read 9"), turned
// into its frame, its meaning in words and the answer it waits for.
// corvane-cli's command line and the test plans read commands here, so the
// same words give the same bytes in both.
struct ModuleCommand
{
    enum class Kind {
        Single,      // one frame, one answer
        Continuous,  // continuous ranging: answers until stop
        Designation, // designation: answers for its seconds, then stop
    };
    // Which answer a command waits for.
    enum class Awaited {
        Any55,     // the next valid 0x55 answer
        Distance,  // a 0x55 answer carrying a distance, or an AA answer
        ShotCount, // a 0x55 answer without a distance (status bits 0-2 clear)
        Period,    // a 0x55 answer without a distance, its value period x 100
    };

    QString word;
    Kind kind = Kind::Single;
    QByteArray frame;
    QString meaning;
    Awaited awaited = Awaited::Any55;
    int designationSeconds = 0;

    // Reads words (the command first). lastTarget ranges the last target
    // (range, range-continuous). false with error in corvane-cli's wording
    // for an unknown command or a bad argument; send and upgrade are not
    // module commands here.
    static bool parse(const QStringList &words, bool lastTarget, ModuleCommand &out, QString &error);
    static bool isRanging(const QString &word);
    // A plain decimal as typed ("52", "52.5"): digits, an optional point.
    static bool decimal(const QString &text, double &out);
    // Whether answer has the shape of the answer awaited.
    static bool fits(Awaited awaited, const DecodedAnswer &answer);
};
