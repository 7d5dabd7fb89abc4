/*
 * Turns the YAML text of a test plan into a TestPlan, refusing the first thing that does not fit
 * with a message that names its place. readFile bounds the size and hands the bytes to readText,
 * which checks the nesting, loads the YAML and has planOf walk it through stepOf down to
 * expectationsOf, limitOf and numberOf. These helpers report trouble by throwing, and readText is
 * where that becomes a false return and an error text, so they must run inside its try block.
 */
#include "planreader.h"

#include "yamltext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <exception>

namespace {

using YamlText::Refusal;
using YamlText::at;
using YamlText::kindName;
using YamlText::oneLineText;
using YamlText::onlyKeys;
using YamlText::text;

// A quoted "5" is text in YAML and is refused, as are lists, mappings and null.
double numberOf(const YAML::Node &node, const QString &what)
{
    if (!node.IsScalar() || YamlText::quoted(node))
        throw at(node, QStringLiteral("%1 must be a number, not %2").arg(what, kindName(node)));
    bool ok = false;
    const double value = text(node).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw at(node, QStringLiteral("%1 must be a number, not '%2'").arg(what, text(node)));
    return value;
}

const QStringList LimitKeys = { QStringLiteral("at_least"), QStringLiteral("at_most") };
// The order is part of the meaning: expectationsOf turns a position in this list into an
// Expectation::Statistic, so it must follow the order of that enum.
const QStringList StatisticKeys = { QStringLiteral("count"), QStringLiteral("mean"), QStringLiteral("stddev"),
                                    QStringLiteral("min"), QStringLiteral("max") };

// Tells a limit from a mapping of statistics by its keys. One foreign key is enough for false:
// {at_least: 1, mean: 2} is then read as statistics, where at_least is not an allowed key. An
// empty mapping is no limit either.
bool isLimitMap(const YAML::Node &node)
{
    if (!node.IsMap() || node.size() == 0)
        return false;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (!it->first.IsScalar() || !LimitKeys.contains(text(it->first)))
            return false;
    }
    return true;
}

// Three shapes are read: [10, 20] becomes Between with both ends, a mapping becomes Between,
// AtLeast or AtMost by the keys present, and a bare number becomes Equal. what is the name put
// into the messages.
Limit limitOf(const YAML::Node &node, const QString &what)
{
    Limit limit;
    if (node.IsSequence()) {
        if (node.size() != 2)
            throw at(node, QStringLiteral("%1: a range is [low, high], two numbers, not %2").arg(what).arg(node.size()));
        limit.kind = Limit::Kind::Between;
        limit.low = numberOf(node[0], what);
        limit.high = numberOf(node[1], what);
        // Equal ends are allowed, so [5, 5] is a range of one value; [6, 5] is refused because
        // nothing could meet it.
        if (limit.low > limit.high)
            throw at(node, QStringLiteral("%1: the low end %2 is above the high end %3")
                               .arg(what).arg(limit.low).arg(limit.high));
        return limit;
    }
    if (node.IsMap()) {
        if (node.size() == 0)
            throw at(node, QStringLiteral("%1: the limit is empty (give a number, [low, high], at_least or at_most)").arg(what));
        // The last branch below relies on this: in a mapping that is not empty and holds no other
        // keys, a missing at_least means that at_most is there.
        onlyKeys(node, LimitKeys, what);
        const YAML::Node least = node["at_least"];
        const YAML::Node most = node["at_most"];
        if (least && most) {
            limit.kind = Limit::Kind::Between;
            limit.low = numberOf(least, what);
            limit.high = numberOf(most, what);
            if (limit.low > limit.high)
                throw at(node, QStringLiteral("%1: at_least %2 is above at_most %3").arg(what).arg(limit.low).arg(limit.high));
        } else if (least) {
            limit.kind = Limit::Kind::AtLeast;
            limit.low = numberOf(least, what);
        } else {
            limit.kind = Limit::Kind::AtMost;
            limit.high = numberOf(most, what);
        }
        return limit;
    }
    // Whatever is neither a list nor a mapping comes here, and numberOf refuses it unless it is a
    // plain number. Both ends are set to the same value.
    limit.kind = Limit::Kind::Equal;
    limit.low = limit.high = numberOf(node, what);
    return limit;
}

