/*
 * Turns decoded answers into the output of corvane-cli, either a line of words or a JSON object.
 * What the command awaits drives two separate choices: isAwaited() tells whether an answer fits
 * it, and readingFor() gives the Reading that tells inWords() and inJson() how to label the value.
 * Both printers deal with AA answers first and return early, then treat the rest as 0x55 answers.
 * They share the bit names and the period rounding, so both forms agree on these.
 */
#include "answerwords.h"

#include "protocol/awaitedqueries.h"
#include "protocol/frames.h"

#include <QJsonArray>

namespace AnswerWords {

namespace {
// Indexed by bit number, so the order is fixed. The names also go into the JSON status_bits array,
// where rewording one changes the output.
const char *const BitNames[8] = { "first target", "last target", "several echoes", "bit 3",
                                  "alarm",        "bit 5",       "no return",      "emission" };
}

Reading readingFor(CliRequest::Awaited awaited)
{
    switch (awaited) {
    case CliRequest::Awaited::ShotCount:
        return Reading::ShotCount;
    case CliRequest::Awaited::Period:
        return Reading::Period;
    case CliRequest::Awaited::Any55:
    case CliRequest::Awaited::Distance:
        // Both end as Plain, which leaves it to the status byte whether the value is called a
        // distance.
        break;
    }
    return Reading::Plain;
}

bool isAwaited(const DecodedAnswer &answer, CliRequest::Awaited awaited)
{
    const bool is55 = answer.kind == DecodedAnswer::Answer55;
    switch (awaited) {
    case CliRequest::Awaited::Any55:
        return is55;
    case CliRequest::Awaited::Distance:
        // An AA answer fits whatever its flags; a 0x55 answer fits only if its status says it
        // carries a distance.
        return !is55 || AnswerDisplay::carriesDistance(answer.status);
    case CliRequest::Awaited::ShotCount:
        return AwaitedQueries::fits(AwaitedQueries::ShotCount, answer);
    case CliRequest::Awaited::Period:
        return AwaitedQueries::fits(AwaitedQueries::CodeRead, answer);
    }
    return false;
}

QStringList statusBitNames(quint8 status)
{
    QStringList names;
    for (int bit = 0; bit < 8; ++bit) {
        if (status & (1u << bit))
            names << QString::fromLatin1(BitNames[bit]);
    }
    return names;
}

double periodMs(quint16 value)
{
    // Rounds the number itself, so JSON gets two decimals too: 12.346 becomes 1234.6, then 1235,
    // then 12.35.
    return qRound(AnswerDisplay::periodFromValue(value) * 100.0) / 100.0;
}

QString inWords(const DecodedAnswer &answer, Reading reading)
{
    QStringList parts;
    if (answer.kind == DecodedAnswer::AnswerAA) {
        parts << QStringLiteral("distances %1 m, %2 m, %3 m").arg(answer.d1).arg(answer.d2).arg(answer.d3);
        parts << QStringLiteral("emission %1").arg(AnswerDisplay::emissionDigit(answer.flags));
        parts << QStringLiteral("return %1").arg(AnswerDisplay::returnDigit(answer.flags));
        return parts.join(QStringLiteral(", "));
    }
    // The reading is tested before the status, so a shot count or period isn't printed as a
    // distance even when the status bits would allow one.
    if (reading == Reading::ShotCount)
        parts << QStringLiteral("shot count %1").arg(answer.value);
    else if (reading == Reading::Period)
        parts << QStringLiteral("period %1 ms").arg(periodMs(answer.value), 0, 'f', 2);
    else if (AnswerDisplay::carriesDistance(answer.status))
        parts << QStringLiteral("distance %1 m").arg(answer.value);
    else
        parts << QStringLiteral("value %1").arg(answer.value);
    const QStringList names = statusBitNames(answer.status);
    // Two hex digits, padded and in capitals: 10 prints as 0A.
    parts << QStringLiteral("status %1 (%2)")
                 .arg(QString::number(answer.status, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                      names.isEmpty() ? QStringLiteral("no bits set") : names.join(QStringLiteral(", ")));
    parts << QStringLiteral("emission %1").arg(AnswerDisplay::emissionDigit(answer.status));
    parts << QStringLiteral("return %1").arg(AnswerDisplay::returnDigit(answer.status));
    parts << QStringLiteral("temperature %1 C").arg(AnswerDisplay::temperatureText(answer.temperature));
    parts << (AnswerDisplay::raisesAlarm(answer.status) ? QStringLiteral("alarm on") : QStringLiteral("alarm off"));
    return parts.join(QStringLiteral(", "));
}

QJsonObject inJson(const DecodedAnswer &answer, Reading reading)
{
    QJsonObject o;
    if (answer.kind == DecodedAnswer::AnswerAA) {
        o.insert(QStringLiteral("frame"), QStringLiteral("AA"));
        o.insert(QStringLiteral("distances"), QJsonArray { answer.d1, answer.d2, answer.d3 });
        o.insert(QStringLiteral("emission"), AnswerDisplay::emissionDigit(answer.flags));
        o.insert(QStringLiteral("return"), AnswerDisplay::returnDigit(answer.flags));
        return o;
    }
    o.insert(QStringLiteral("frame"), QStringLiteral("55"));
    // A plain number here, unlike the hex in inWords(): status 81 there is 129 here.
    o.insert(QStringLiteral("status"), answer.status);
    o.insert(QStringLiteral("status_bits"), QJsonArray::fromStringList(statusBitNames(answer.status)));
    // The raw value is present for every 0x55 answer; at most one of the named keys below repeats
    // it with its meaning.
    o.insert(QStringLiteral("value"), answer.value);
    if (reading == Reading::ShotCount)
        o.insert(QStringLiteral("shot_count"), answer.value);
    else if (reading == Reading::Period)
        o.insert(QStringLiteral("period_ms"), periodMs(answer.value));
    else if (AnswerDisplay::carriesDistance(answer.status))
        o.insert(QStringLiteral("distance"), answer.value);
    o.insert(QStringLiteral("emission"), AnswerDisplay::emissionDigit(answer.status));
    o.insert(QStringLiteral("return"), AnswerDisplay::returnDigit(answer.status));
    o.insert(QStringLiteral("temperature"), Frames::temperatureFromByte(answer.temperature));
    o.insert(QStringLiteral("alarm"), AnswerDisplay::raisesAlarm(answer.status));
    return o;
}

} // namespace AnswerWords
