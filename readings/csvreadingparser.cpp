#include "csvreadingparser.h"

#include "csvrecorder.h"

#include <QCoreApplication>
#include <QList>

#include <cmath>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

constexpr quint8 SeveralEchoesBit = 0x04;

// An empty cell is an absent value; otherwise the cell must be a number.
bool optionalNumber(const QByteArray &cell, std::optional<double> *value)
{
    if (cell.isEmpty())
        return true;
    bool ok = false;
    const double x = cell.toDouble(&ok);
    if (!ok || !std::isfinite(x))
        return false;
    *value = x;
    return true;
}

template <typename T>
bool optionalInteger(const QByteArray &cell, qint64 lowest, qint64 highest, std::optional<T> *value)
{
    if (cell.isEmpty())
        return true;
    bool ok = false;
    const qint64 x = cell.toLongLong(&ok);
    if (!ok || x < lowest || x > highest)
        return false;
    *value = T(x);
    return true;
}

bool kindOf(const QByteArray &cell, Reading::Kind *kind)
{
    for (Reading::Kind k : { Reading::Kind::Ranging, Reading::Kind::Ranging3, Reading::Kind::Designation,
                             Reading::Kind::ShotCount, Reading::Kind::CodePeriod, Reading::Kind::Other }) {
        if (cell == Reading::kindName(k).toLatin1()) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// "55 85 2C 01 19 E4": bytes as two upper-case hex digits, one blank apart.
bool frameOf(const QByteArray &cell, QByteArray *frame)
{
    if (cell.isEmpty() || (cell.size() + 1) % 3 != 0)
        return false;
    for (int i = 0; i < cell.size(); ++i) {
        const char c = cell.at(i);
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ' ' : !digit)
            return false;
    }
    *frame = QByteArray::fromHex(cell);
    return true;
}

} // namespace

bool CsvReadingParser::isHeader(const QByteArray &line)
{
    return line + "\r\n" == CsvRecorder::header();
}

bool CsvReadingParser::parse(const QByteArray &line, Reading *reading, QString *why)
{
    const QList<QByteArray> cells = line.split(',');
    if (cells.size() != Reading::ColumnCount) {
        *why = text("应有 %1 列，实有 %2 列").arg(Reading::ColumnCount).arg(cells.size());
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
    r.time = QDateTime::fromString(QString::fromLatin1(cells.at(0)), Qt::ISODateWithMs);
    check(r.time.isValid());
    bool number = false;
    r.elapsedS = cells.at(1).toDouble(&number);
    check(number && std::isfinite(r.elapsedS) && r.elapsedS >= 0);
    check(kindOf(cells.at(2), &r.kind));
    const int status = cells.at(3).size() == 2 ? cells.at(3).toInt(&number, 16) : -1;
    check(number && status >= 0 && cells.at(3) == cells.at(3).toUpper());
    r.status = quint8(status);
    for (int i = 0; i < 3; ++i)
        check(optionalNumber(cells.at(4 + i), &r.distanceM[i]));
    check(optionalInteger(cells.at(7), -128, 255, &r.temperatureC));
    check(optionalInteger(cells.at(8), 0, 1, &r.alarm));
    check(optionalInteger(cells.at(9), 0, 9, &r.emission));
    check(optionalInteger(cells.at(10), 0, 9, &r.returnDigit));
    check(optionalInteger(cells.at(11), 0, 65535, &r.value));
    check(frameOf(cells.at(12), &r.frame));
    if (!ok) {
        *why = text("%1 列的值无效：%2")
                   .arg(Reading::columnName(Reading::Column(column)), QString::fromLatin1(cells.at(column)));
        return false;
    }
    *reading = r;
    return true;
}

void CsvReadingParser::followShot(Reading *reading)
{
    if (reading->kind == Reading::Kind::Ranging3)
        reading->sameShot = awaitingSameShot;
    awaitingSameShot = reading->kind == Reading::Kind::Ranging && reading->frame.startsWith('\x55')
                       && (reading->status & SeveralEchoesBit);
}
