/*
 * Turns a reading's kind and status bits into fixed lower-case names, with no translation
 * involved.
 */
#include "reading.h"

QString Reading::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Ranging:
        return QStringLiteral("ranging");
    case Kind::Ranging3:
        return QStringLiteral("ranging3");
    case Kind::Designation:
        return QStringLiteral("designation");
    case Kind::ShotCount:
        return QStringLiteral("shot_count");
    case Kind::CodePeriod:
        return QStringLiteral("code_period");
    case Kind::Other:
        break;
    }
    return QStringLiteral("other");
}

QStringList Reading::statusBitNames() const
{
    struct Bit {
        quint8 mask;
        const char *name;
        bool inFlags; // meaningful in an AA answer's byte 1 as well
    };
    // Table order is output order; bits 0x08 and 0x20 have no entry and are passed over.
    static const Bit bits[] = {
        { 0x01, "first_target", false }, { 0x02, "last_target", false },
        { 0x04, "several_echoes", false }, { 0x10, "alarm", false },
        { 0x40, "no_return", true }, { 0x80, "emission", true },
    };
    // In an AA answer the low bits of status must not be named: 0x84 gives several_echoes and
    // emission for a 0x55 answer, but emission alone here.
    const bool aa = kind == Kind::Ranging3;
    QStringList names;
    for (const Bit &bit : bits) {
        if ((status & bit.mask) && (!aa || bit.inFlags))
            names << QString::fromLatin1(bit.name);
    }
    return names;
}
