#include "modulecommand.h"

#include "awaitedqueries.h"
#include "commandframes.h"

#include <QRegularExpression>

namespace {

bool wholeNumber(const QString &text, int low, int high, int &out)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

} // namespace

bool ModuleCommand::decimal(const QString &text, double &out)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    if (!number.match(text).hasMatch())
        return false;
    out = text.toDouble();
    return true;
}

namespace {

QString targetWords(quint8 target)
{
    return target == CommandFrames::LastTarget ? QStringLiteral("last target") : QStringLiteral("first target");
}

// Checks one command's words; the error says what is wrong, as corvane-cli
// has always said it.
class Reader
{
public:
    Reader(const QStringList &words, QString &error) : words(words), error(error) {}

    bool count(int expected, const QString &names)
    {
        if (words.size() - 1 == expected)
            return true;
        if (words.size() - 1 < expected)
            error = QStringLiteral("%1 needs %2").arg(words.first(), names);
        else
            error = QStringLiteral("%1: unexpected argument '%2'").arg(words.first(), words.at(expected + 1));
        return false;
    }

    bool number(int index, const QString &what, int low, int high, const QString &unit, int &out)
    {
        if (wholeNumber(words.at(index), low, high, out))
            return true;
        error = QStringLiteral("%1: %2 '%3' is not one of %4-%5%6")
                    .arg(words.first(), what, words.at(index)).arg(low).arg(high).arg(unit);
        return false;
    }

    const QStringList &words;
    QString &error;
};

} // namespace

bool ModuleCommand::fits(Awaited awaited, const DecodedAnswer &answer)
{
    const bool is55 = answer.kind == DecodedAnswer::Answer55;
    switch (awaited) {
    case Awaited::Any55:
        return is55;
    case Awaited::Distance:
        return !is55 || AnswerDisplay::carriesDistance(answer.status);
    case Awaited::ShotCount:
        return AwaitedQueries::fits(AwaitedQueries::ShotCount, answer);
    case Awaited::Period:
        return AwaitedQueries::fits(AwaitedQueries::CodeRead, answer);
    }
    return false;
}

bool ModuleCommand::isRanging(const QString &word)
{
    return word == QLatin1String("range") || word == QLatin1String("range-continuous");
}

bool ModuleCommand::parse(const QStringList &words, bool lastTarget, ModuleCommand &out, QString &error)
{
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    Reader reader(words, error);
    ModuleCommand command;
    command.word = words.first();
    const QString &word = command.word;
    const quint8 target = lastTarget ? CommandFrames::LastTarget : CommandFrames::FirstTarget;
    int code = 0;
    int number = 0;

    if (word == QLatin1String("standby") || word == QLatin1String("selfcheck") || word == QLatin1String("stop")
            || word == QLatin1String("shots") || word == QLatin1String("range")) {
        if (!reader.count(0, QString()))
            return false;
        if (word == QLatin1String("standby")) {
            command.frame = CommandFrames::standby();
            command.meaning = QStringLiteral("standby");
        } else if (word == QLatin1String("selfcheck")) {
            command.frame = CommandFrames::selfCheck();
            command.meaning = QStringLiteral("self-check");
        } else if (word == QLatin1String("stop")) {
            command.frame = CommandFrames::stop();
            command.meaning = QStringLiteral("stop ranging/designation");
        } else if (word == QLatin1String("shots")) {
            command.frame = CommandFrames::shotCount();
            command.meaning = QStringLiteral("shot-count query");
            command.awaited = Awaited::ShotCount;
        } else {
            command.frame = CommandFrames::singleRanging(target);
            command.meaning = QStringLiteral("single ranging, %1").arg(targetWords(target));
            command.awaited = Awaited::Distance;
        }
    } else if (word == QLatin1String("range-continuous")) {
        if (!reader.count(1, QStringLiteral("the rate, 1 or 5 (Hz)")))
            return false;
        if (words.at(1) == QLatin1String("1")) {
            command.frame = CommandFrames::continuous1Hz(target);
        } else if (words.at(1) == QLatin1String("5")) {
            command.frame = CommandFrames::continuous5Hz(target);
        } else {
            error = QStringLiteral("range-continuous: the rate must be 1 or 5 (Hz), not '%1'").arg(words.at(1));
            return false;
        }
        command.kind = Kind::Continuous;
        command.meaning = QStringLiteral("continuous ranging %1 Hz, %2").arg(words.at(1), targetWords(target));
        command.awaited = Awaited::Distance;
    } else if (word == QLatin1String("designate")) {
        if (!reader.count(2, QStringLiteral("CODE and SECONDS")))
            return false;
        if (!reader.number(1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                           CommandFrames::LastPulseCode, QString(), code)
                || !reader.number(2, QStringLiteral("duration"), CommandFrames::FirstDesignationSecond,
                                  CommandFrames::LastDesignationSecond, QStringLiteral(" s"), number))
            return false;
        command.kind = Kind::Designation;
        command.designationSeconds = number;
        command.frame = CommandFrames::designate(code, number);
        command.meaning = QStringLiteral("designation, code %1 for %2 s").arg(code).arg(number);
    } else if (word == QLatin1String("gate")) {
        if (!reader.count(1, QStringLiteral("METRES"))
                || !reader.number(1, QStringLiteral("range gate"), CommandFrames::LowestGate,
                                  CommandFrames::HighestGate, QStringLiteral(" m"), number))
            return false;
        command.frame = CommandFrames::rangeGate(number);
        command.meaning = QStringLiteral("range gate %1 m").arg(number);
    } else if (word == QLatin1String("code-read")) {
        if (!reader.count(1, QStringLiteral("CODE"))
                || !reader.number(1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                                  CommandFrames::LastPulseCode, QString(), code))
            return false;
        command.frame = CommandFrames::codeRead(code);
        command.meaning = QStringLiteral("code read, code %1").arg(code);
        command.awaited = Awaited::Period;
    } else if (word == QLatin1String("code-set")) {
        if (!reader.count(2, QStringLiteral("CODE and PERIOD")))
            return false;
        if (!wholeNumber(words.at(1), CommandFrames::FirstPulseCode, CommandFrames::LastPulseCode, code)
                || !CommandFrames::codeSettable(code)) {
            error = QStringLiteral("code-set: pulse code '%1' cannot be set (settable: %2-%3)")
                        .arg(words.at(1)).arg(CommandFrames::LastFixedPulseCode + 1).arg(CommandFrames::LastPulseCode);
            return false;
        }
        double period = 0;
        const int hundredths = decimal(words.at(2), period) ? CommandFrames::periodHundredths(period) : -1;
        if (hundredths < CommandFrames::LowestPeriodHundredths || hundredths > CommandFrames::HighestPeriodHundredths) {
            error = QStringLiteral("code-set: period '%1' is not within 40.00-63.00 ms").arg(words.at(2));
            return false;
        }
        command.frame = CommandFrames::codeSet(code, period);
        command.meaning = QStringLiteral("code set, code %1, period %2 ms").arg(code).arg(hundredths / 100.0, 0, 'f', 2);
    } else {
        error = QStringLiteral("unknown command '%1'").arg(word);
        return false;
    }
    out = command;
    return true;
}