// Gives one Expectation per limit, so a column with limits for mean and max yields two. run says
// whether the step takes a series of measurements; without one, limits on statistics are refused.
QVector<Expectation> expectationsOf(const YAML::Node &expect, bool run)
{
    if (!expect.IsMap())
        throw at(expect, QStringLiteral("expect must be a mapping of columns to limits, not %1").arg(kindName(expect)));
    if (expect.size() == 0)
        throw at(expect, QStringLiteral("expect is empty: a step without limits would pass on any answer"));
    QVector<Expectation> out;
    for (auto it = expect.begin(); it != expect.end(); ++it) {
        if (!it->first.IsScalar())
            throw at(it->first, QStringLiteral("a key in expect must be a column name"));
        const QString column = text(it->first);
        if (!MeasuredColumns::known(column))
            throw at(it->first, QStringLiteral("unknown column '%1' in expect (known: %2)")
                                    .arg(column, MeasuredColumns::names().join(QStringLiteral(", "))));
        // What the plan asks of this column: a limit, or limits per statistic.
        const YAML::Node wanted = it->second;
        // Must come before the statistics branch: isLimitMap is false for an empty mapping, and
        // the loop there would then add no expectation and leave the column unjudged without a
        // word.
        if (wanted.IsMap() && wanted.size() == 0)
            throw at(wanted, QStringLiteral("%1: the limit is empty (give a number, [low, high], at_least or at_most)")
                                 .arg(column));
        if (wanted.IsMap() && !isLimitMap(wanted)) {
            if (!run)
                throw at(wanted, QStringLiteral("%1: statistics (count, mean, stddev, min, max) need a run "
                                                "(range-continuous or designate)").arg(column));
            onlyKeys(wanted, StatisticKeys, column);
            for (auto stat = wanted.begin(); stat != wanted.end(); ++stat) {
                Expectation e;
                e.column = column;
                // The enum's values for statistics start at 1, so count, at position 0, gives 1
                // and max, at position 4, gives 5.
                e.statistic = Expectation::Statistic(StatisticKeys.indexOf(text(stat->first)) + 1);
                // Column and statistic are set first because e.name() supplies the name for the
                // messages of limitOf.
                e.limit = limitOf(stat->second, e.name());
                out.append(e);
            }
            continue;
        }
        Expectation e;
        e.column = column;
        e.limit = limitOf(wanted, column);
        out.append(e);
    }
    return out;
}

// upgrade: FILE sends a firmware image; the transfer is what is judged.
PlanStep upgradeStepOf(const YAML::Node &node, PlanStep step, const QString &where, const QDir &planFolder)
{
    // These keys pass the general key check in stepOf, since other steps use them, so they have to
    // be refused here by hand.
    for (const char *key : { "command", "expect", "for" }) {
        if (node[key])
            throw at(node[key], QStringLiteral("%1: an upgrade step has no %2 (the transfer is what is judged)")
                                    .arg(where, QLatin1String(key)));
    }
    const YAML::Node upgrade = node["upgrade"];
    const QString file = oneLineText(upgrade, QStringLiteral("upgrade"));
    // A relative path is taken from the plan's folder, not from the working directory; an absolute
    // one stays as it is.
    const QFileInfo image(planFolder.absoluteFilePath(file));
    if (!image.exists())
        throw at(upgrade, QStringLiteral("%1: the firmware image %2 does not exist").arg(where, image.filePath()));
    if (!image.isFile() || !image.isReadable())
        throw at(upgrade, QStringLiteral("%1: the firmware image %2 is not a readable file").arg(where, image.filePath()));
    // The step keeps the absolute path for the transfer, while commandText shows the path as the
    // plan wrote it.
    step.upgradeFile = image.absoluteFilePath();
    step.commandText = QStringLiteral("upgrade %1").arg(file);
    if (node["prompt"])
        step.prompt = oneLineText(node["prompt"], QStringLiteral("prompt"));
    return step;
}

