/*
 * Builds the CSV headers, the name lists and the unit lookup from one static table, so they can't
 * disagree on a name or an order. all() hands out that table by reference; the other functions
 * read it afresh at each call, and unit() goes through the linear search of find().
 */
#include "readingcolumns.h"

namespace ReadingColumns {

const std::vector<Column> &all()
{
    static const std::vector<Column> table {
        { Reading::TimeColumn, "time", "", false, 1 },
        { Reading::ElapsedColumn, "elapsed_s", "s", false, 1 },
        { Reading::KindColumn, "kind", "", false, 1 },
        { Reading::StatusColumn, "status", "", true, 1 },
        { Reading::Distance1Column, "distance1_m", "m", true, 1 },
        { Reading::Distance2Column, "distance2_m", "m", true, 1 },
        { Reading::Distance3Column, "distance3_m", "m", true, 1 },
        { Reading::TemperatureColumn, "temperature_c", "°C", true, 1 },
        { Reading::AlarmColumn, "alarm", "", true, 1 },
        { Reading::EmissionColumn, "emission", "", true, 1 },
        { Reading::ReturnColumn, "return", "", true, 1 },
        { Reading::ValueColumn, "value", "", true, 1 },
        { Reading::FrameColumn, "frame", "", false, 1 },
    };
    return table;
}

// The pointer aims into the static table, so the caller must not delete it. The match is exact and
// case-sensitive.
const Column *find(const QString &name)
{
    for (const Column &column : all()) {
        if (name == QLatin1String(column.name))
            return &column;
    }
    return nullptr;
}

QStringList names()
{
    QStringList list;
    for (const Column &column : all())
        list << QString::fromLatin1(column.name);
    return list;
}

QStringList measured()
{
    QStringList list;
    for (const Column &column : all()) {
        if (column.measured)
            list << QString::fromLatin1(column.name);
    }
    return list;
}

QString unit(const QString &name)
{
    const Column *column = find(name);
    // UTF-8 here, since the degree sign is not ASCII; the names are, so Latin-1 does for them.
    return column ? QString::fromUtf8(column->unit) : QString();
}

QList<QByteArray> headers()
{
    QList<QByteArray> list;
    for (int version = 1; version <= RecordVersion; ++version) {
        QByteArrayList names;
        for (const Column &column : all()) {
            // A row with since 2 would be left out of header 1 and appear in header 2 at its place
            // in the table.
            if (column.since <= version)
                names << column.name;
        }
        list << names.join(',');
    }
    return list;
}

} // namespace ReadingColumns
