#pragma once

// Where the benchmarks find paced-line, the program that joins two
// pseudo-terminals like a cable at a given baud rate: the one
// CORVANE_PACED_LINE names, or else the one in ../shared/tools beside the
// checkout the benchmark was built from (SOURCE_DIR).

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

// paced-line, or an empty string with why it is missing in *missing. A
// CORVANE_PACED_LINE that names no program is reported, not passed over.
inline QString findPacedLine(QString *missing)
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_PACED_LINE");
    if (!fromEnvironment.isEmpty()) {
        if (QFileInfo(fromEnvironment).isExecutable())
            return fromEnvironment;
        *missing = QStringLiteral("CORVANE_PACED_LINE is set to %1, which is not an executable file")
                       .arg(fromEnvironment);
        return QString();
    }
    const QString beside = QDir::cleanPath(QStringLiteral(SOURCE_DIR "/../shared/tools/paced-line"));
    if (QFileInfo(beside).isExecutable())
        return beside;
    *missing = QStringLiteral("CORVANE_PACED_LINE is not set, and %1 (in ../shared/tools beside the "
                              "checkout) is not there").arg(beside);
    return QString();
}