// The name is read first so that later messages can say which step they mean. An upgrade step
// leaves early for upgradeStepOf; the others need a command and limits.
PlanStep stepOf(const YAML::Node &node, const QDir &planFolder)
{
    if (!node.IsMap())
        throw at(node, QStringLiteral("a step must be a mapping (name, command, ...), not %1").arg(kindName(node)));
    onlyKeys(node, { QStringLiteral("name"), QStringLiteral("command"), QStringLiteral("prompt"),
                     QStringLiteral("for"), QStringLiteral("expect"), QStringLiteral("upgrade") },
             QStringLiteral("a step"));
    PlanStep step;
    if (!node["name"])
        throw at(node, QStringLiteral("a step needs a name"));
    step.name = oneLineText(node["name"], QStringLiteral("name"));
    const QString where = QStringLiteral("step '%1'").arg(step.name);
    if (node["upgrade"])
        return upgradeStepOf(node, step, where, planFolder);
    if (!node["command"])
        throw at(node, QStringLiteral("%1 needs a command").arg(where));
    const YAML::Node command = node["command"];
    step.commandText = oneLineText(command, QStringLiteral("command"));
    const QStringList words = step.commandText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.first() == QLatin1String("send"))
        throw at(command, QStringLiteral("%1: send cannot be a step of a plan").arg(where));
    if (words.first() == QLatin1String("upgrade"))
        throw at(command, QStringLiteral("%1: an upgrade is a step of its own, upgrade: FILE, not a command").arg(where));
    QStringList commandWords = words;
    // --last may stand anywhere after the command's name: it is taken out of the words and passed
    // to parse as a flag, so "range --last" is parsed as "range" with last true.
    const bool last = commandWords.removeAll(QStringLiteral("--last")) > 0;
    if (last && !ModuleCommand::isRanging(words.first()))
        throw at(command, QStringLiteral("%1: --last applies only to range and range-continuous").arg(where));
    QString why;
    // Fills step.command, on which the tests of its kind below depend; it therefore has to come
    // before for and expect are read.
    if (!ModuleCommand::parse(commandWords, last, step.command, why))
        throw at(command, QStringLiteral("%1: %2").arg(where, why));

    // How long a run lasts comes from for when it is given. Without it, range-continuous is
    // refused, and designate takes its own length plus half a second: 10 seconds give 10500 ms.
    const YAML::Node forNode = node["for"];
    if (forNode) {
        if (!step.isRun())
            throw at(forNode, QStringLiteral("%1: for applies only to range-continuous and designate").arg(where));
        const double seconds = numberOf(forNode, QStringLiteral("for"));
        if (seconds <= 0 || seconds > 86400)
            throw at(forNode, QStringLiteral("%1: for must be above 0 and at most 86400 seconds").arg(where));
        // Rounded to whole milliseconds but never to 0: 1.5 gives 1500, and 0.0004 would round to
        // 0 and becomes 1. The upper bound of a day, 86400000 ms, fits an int.
        step.forMs = qMax(1, int(std::lround(seconds * 1000)));
    } else if (step.command.kind == ModuleCommand::Kind::Continuous) {
        throw at(node, QStringLiteral("%1: range-continuous needs for (seconds)").arg(where));
    } else if (step.command.kind == ModuleCommand::Kind::Designation) {
        // Long enough for the designation's last answer.
        step.forMs = step.command.designationSeconds * 1000 + 500;
    }
    if (node["prompt"])
        step.prompt = oneLineText(node["prompt"], QStringLiteral("prompt"));
    if (!node["expect"])
        throw at(node, QStringLiteral("%1 needs expect: a step without limits would pass on any answer or none").arg(where));
    step.expectations = expectationsOf(node["expect"], step.isRun());
    return step;
}

