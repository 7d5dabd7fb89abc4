#include "csvreadingparser.h"

#include "readingcolumns.h"

#include "csvrecorder.h"

#include <QCoreApplication>

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

constexpr quint8 SeveralEchoesBit = 0x04;

// A cell of a line, looked at where it lies: parsing a line allocates
// nothing but the reading's own time and frame.
struct Cell
{
    const char *data = nullptr;
    int size = 0;
    const char *end() const { return data + size; }
    bool isEmpty() const { return size == 0; }
    QString text() const { return QString::fromLatin1(data, size); }
};

bool numberIn(const Cell &cell, double *x)
{
    const auto [end, error] = std::from_chars(cell.data, cell.end(), *x);
    return error == std::errc() && end == cell.end() && std::isfinite(*x);
}

bool integerIn(const Cell &cell, qint64 *x)
{
    const auto [end, error] = std::from_chars(cell.data, cell.end(), *x);
    return error == std::errc() && end == cell.end();
}

// An empty cell is an absent value; otherwise the cell must be a number.
bool optionalNumber(const Cell &cell, std::optional<double> *value)
{
    if (cell.isEmpty())
        return true;
    double x = 0;
    if (!numberIn(cell, &x))
        return false;
    *value = x;
    return true;
}

template <typename T>
bool optionalInteger(const Cell &cell, qint64 lowest, qint64 highest, std::optional<T> *value)
{
    if (cell.isEmpty())
        return true;
    qint64 x = 0;
    if (!integerIn(cell, &x) || x < lowest || x > highest)
        return false;
    *value = T(x);
    return true;
}

bool kindOf(const Cell &cell, Reading::Kind *kind)
{
    // The names as Latin-1, made once: comparing them costs no allocation.
    static const std::vector<std::pair<QByteArray, Reading::Kind>> names = [] {
        std::vector<std::pair<QByteArray, Reading::Kind>> all;
        for (Reading::Kind k : { Reading::Kind::Ranging, Reading::Kind::Ranging3, Reading::Kind::Designation,
                                 Reading::Kind::ShotCount, Reading::Kind::CodePeriod, Reading::Kind::Other })
            all.emplace_back(Reading::kindName(k).toLatin1(), k);
        return all;
    }();
    for (const auto &name : names) {
        if (name.first.size() == cell.size && memcmp(name.first.constData(), cell.data, size_t(cell.size)) == 0) {
            *kind = name.second;
            return true;
        }
    }
    return false;
}

int upperHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "55 85 2C 01 19 E4": bytes as two upper-case hex digits, one blank apart.
bool frameOf(const Cell &cell, QByteArray *frame)
{
    if (cell.isEmpty() || (cell.size + 1) % 3 != 0)
        return false;
    QByteArray bytes((cell.size + 1) / 3, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        const int high = upperHexDigit(cell.data[3 * i]), low = upperHexDigit(cell.data[3 * i + 1]);
        if (high < 0 || low < 0 || (3 * i + 2 < cell.size && cell.data[3 * i + 2] != ' '))
            return false;
        bytes[i] = char(high << 4 | low);
    }
    *frame = bytes;
    return true;
}

// Digits at p, exactly count of them.
bool digits(const char *p, int count, int *value)
{
    int x = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        x = x * 10 + (p[i] - '0');
    }
    *value = x;
    return true;
}

// The time as the recorder writes it, "2026-12-16T09:15:02.007+01:00" (or
// with Z), read without Qt's general ISO parser, which is the slow part of a
// long replay; anything else is left to that parser.
bool recordedTime(const Cell &cell, QDateTime *time)
{
    const char *p = cell.data;
    int year, month, day, hour, minute, second, ms;
    if (cell.size != 24 && cell.size != 29)
        return false;
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != '.')
        return false;
    if (!digits(p, 4, &year) || !digits(p + 5, 2, &month) || !digits(p + 8, 2, &day) || !digits(p + 11, 2, &hour)
        || !digits(p + 14, 2, &minute) || !digits(p + 17, 2, &second) || !digits(p + 20, 3, &ms))
        return false;
    int offsetS = 0;
    if (cell.size == 24) {
        if (p[23] != 'Z')
            return false;
    } else {
        int offsetHours, offsetMinutes;
        if ((p[23] != '+' && p[23] != '-') || p[26] != ':' || !digits(p + 24, 2, &offsetHours)
            || !digits(p + 27, 2, &offsetMinutes) || offsetMinutes > 59)
            return false;
        offsetS = (p[23] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    }
    const QDate date(year, month, day);
    const QTime clock(hour, minute, second, ms);
    if (!date.isValid() || !clock.isValid())
        return false;
    *time = cell.size == 24 ? QDateTime(date, clock, Qt::UTC) : QDateTime(date, clock, Qt::OffsetFromUTC, offsetS);
    return time->isValid();
}

} // namespace

