#pragma once

#include "answerdecoder.h"
#include "commandtable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One module command as typed ("range-continuous 5", "code-read 9"), turned
// by its row of CommandTable into its frame, its meaning in words and the
// answer it waits for.
// corvane-cli's command line and the test plans read commands here, so the
// same words give the same bytes in both.
struct ModuleCommand
{
    using Kind = CommandTable::Kind;
    using Awaited = CommandTable::Awaited;

    QString word;
    Kind kind = Kind::Single;
    QByteArray frame;
    QString meaning;
    Awaited awaited = Awaited::Status;
    CommandTable::Id id = CommandTable::Id::Standby;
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