// Deep nesting is refused before parsing: flow brackets, and indentation
// (block nesting needs indentation; a plan needs a few levels).
void checkShape(const QByteArray &text)
{
    if (text.trimmed().isEmpty())
        throw Refusal { 1, 1, QStringLiteral("the file is empty: a plan needs plan and steps") };
    // Open brackets are counted across lines, since a flow list may span several; the other state
    // below starts afresh at each newline.
    int depth = 0;
    int lineStart = 0;
    bool indenting = true; // only blanks so far on this line
    bool inComment = false;
    char quote = 0;
    char previous = ' '; // the last character that was not a blank
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\n') {
            lineStart = i + 1;
            indenting = true;
            inComment = false;
            // Quotes are followed within a line only: brackets on a
            // continued quoted line count, which can only refuse more.
            quote = 0;
            previous = ' ';
            continue;
        }
        // Only the first character that is not blank ends the indentation, so blank lines are
        // never measured, with CRLF endings either. A tab counts as one column.
        if (indenting && c != ' ' && c != '\t' && c != '\r') {
            indenting = false;
            if (i - lineStart > PlanReader::WidestIndent)
                throw YamlText::atOffset(text, i, QStringLiteral("indented more than %1 columns: nested too deeply for a plan")
                                            .arg(PlanReader::WidestIndent));
        }
        if (inComment)
            continue;
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        // Taken before previous is updated, or the quote test below would see the quote itself
        // instead of what stands in front of it. In name: "a [b" that is the colon, so the quote
        // opens and the bracket inside is not counted.
        const char before = previous;
        if (c != ' ' && c != '\t')
            previous = c;
        // As in YAML, # starts a comment only at the start of a line or after a blank; in a#b it
        // is part of the text, and brackets after it still count.
        if (c == '#' && (i == lineStart || text.at(i - 1) == ' ' || text.at(i - 1) == '\t')) {
            inComment = true;
        } else if ((c == '"' || c == '\'') && QByteArray(" :-[{,?").contains(before)) {
            // A quote opens a scalar only where a value starts ("operator's" does not).
            quote = c;
        } else if (c == '[' || c == '{') {
            // Raised before the comparison, so exactly DeepestNesting open brackets pass and the
            // next one is refused.
            if (++depth > PlanReader::DeepestNesting)
                throw YamlText::atOffset(text, i, QStringLiteral("brackets nested more than %1 deep: nested too deeply for a plan")
                                            .arg(PlanReader::DeepestNesting));
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket does not take depth below 0, which would let later brackets
            // nest deeper than allowed.
            --depth;
        }
    }
}

