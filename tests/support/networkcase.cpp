/*
 * Runs one command line against a fresh local simulator and against a far one, then compares what
 * the two modules received and, if asked, the answers printed. The local run is the reference, so
 * it has to succeed first. The caller starts farSim, with the same scene arguments if the answers
 * are to match. On failure *difference holds the reason; on success it is left untouched.
 */
#include "networkcase.h"

QStringList sceneSimArguments(const QStringList &extra)
{
    // Fixed drift, seed and scene, so that two simulators started separately can be compared.
    return QStringList { "--drift", "0", "--seed", "1", "--scene", "300,1250,2000" } + extra;
}

QStringList answerLines(const CliResult &result)
{
    QStringList lines;
    for (const QString &line : result.outLines()) {
        // Other output lines are left out and may differ between the two runs.
        if (line.startsWith("answer ") || line.startsWith("received ") || line.startsWith("sent "))
            lines << line;
    }
    return lines;
}

bool sameAsLocal(const QString &cli, const QString &sim, const QStringList &arguments, const QString &farName,
                 const QStringList &farOptions, const SimProcess &farSim, bool sameAnswers, QString *difference)
{
    SimProcess localSim;
    if (!localSim.start(sim, sceneSimArguments())) {
        *difference = QStringLiteral("the local simulator did not start");
        return false;
    }
    const CliResult local = runCliProcess(cli, QStringList { "--port", localSim.devicePath() } + arguments);
    const QStringList localBytes = moduleReceived(localSim.trace());
    // An empty trace counts as a failure too, or two empty lists would later pass as equal.
    if (local.exitCode != 0 || localBytes.isEmpty()) {
        *difference = QStringLiteral("the local run failed: ") + local.err;
        return false;
    }
    const CliResult far = runCliProcess(cli, QStringList { "--port", farName } + farOptions + arguments);
    // Any text on the error output fails the far run, even with exit code 0.
    if (!far.finished || far.exitCode != 0 || !far.err.isEmpty()) {
        *difference = QStringLiteral("the far run: exit %1: %2").arg(far.exitCode).arg(far.err);
        return false;
    }
    // The same bytes reached the module, nothing more: no negotiation, no
    // handshake, no server text.
    const QStringList farBytes = moduleReceived(farSim.trace());
    // The far trace is compared whole, so frames that farSim received before this call would count
    // as a difference.
    if (farBytes != localBytes) {
        *difference = QStringLiteral("the module received %1, not %2").arg(farBytes.join(" | "), localBytes.join(" | "));
        return false;
    }
    if (sameAnswers && answerLines(far) != answerLines(local)) {
        *difference = QStringLiteral("answers %1, not %2").arg(answerLines(far).join(" | "), answerLines(local).join(" | "));
        return false;
    }
    if (!sameAnswers && !far.out.contains("answer 55 8")) {
        *difference = QStringLiteral("no answer: ") + far.out;
        return false;
    }
    return true;
}
