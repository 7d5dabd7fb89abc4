// Stores runs in a unit history the way a station does, for tests that
// need several processes writing at once:
//   history-writer LOCAL_FILE SERVER_URL|- COUNT ID_PREFIX
// Prints the waiting count last; exit 0 when every run was stored locally.
#include "history/historyservice.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: history-writer LOCAL_FILE SERVER_URL|- COUNT ID_PREFIX\n");
        return 2;
    }
    HistorySettings settings { args.at(1), args.at(2) == QLatin1String("-") ? QString() : args.at(2) };
    HistoryService history(settings);
    QObject::connect(&history, &HistoryService::problem, [](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });
    const int count = args.at(3).toInt();
    for (int i = 0; i < count; ++i) {
        HistoryRun run;
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.serial = QStringLiteral("%1-%2").arg(args.at(4)).arg(i);
        run.planName = QStringLiteral("writer");
        run.station = args.at(4);
        run.start = run.end = QDateTime::currentDateTimeUtc();
        run.verdict = QStringLiteral("PASS");
        for (int s = 0; s < 3; ++s) {
            HistoryStep step;
            step.index = s;
            step.name = QStringLiteral("step %1").arg(s);
            step.outcome = QStringLiteral("PASS");
            step.measurements.append(HistoryMeasurement { QStringLiteral("distance1_m"), 300.0 + s, QStringLiteral("m"),
                                                           299.0, 303.0, QStringLiteral("each"), true });
            run.steps.append(step);
        }
        history.store(run);
        std::printf("%s\n", run.runId.toLatin1().constData());
    }
    history.waitUntilSettled();
    std::printf("waiting %d\n", history.waiting());
    return 0;
}
