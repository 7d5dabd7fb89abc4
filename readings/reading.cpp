/*
 * Turns a reading's kind, columns and status byte into fixed texts, with the column names looked
 * up in the ReadingColumns table.
 */
#include "reading.h"

#include "readingcolumns.h"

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
        // There is no default label, so a compiler can warn when a new kind is missing here;
        // unmatched values end as "other".
        break;
    }
    return QStringLiteral("other");
}

QString Reading::columnName(Column column)
{
    for (const ReadingColumns::Column &c : ReadingColumns::all()) {
        if (c.id == column)
            return QString::fromLatin1(c.name);
    }
    return QString();
}

QStringList Reading::columnNames()
{
    return ReadingColumns::names();
}

QString Reading::statusHex() const
{
    // Status 5 gives "5", then "05"; 0xC4 gives "c4", then "C4".
    return QString::number(status, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

QStringList Reading::statusBitNames() const
{
    // Indexed by bit number, so the order must not change.
    static const char *const names[8] = { "first_target", "last_target", "several_echoes", "bit_3",
                                          "alarm",        "bit_5",       "no_return",      "emission" };
    // An AA answer's byte 1 is the top of distance 1: only bits 6 and 7 are flags.
    const quint8 meaningful = kind == Kind::Ranging3 ? 0xC0 : 0xFF;
    QStringList set;
    for (int bit = 0; bit < 8; ++bit) {
        // Status 0xC4 yields no_return and emission for Ranging3, with several_echoes before them
        // for the other kinds.
        if (status & meaningful & (1u << bit))
            set << QString::fromLatin1(names[bit]);
    }
    return set;
}
