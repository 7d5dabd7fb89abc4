/*
 * Turns one reading into either a comma-separated line of words or a JSON object. The awaited kind
 * of answer is first mapped to a meaning, and that meaning decides how the value of a 0x55 answer
 * is labelled. AA answers take a separate early path with three distances and no status, value,
 * temperature or alarm. Both forms share the same helpers for distances, return digit, bit names
 * and period, so a script and a person see the same figures. Fields the reading lacks come out as
 * 0.
 */
#include "answerwords.h"

#include "protocol/awaitedqueries.h"

#include <QJsonArray>

namespace AnswerWords {

namespace {

bool isAA(const Reading &r)
{
    return r.kind == Reading::Kind::Ranging3;
}

// An AA answer's empty slots print as 0, as the displays show them.
int distanceOrZero(const Reading &r, int index)
{
    return r.distanceM[index] ? int(*r.distanceM[index]) : 0;
}

// A reading holds the return digit of ranging answers only; the words give
// it for every answer, from the status byte.
int returnDigit(const Reading &r)
{
    // Zero is a valid stored digit: the test asks whether the optional is set, not what it holds.
    return r.returnDigit ? *r.returnDigit : AnswerDisplay::returnDigit(r.status);
}

QStringList bitWords(const Reading &r)
{
    // Changes the underscores of the bit names to spaces, so first_target reads "first target".
    return r.statusBitNames().replaceInStrings(QStringLiteral("_"), QStringLiteral(" "));
}

} // namespace

ValueMeaning meaningFor(CliRequest::Awaited awaited)
{
    // Distance stays Plain because the reading itself tells whether it holds one; inWords and
    // inJson check distanceM[0] for that.
    switch (awaited) {
    case CliRequest::Awaited::ShotCount:
        return ValueMeaning::ShotCount;
    case CliRequest::Awaited::Period:
        return ValueMeaning::Period;
    case CliRequest::Awaited::Status:
    case CliRequest::Awaited::Rest:
    case CliRequest::Awaited::Distance:
        break;
    }
    return ValueMeaning::Plain;
}

bool isAwaited(const DecodedAnswer &answer, CliRequest::Awaited awaited)
{
    return ModuleCommand::fits(awaited, answer);
}

double periodMs(quint16 value)
{
    // Rounded here rather than only when printed, so that JSON carries the same two decimals as
    // the words: 12.346 becomes 1234.6, then 1235, then 12.35.
    return qRound(AnswerDisplay::periodFromValue(value) * 100.0) / 100.0;
}

QString inWords(const Reading &r, ValueMeaning meaning)
{
    QStringList parts;
    if (isAA(r)) {
        parts << QStringLiteral("distances %1 m, %2 m, %3 m")
                     .arg(distanceOrZero(r, 0))
                     .arg(distanceOrZero(r, 1))
                     .arg(distanceOrZero(r, 2));
        parts << QStringLiteral("emission %1").arg(r.emission.value_or(0));
        parts << QStringLiteral("return %1").arg(returnDigit(r));
        return parts.join(QStringLiteral(", "));
    }
    const quint16 value = r.value.value_or(0);
    // The meaning goes before the distance: a reading that also has distanceM[0] set is still
    // printed as a shot count or period when the command asked for one.
    if (meaning == ValueMeaning::ShotCount)
        parts << QStringLiteral("shot count %1").arg(value);
    else if (meaning == ValueMeaning::Period)
        parts << QStringLiteral("period %1 ms").arg(periodMs(value), 0, 'f', 2);
    else if (r.distanceM[0])
        parts << QStringLiteral("distance %1 m").arg(distanceOrZero(r, 0));
    else
        parts << QStringLiteral("value %1").arg(value);
    const QStringList names = bitWords(r);
    // Both texts go in through one arg call, so a percent sign in the first could not be taken for
    // a place marker.
    parts << QStringLiteral("status %1 (%2)")
                 .arg(r.statusHex(), names.isEmpty() ? QStringLiteral("no bits set") : names.join(QStringLiteral(", ")));
    parts << QStringLiteral("emission %1").arg(r.emission.value_or(0));
    parts << QStringLiteral("return %1").arg(returnDigit(r));
    parts << QStringLiteral("temperature %1 C").arg(r.temperatureC.value_or(0));
    parts << (r.alarm.value_or(0) ? QStringLiteral("alarm on") : QStringLiteral("alarm off"));
    return parts.join(QStringLiteral(", "));
}

QJsonObject inJson(const Reading &r, ValueMeaning meaning)
{
    QJsonObject o;
    if (isAA(r)) {
        o.insert(QStringLiteral("frame"), QStringLiteral("AA"));
        o.insert(QStringLiteral("distances"),
                 QJsonArray { distanceOrZero(r, 0), distanceOrZero(r, 1), distanceOrZero(r, 2) });
        o.insert(QStringLiteral("emission"), r.emission.value_or(0));
        o.insert(QStringLiteral("return"), returnDigit(r));
        return o;
    }
    const quint16 value = r.value.value_or(0);
    o.insert(QStringLiteral("frame"), QStringLiteral("55"));
    o.insert(QStringLiteral("status"), r.status);
    o.insert(QStringLiteral("status_bits"), QJsonArray::fromStringList(bitWords(r)));
    // The raw value is always there; shot_count, period_ms or distance is added beside it, at most
    // one of them, so a reader must expect these keys to be absent.
    o.insert(QStringLiteral("value"), value);
    if (meaning == ValueMeaning::ShotCount)
        o.insert(QStringLiteral("shot_count"), value);
    else if (meaning == ValueMeaning::Period)
        o.insert(QStringLiteral("period_ms"), periodMs(value));
    else if (r.distanceM[0])
        o.insert(QStringLiteral("distance"), distanceOrZero(r, 0));
    o.insert(QStringLiteral("emission"), r.emission.value_or(0));
    o.insert(QStringLiteral("return"), returnDigit(r));
    o.insert(QStringLiteral("temperature"), r.temperatureC.value_or(0));
    // Any alarm value other than 0 counts as on, as in the words.
    o.insert(QStringLiteral("alarm"), r.alarm.value_or(0) != 0);
    return o;
}

} // namespace AnswerWords