// Builds a fresh plan and returns it only when the whole tree has been accepted. Optional keys
// that are absent leave the defaults of TestPlan; plan and steps are required. filePath and sha256
// are left to readText.
TestPlan planOf(const YAML::Node &root, const QDir &planFolder)
{
    if (!root.IsMap())
        throw at(root, QStringLiteral("a plan must be a mapping with plan and steps, not %1").arg(kindName(root)));
    onlyKeys(root, { QStringLiteral("plan"), QStringLiteral("version"), QStringLiteral("on_fail"), QStringLiteral("retry"),
                     QStringLiteral("retest"), QStringLiteral("steps") },
             QStringLiteral("the plan"));
    TestPlan plan;
    if (!root["plan"])
        throw at(root, QStringLiteral("the plan needs a name: plan: ..."));
    plan.name = oneLineText(root["plan"], QStringLiteral("plan"));
    if (root["version"])
        plan.version = oneLineText(root["version"], QStringLiteral("version"));
    if (root["on_fail"]) {
        const QString onFail = oneLineText(root["on_fail"], QStringLiteral("on_fail"));
        if (onFail != QLatin1String("stop") && onFail != QLatin1String("continue"))
            throw at(root["on_fail"], QStringLiteral("on_fail must be stop or continue, not '%1'").arg(onFail));
        plan.stopOnFail = onFail == QLatin1String("stop");
    }
    if (const YAML::Node retry = root["retry"]) {
        const double times = numberOf(retry, QStringLiteral("retry"));
        // numberOf gives a double, so whole numbers are checked by value and not by spelling: 3.0
        // and 1e1 pass as 3 and 10, while 2.5 is refused. After this check the cast to int is
        // exact.
        if (times < 0 || times > 10 || times != std::floor(times))
            throw at(retry, QStringLiteral("retry must be a whole number from 0 to 10"));
        plan.retry = int(times);
    }
    if (const YAML::Node retest = root["retest"]) {
        if (!retest.IsMap())
            throw at(retest, QStringLiteral("retest must be a mapping: retest: {max: N}"));
        onlyKeys(retest, { QStringLiteral("max") }, QStringLiteral("retest"));
        if (!retest["max"])
            throw at(retest, QStringLiteral("retest needs max: N"));
        const double most = numberOf(retest["max"], QStringLiteral("retest max"));
        if (most < 0 || most > 100 || most != std::floor(most))
            throw at(retest["max"], QStringLiteral("retest max must be a whole number from 0 to 100"));
        plan.retestMax = int(most);
    }
    const YAML::Node steps = root["steps"];
    if (!steps)
        throw at(root, QStringLiteral("the plan needs steps"));
    if (!steps.IsSequence() || steps.size() == 0)
        throw at(steps, QStringLiteral("steps must be a list of at least one step"));
    QSet<QString> names;
    for (const YAML::Node &node : steps) {
        PlanStep step = stepOf(node, planFolder);
        // Names are compared whole and with case, so "Range" and "range" are two steps. The
        // message points at the second use.
        if (names.contains(step.name))
            throw at(node["name"], QStringLiteral("the step name '%1' is used twice").arg(step.name));
        names.insert(step.name);
        plan.steps.append(step);
    }
    return plan;
}

} // namespace

bool PlanReader::readFile(const QString &path, TestPlan &plan, QString &error)
{
    const QFileInfo info(path);
    // Refuses a large file before reading it, and can state its real size. Anything but a regular
    // file is left to readRegularFile.
    if (info.isFile() && info.size() > LargestFile) {
        error = QStringLiteral("%1:1:1: the file is %2 bytes; a plan may have at most %3")
                    .arg(path).arg(info.size()).arg(LargestFile);
        return false;
    }
    // One byte more than allowed is read: a file that grew after the check is still refused.
    QByteArray text;
    if (!YamlText::readRegularFile(path, LargestFile, &text, error))
        return false;
    if (text.size() > LargestFile) {
        error = QStringLiteral("%1:1:1: the file is larger than %2 bytes").arg(path).arg(LargestFile);
        return false;
    }
    return readText(text, path, plan, error);
}

// fileName is not opened here: it appears in messages, and its folder is where relative firmware
// paths start. plan is assigned only after planOf succeeds, so text that is refused leaves the
// caller's plan as it was.
bool PlanReader::readText(const QByteArray &text, const QString &fileName, TestPlan &plan, QString &error)
{
    try {
        if (text.size() > LargestFile)
            throw Refusal { 1, 1, QStringLiteral("the text is larger than %1 bytes").arg(LargestFile) };
        // Has to run before load, since it is there to spare the parser deeply nested input.
        checkShape(text);
        const YAML::Node root = YamlText::load(text);
        plan = planOf(root, QFileInfo(fileName).absoluteDir());
        // Set after the assignment above, which replaces the whole plan and would wipe them.
        plan.filePath = QFileInfo(fileName).absoluteFilePath();
        // The hash covers the bytes as read, so even a changed comment or line ending gives
        // another value.
        plan.sha256 = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
        return true;
    } catch (const Refusal &refusal) {
        error = YamlText::message(fileName, refusal);
    } catch (const YAML::Exception &e) {
        error = QStringLiteral("%1:%2:%3: %4").arg(fileName).arg(e.mark.line + 1).arg(e.mark.column + 1)
                    .arg(QString::fromStdString(e.msg));
    } catch (const std::exception &e) {
        error = QStringLiteral("%1: cannot be read: %2").arg(fileName, QString::fromLocal8Bit(e.what()));
    }
    // Reached only through one of the handlers, each of which has set error.
    return false;
}