bool CsvReadingParser::isHeader(const QByteArray &line)
{
    // The header of this version or of any earlier one.
    return ReadingColumns::headers().contains(line);
}

namespace {

// Splits a record at its commas (our cells hold none); returns the number of
// cells found, of which the first ColumnCount are in cells.
int splitCells(const QByteArray &line, Cell *cells)
{
    int count = 0;
    const char *from = line.constData();
    const char *const end = from + line.size();
    for (;;) {
        const char *comma = static_cast<const char *>(memchr(from, ',', size_t(end - from)));
        const char *cellEnd = comma ? comma : end;
        if (count < Reading::ColumnCount)
            cells[count] = Cell { from, int(cellEnd - from) };
        ++count;
        if (!comma)
            break;
        from = comma + 1;
    }
    return count;
}

} // namespace

bool CsvReadingParser::isGap(const QByteArray &line, double *elapsedS)
{
    Cell cells[Reading::ColumnCount];
    if (splitCells(line, cells) != Reading::ColumnCount || cells[2].size != 3 || memcmp(cells[2].data, "gap", 3) != 0)
        return false;
    for (int i = 3; i < Reading::ColumnCount; ++i) {
        if (!cells[i].isEmpty())
            return false;
    }
    QDateTime time;
    double elapsed = -1;
    if (!recordedTime(cells[0], &time))
        time = QDateTime::fromString(cells[0].text(), Qt::ISODateWithMs);
    if (!time.isValid() || !numberIn(cells[1], &elapsed) || elapsed < 0)
        return false;
    *elapsedS = elapsed;
    return true;
}

bool CsvReadingParser::parse(const QByteArray &line, Reading *reading, QString *why)
{
    Cell cells[Reading::ColumnCount];
    const int count = splitCells(line, cells);
    if (count != Reading::ColumnCount) {
        *why = text("应有 %1 列，实有 %2 列").arg(Reading::ColumnCount).arg(count);
        return false;
    }
    Reading r;
    bool ok = true;
    int column = 0;
    // The first column found wrong is the one named.
    const auto check = [&](bool good) {
        if (ok && !good)
            ok = false;
        else if (ok)
            ++column;
    };
    if (!recordedTime(cells[0], &r.time))
        r.time = QDateTime::fromString(cells[0].text(), Qt::ISODateWithMs);
    check(r.time.isValid());
    check(numberIn(cells[1], &r.elapsedS) && r.elapsedS >= 0);
    check(kindOf(cells[2], &r.kind));
    const int high = cells[3].size == 2 ? upperHexDigit(cells[3].data[0]) : -1;
    const int low = cells[3].size == 2 ? upperHexDigit(cells[3].data[1]) : -1;
    check(high >= 0 && low >= 0);
    // Only digits are shifted: a damaged cell gives -1, whose shift is undefined.
    if (high >= 0 && low >= 0)
        r.status = quint8(high << 4 | low);
    for (int i = 0; i < 3; ++i)
        check(optionalNumber(cells[4 + i], &r.distanceM[i]));
    check(optionalInteger(cells[7], -128, 255, &r.temperatureC));
    check(optionalInteger(cells[8], 0, 1, &r.alarm));
    check(optionalInteger(cells[9], 0, 9, &r.emission));
    check(optionalInteger(cells[10], 0, 9, &r.returnDigit));
    check(optionalInteger(cells[11], 0, 65535, &r.value));
    check(frameOf(cells[12], &r.frame));
    if (!ok) {
        *why = text("%1 列的值无效：%2").arg(Reading::columnName(Reading::Column(column)), cells[column].text());
        return false;
    }
    *reading = std::move(r);
    return true;
}

void CsvReadingParser::followShot(Reading *reading)
{
    if (reading->kind == Reading::Kind::Ranging3)
        reading->sameShot = awaitingSameShot;
    awaitingSameShot = reading->kind == Reading::Kind::Ranging && reading->frame.startsWith('\x55')
                       && (reading->status & SeveralEchoesBit);
}
