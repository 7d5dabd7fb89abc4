/*
 * Turns the typed words of a command into its frame, its meaning in words and the kind of answer
 * to wait for. parse() looks the first word up in CommandTable, and that row's args choose which
 * arguments must follow and how they are checked. Reader holds the checks that several commands
 * share and words their errors. The caller's object is assigned only after every check has passed,
 * so a refused command leaves it as it was, with the reason in error.
 */
#include "modulecommand.h"

#include "commandframes.h"

#include <QRegularExpression>

namespace {

bool wholeNumber(const QString &text, int low, int high, int &out)
{
    // Nine digits at most keep toInt() from overflowing: 999999999 still fits an int. A sign or an
    // empty text is refused; leading zeros pass, so "007" reads as 7.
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
    // Keeps references only, so both arguments must outlive the Reader; words must not be empty,
    // as the errors quote its first entry.
    Reader(const QStringList &words, QString &error) : words(words), error(error) {}

    bool count(int expected, const QString &names)
    {
        if (words.size() - 1 == expected)
            return true;
        // words.at(expected + 1) is the first surplus word: with one argument expected,
        // "range-continuous 5 7" names '7'.
        if (words.size() - 1 < expected)
            error = QStringLiteral("%1 needs %2").arg(words.first(), names);
        else
            error = QStringLiteral("%1: unexpected argument '%2'").arg(words.first(), words.at(expected + 1));
        return false;
    }

    // Call count() first: index is not checked against the number of words here.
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
    return CommandTable::fits(awaited, answer);
}

bool ModuleCommand::isRanging(const QString &word)
{
    const CommandTable::Row *row = CommandTable::forWord(word);
    return row && (row->args == CommandTable::Args::Target || row->args == CommandTable::Args::Rate);
}

bool ModuleCommand::parse(const QStringList &words, bool lastTarget, ModuleCommand &out, QString &error)
{
    using CommandTable::Args;
    // Must come before any words.first(), here and in Reader, which needs at least one entry.
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    const CommandTable::Row *row = CommandTable::forWord(words.first());
    if (!row) {
        error = QStringLiteral("unknown command '%1'").arg(words.first());
        return false;
    }
    Reader reader(words, error);
    ModuleCommand command;
    command.word = words.first();
    command.id = row->id;
    command.kind = row->kind;
    command.awaited = row->awaited;
    CommandTable::Values values;
    values.target = lastTarget ? CommandFrames::LastTarget : CommandFrames::FirstTarget;
    QString meaning = QLatin1String(row->meaning);

    // There is no default case: a new Args value needs its own, or its arguments would go
    // unchecked.
    switch (row->args) {
    case Args::None:
    case Args::Target:
        // The empty name is never shown, since fewer than zero arguments cannot occur.
        if (!reader.count(0, QString()))
            return false;
        break;
    case Args::Rate:
        if (!reader.count(1, QStringLiteral("the rate, 1 or 5 (Hz)")))
            return false;
        // Compared as text, so "05" and "1.0" are refused too.
        if (words.at(1) != QLatin1String("1") && words.at(1) != QLatin1String("5")) {
            error = QStringLiteral("%1: the rate must be 1 or 5 (Hz), not '%2'").arg(command.word, words.at(1));
            return false;
        }
        values.rate = words.at(1).toInt();
        meaning = meaning.arg(values.rate);
        break;
    case Args::CodeSeconds:
        if (!reader.count(2, QStringLiteral("CODE and SECONDS")))
            return false;
        // The code is checked before the duration, so when both are bad the error names the code.
        if (!reader.number(1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                           CommandFrames::LastPulseCode, QString(), values.code)
                || !reader.number(2, QStringLiteral("duration"), CommandFrames::FirstDesignationSecond,
                                  CommandFrames::LastDesignationSecond, QStringLiteral(" s"), values.number))
            return false;
        // Set for this case only; other commands keep 0.
        command.designationSeconds = values.number;
        meaning = meaning.arg(values.code).arg(values.number);
        break;
    case Args::Metres:
        // The || stops at a failed count(), so number() never reads a missing word.
        if (!reader.count(1, QStringLiteral("METRES"))
                || !reader.number(1, QStringLiteral("range gate"), CommandFrames::LowestGate,
                                  CommandFrames::HighestGate, QStringLiteral(" m"), values.number))
            return false;
        meaning = meaning.arg(values.number);
        break;
    case Args::Code:
        if (!reader.count(1, QStringLiteral("CODE"))
                || !reader.number(1, QStringLiteral("pulse code"), CommandFrames::FirstPulseCode,
                                  CommandFrames::LastPulseCode, QString(), values.code))
            return false;
        meaning = meaning.arg(values.code);
        break;
    case Args::CodePeriod: {
        if (!reader.count(2, QStringLiteral("CODE and PERIOD")))
            return false;
        // Calls wholeNumber() rather than reader.number() so that a code out of range and one that
        // is not settable share one message.
        if (!wholeNumber(words.at(1), CommandFrames::FirstPulseCode, CommandFrames::LastPulseCode, values.code)
                || !CommandFrames::codeSettable(values.code)) {
            error = QStringLiteral("%1: pulse code '%2' cannot be set (settable: %3-%4)")
                        .arg(command.word, words.at(1)).arg(CommandFrames::LastFixedPulseCode + 1)
                        .arg(CommandFrames::LastPulseCode);
            return false;
        }
        // -1 marks text that is not a decimal, letting the range check below refuse it along with
        // periods out of range.
        const int hundredths =
            decimal(words.at(2), values.periodMs) ? CommandFrames::periodHundredths(values.periodMs) : -1;
        if (hundredths < CommandFrames::LowestPeriodHundredths || hundredths > CommandFrames::HighestPeriodHundredths) {
            error = QStringLiteral("%1: period '%2' is not within 40.00-63.00 ms").arg(command.word, words.at(2));
            return false;
        }
        // Shows the period in the hundredths that were checked, not as typed: 5250 reads "52.50".
        meaning = meaning.arg(values.code).arg(hundredths / 100.0, 0, 'f', 2);
        break;
    }
    }
    // The same test as in isRanging(); the two must change together.
    if (row->args == Args::Target || row->args == Args::Rate)
        meaning += QStringLiteral(", ") + targetWords(values.target);
    command.frame = CommandTable::frame(row->id, values);
    command.meaning = meaning;
    out = command;
    return true;
}
