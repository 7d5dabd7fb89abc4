#pragma once

#include <QString>

// Where a station stands and how it names its operator, from a small YAML
// file (/etc/corvane/station.yaml, or the one given with --station):
//
//   station: ST-04
//   line: L2
//   fixture: FX-11
//   operator: badge      # login (the default) or badge
//   history: postgresql://station@db.line2/history   # the line's server
//   history_file: /var/lib/corvane/history.sqlite     # the local file
//
// A file that cannot be used is refused like a plan, "FILE:LINE:COLUMN:
// what is wrong" (an unknown or repeated key, a value that is no text).
// Without a file every field is empty. New keys are one entry in the
// reader's table (stationfile.cpp).
struct StationFile
{
    enum class OperatorFrom { Login, Badge };

    static QString defaultPath() { return QStringLiteral("/etc/corvane/station.yaml"); }

    QString path; // empty: no station file
    QString station;
    QString line;
    QString fixture;
    OperatorFrom operatorFrom = OperatorFrom::Login;
    // Where the unit history goes: the line's server (a postgresql://
    // address, no password) and the local file (a relative path is taken
    // from the station file's folder); empty: none, the default file.
    QString historyServer;
    QString historyFile;

    // Reads path into station; false with the message when it is unusable.
    static bool read(const QString &path, StationFile &station, QString &error);
    // The default file when there is one; none is no error.
    static bool readDefault(StationFile &station, QString &error);
};
