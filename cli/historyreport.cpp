/*
 * Opens one history database, runs the query or import that the request's kind selects, and hands
 * the result to the print function for that kind. The print functions share a few formatters,
 * which turn an absent number into null for JSON and into "-" for words. Shares and yields stay
 * fractions of one in JSON and CSV, and become percentages only in words. A failed query prints no
 * report: its reason goes into one string, which is reported as an error after the database has
 * been closed.
 */
#include "historyreport.h"

#include "cliexit.h"
#include "clioutput.h"

#include "history/historydatabase.h"
#include "history/historyimport.h"
#include "history/historyqueries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>

namespace {

// Opening, looking up and closing the database all go by this name, so the three must use the same
// one.
const QString Connection = QStringLiteral("corvane-cli-history");

// Tests whether a value is present, not whether it is zero: 0.0 stays the number 0, and an absent
// value becomes JSON null, so the key stays in the object.
QJsonValue number(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Ten significant digits without trailing zeros, so 1.50 reads "1.5" and rounding noise such as
// 0.30000000000000004 reads "0.3". Plain doubles may be passed too, as they convert to a present
// optional.
QString shown(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 10) : QStringLiteral("-");
}

// Takes a fraction of one, not a percentage: 0.9567 gives "95.7 %".
QString percent(double share)
{
    return QString::number(share * 100, 'f', 1) + QStringLiteral(" %");
}

// Words for a limit pair of which either side may be absent. 1 and 1.5 give "1 to 1.5", 2 and 2
// give "= 2", and a lone upper limit of 3 gives "<= 3". With neither side the result is empty, and
// the caller decides what stands in its place.
QString limits(const std::optional<double> &low, const std::optional<double> &high)
{
    if (low && high)
        return *low == *high ? QStringLiteral("= %1").arg(*low) : QStringLiteral("%1 to %2").arg(*low).arg(*high);
    if (low)
        return QStringLiteral(">= %1").arg(*low);
    if (high)
        return QStringLiteral("<= %1").arg(*high);
    return QString();
}

// Prints one line per run in the order the query returned them. Each line is given both as words
// and as named fields, so a new detail of a run has to be added in both places.
void printHistory(const QString &serial, const QVector<UnitRun> &runs, CliOutput &out)
{
    // A serial without runs still gets an answer, with a count of 0 for scripts, and it does not
    // count as a failure: the exit code stays Success.
    if (runs.isEmpty()) {
        out.line(QStringLiteral("history"), QStringLiteral("no runs of %1").arg(serial),
                 { { QStringLiteral("serial"), serial }, { QStringLiteral("runs"), 0 } });
        return;
    }
    for (const UnitRun &run : runs) {
        // The five strings go in with one arg() call, and the attempt number then takes the
        // remaining marker, %6. An upgrade is shown without its plan name, while every other kind
        // reads "plan" and the name; the version follows in both cases.
        QString words = QStringLiteral("%1  %2  station %3  %4 %5  attempt %6")
                            .arg(run.start.toString(Qt::ISODateWithMs), run.verdict,
                                 run.station.isEmpty() ? QStringLiteral("-") : run.station,
                                 run.kind == QLatin1String("upgrade") ? QStringLiteral("upgrade")
                                                                      : QStringLiteral("plan ") + run.planName,
                                 run.planVersion)
                            .arg(run.attempt);
        // A failing measurement takes precedence over a failing reason, so the words show at most
        // one of them, while the JSON fields carry both. A value of 1.52 against limits 1 and 1.5
        // reads "failed 'Range': distance = 1.52 m (limits 1 to 1.5)" for a step named Range.
        if (!run.failingStep.isEmpty()) {
            words += QStringLiteral("  failed '%1'").arg(run.failingStep);
            if (!run.failingMeasurement.isEmpty())
                words += QStringLiteral(": %1 = %2 %3 (limits %4)")
                             .arg(run.failingMeasurement, shown(run.failingValue), run.unit, limits(run.low, run.high));
            else if (!run.failingReason.isEmpty())
                words += QStringLiteral(": ") + run.failingReason;
        }
        if (!run.recordFile.isEmpty())
            words += QStringLiteral("  record ") + run.recordFile;
        // The fields are the same for each run, passed or failed: texts that do not apply are
        // empty and absent numbers are null, so a script need not test whether a key exists.
        out.line(QStringLiteral("run"), words,
                 { { QStringLiteral("serial"), serial },
                   { QStringLiteral("runId"), run.runId },
                   { QStringLiteral("kind"), run.kind },
                   { QStringLiteral("start"), run.start.toString(Qt::ISODateWithMs) },
                   { QStringLiteral("station"), run.station },
                   { QStringLiteral("plan"), run.planName },
                   { QStringLiteral("planVersion"), run.planVersion },
                   { QStringLiteral("verdict"), run.verdict },
                   { QStringLiteral("attempt"), run.attempt },
                   { QStringLiteral("recordFile"), run.recordFile },
                   { QStringLiteral("failingStep"), run.failingStep },
                   { QStringLiteral("failingReason"), run.failingReason },
                   { QStringLiteral("failingMeasurement"), run.failingMeasurement },
                   { QStringLiteral("value"), number(run.failingValue) },
                   { QStringLiteral("low"), number(run.low) },
                   { QStringLiteral("high"), number(run.high) },
                   { QStringLiteral("unit"), run.unit } });
    }
}

// Keeps the order of the items, on which the cumulative shares depend, and leaves both shares as
// fractions.
QJsonArray paretoJson(const QVector<ParetoItem> &items)
{
    QJsonArray array;
    for (const ParetoItem &item : items)
        array.append(QJsonObject { { QStringLiteral("name"), item.name },
                                   { QStringLiteral("count"), item.count },
                                   { QStringLiteral("share"), item.share },
                                   { QStringLiteral("cumulativeShare"), item.cumulative } });
    return array;
}

// Quotes a field only when it holds a comma, a quote or a line break. Searching the UTF-8 bytes is
// enough, since these ASCII characters cannot occur inside a multi-byte character.
QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        // Inner quotes are doubled before the outer ones are added; the other way round, the outer
        // pair would be doubled too. The text a "b", c becomes "a ""b"", c".
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

// Chooses among three layouts: CSV rows, one JSON object, or lines of words. The first two return
// early, so the code after them is for words only.
void printYield(const YieldReport &r, CliOutput &out)
{
    if (out.csv()) {
        out.record("kind,name,count,share,cumulative_share\n");
        // Writes the five columns of the header above in its order, so a column added to one must
        // be added to the other. Only the name goes through csvField(), as the kinds are fixed
        // words and the rest are numbers or blank.
        auto row = [&out](const char *kind, const QString &name, int count, const QString &share,
                          const QString &cumulative) {
            out.record(QByteArray(kind) + ',' + csvField(name) + ',' + QByteArray::number(count) + ','
                       + share.toUtf8() + ',' + cumulative.toUtf8() + '\n');
        };
        // The totals share the table with the failure rows and are told apart by the kind column.
        // Cells without a meaning stay blank, not 0, and the two pass rows carry their yield in
        // the share column.
        row("runs", QString(), r.runs, QString(), QString());
        row("units", QString(), r.units, QString(), QString());
        row("first_pass", QString(), r.firstPassUnits, QString::number(r.firstPassYield), QString());
        row("final_pass", QString(), r.finalPassUnits, QString::number(r.finalYield), QString());
        row("retests", QString(), r.retests, QString(), QString());
        for (const ParetoItem &item : r.failingSteps)
            row("step", item.name, item.count, QString::number(item.share), QString::number(item.cumulative));
        for (const ParetoItem &item : r.failingMeasurements)
            row("measurement", item.name, item.count, QString::number(item.share), QString::number(item.cumulative));
        return;
    }
    if (out.json()) {
        out.line(QStringLiteral("yield"), QString(),
                 { { QStringLiteral("runs"), r.runs },
                   { QStringLiteral("units"), r.units },
                   { QStringLiteral("firstPassUnits"), r.firstPassUnits },
                   { QStringLiteral("firstPassYield"), r.firstPassYield },
                   { QStringLiteral("finalPassUnits"), r.finalPassUnits },
                   { QStringLiteral("finalYield"), r.finalYield },
                   { QStringLiteral("retests"), r.retests },
                   { QStringLiteral("failingSteps"), paretoJson(r.failingSteps) },
                   { QStringLiteral("failingMeasurements"), paretoJson(r.failingMeasurements) } });
        return;
    }
    // From here the fractions go through percent(), so a first-pass yield of 0.95 reads "95.0 %".
    out.line(QString(), QStringLiteral("units %1, runs %2, retests %3").arg(r.units).arg(r.runs).arg(r.retests), {});
    out.line(QString(), QStringLiteral("first-pass yield %1 (%2 of %3)").arg(percent(r.firstPassYield)).arg(r.firstPassUnits).arg(r.units), {});
    out.line(QString(), QStringLiteral("final yield %1 (%2 of %3)").arg(percent(r.finalYield)).arg(r.finalPassUnits).arg(r.units), {});
    // An empty list still prints its title, followed by "none", so that no failures cannot be
    // mistaken for a list left out.
    auto list = [&out](const QString &title, const QVector<ParetoItem> &items) {
        out.line(QString(), items.isEmpty() ? title + QStringLiteral(": none") : title + QLatin1Char(':'), {});
        for (const ParetoItem &item : items)
            out.line(QString(), QStringLiteral("  %1  %2  %3  cumulative %4")
                                    .arg(item.name).arg(item.count).arg(percent(item.share), percent(item.cumulative)), {});
    };
    list(QStringLiteral("failing steps"), r.failingSteps);
    list(QStringLiteral("failing measurements"), r.failingMeasurements);
}

// Prints the statistics of one measurement followed by its mean for each day. A measurement
// without values is a valid answer here, and both layouts handle it without showing made-up
// figures.
void printCapability(const CapabilityReport &r, CliOutput &out)
{
    if (out.json()) {
        QJsonArray days;
        for (const DayMean &day : r.days)
            days.append(QJsonObject { { QStringLiteral("day"), day.day.toString(Qt::ISODate) },
                                      { QStringLiteral("count"), day.count },
                                      { QStringLiteral("mean"), day.mean } });
        // Mean, minimum and maximum are plain numbers that mean nothing when the count is 0, so
        // they are then replaced by null. The optional figures need no such test, since number()
        // already gives null for an absent one.
        out.line(QStringLiteral("capability"), QString(),
                 { { QStringLiteral("measurement"), r.name },
                   { QStringLiteral("unit"), r.unit },
                   { QStringLiteral("count"), r.count },
                   { QStringLiteral("mean"), r.count ? QJsonValue(r.mean) : QJsonValue() },
                   { QStringLiteral("sd"), number(r.sd) },
                   { QStringLiteral("min"), r.count ? QJsonValue(r.min) : QJsonValue() },
                   { QStringLiteral("max"), r.count ? QJsonValue(r.max) : QJsonValue() },
                   { QStringLiteral("low"), number(r.low) },
                   { QStringLiteral("high"), number(r.high) },
                   { QStringLiteral("cp"), number(r.cp) },
                   { QStringLiteral("cpk"), number(r.cpk) },
                   { QStringLiteral("driftPerDay"), number(r.driftPerDay) },
                   { QStringLiteral("days"), days } });
        return;
    }
    if (r.count == 0) {
        out.line(QString(), QStringLiteral("%1: no values").arg(r.name), {});
        return;
    }
    // The space belongs to the unit, so a measurement without one reads "mean 1.5," and not "mean
    // 1.5 ,".
    const QString unit = r.unit.isEmpty() ? QString() : QLatin1Char(' ') + r.unit;
    out.line(QString(), QStringLiteral("%1: count %2, mean %3%4, sd %5, min %6, max %7")
                            .arg(r.name).arg(r.count).arg(shown(r.mean), unit, shown(r.sd), shown(r.min), shown(r.max)), {});
    // limits() gives an empty text when neither side is set, which is shown as "none" here.
    const QString limitText = limits(r.low, r.high);
    out.line(QString(), QStringLiteral("limits %1, Cp %2, Cpk %3")
                            .arg(limitText.isEmpty() ? QStringLiteral("none") : limitText, shown(r.cp), shown(r.cpk)), {});
    for (const DayMean &day : r.days)
        out.line(QString(), QStringLiteral("  %1  count %2  mean %3").arg(day.day.toString(Qt::ISODate)).arg(day.count).arg(shown(day.mean)), {});
    out.line(QString(), QStringLiteral("drift of the mean %1%2 per day").arg(shown(r.driftPerDay), unit), {});
}

} // namespace

// Opens, answers, closes and only then reports a failure. The text in why is filled by whichever
// step fails and is read only on a failure.
int runHistoryCommand(const CliRequest &req, CliOutput &out)
{
    // A named server wins over a named local file, and the default local file is used only when
    // neither is given.
    const bool server = !req.history.serverUrl.isEmpty();
    QString why;
    const bool opened = server ? HistoryDatabase::openServer(Connection, req.history.serverUrl, &why)
                               : HistoryDatabase::openLocal(Connection,
                                                            req.history.localFile.isEmpty()
                                                                ? HistoryDatabase::defaultLocalFile()
                                                                : req.history.localFile,
                                                            &why);
    if (!opened) {
        out.error(QStringLiteral("history: %1").arg(why));
        return CliExit::HistoryFailed;
    }
    int code = CliExit::Success;
    {
        // Qt requires that no QSqlDatabase copy is alive when its connection is removed, so the
        // enclosing block ends db's life before close() below. The false keeps this lookup from
        // opening the connection itself, as that was done above.
        QSqlDatabase db = QSqlDatabase::database(Connection, false);
        switch (req.kind) {
        case CliRequest::Kind::History: {
            QVector<UnitRun> runs;
            // The report is printed only when the query succeeded, so a failure never shows up as
            // an empty history.
            if (HistoryQueries::unitHistory(db, req.historySubject, &runs, &why))
                printHistory(req.historySubject, runs, out);
            else
                code = CliExit::HistoryFailed;
            break;
        }
        case CliRequest::Kind::Yield: {
            YieldReport report;
            if (HistoryQueries::yield(db, req.filter, -1, &report, &why))
                printYield(report, out);
            else
                code = CliExit::HistoryFailed;
            break;
        }
        case CliRequest::Kind::Capability: {
            CapabilityReport report;
            if (HistoryQueries::capability(db, req.historySubject, req.filter, &report, &why))
                printCapability(report, out);
            else
                code = CliExit::HistoryFailed;
            break;
        }
        case CliRequest::Kind::HistoryImport: {
            const HistoryImport::Summary summary = HistoryImport::importFolder(db, req.historySubject);
            // A damaged record is named and counted but leaves the exit code alone; only
            // summary.failure makes the import fail.
            for (const QString &damaged : summary.damaged)
                out.error(QStringLiteral("history import: damaged record skipped: %1").arg(damaged));
            if (!summary.failure.isEmpty()) {
                // Copied into why so that the common message at the end reports it like a failed
                // query.
                why = summary.failure;
                code = CliExit::HistoryFailed;
            }
            // Printed after a failure as well, so the operator still sees the counts that the
            // import returned.
            out.line(QStringLiteral("import"),
                     QStringLiteral("imported %1 runs, %2 already there, %3 damaged records skipped")
                         .arg(summary.imported).arg(summary.alreadyThere).arg(summary.damaged.size()),
                     { { QStringLiteral("imported"), summary.imported },
                       { QStringLiteral("alreadyThere"), summary.alreadyThere },
                       { QStringLiteral("damaged"), QJsonArray::fromStringList(summary.damaged) } });
            break;
        }
        default:
            break;
        }
    }
    HistoryDatabase::close(Connection);
    if (code != CliExit::Success)
        out.error(QStringLiteral("history: %1").arg(why));
    return code;
}
