#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Where a station stands and how it names its operator, from a small YAML
// file (/etc/corvane/station.yaml, or the one given with --station):
//
//   station: ST-04
//   line: L2
//   fixture: FX-11
//   operator: badge      # login (the default) or badge
//   history: postgresql://station@db.line2/history   # the line's server
//   history_file: /var/lib/corvane/history.sqlite     # the local file
//   sockets:                                          # a fixture of N modules
//     - {name: A, port: /dev/serial/by-id/usb-FTDI_A12345-if00-port0}
//     - {name: B, port: rfc2217://station1:3001, baud: 115200}
//
// A file that cannot be used is refused like a plan, "FILE:LINE:COLUMN:
// what is wrong" (an unknown or repeated key, a value that is no text).
// A socket's name and port are each given once in the file. Without a
// file every field is empty. New keys are one entry in the
// reader's table (stationfile.cpp).
// One place on the fixture where a module sits: its name (what serials are
// given for, what every line and record names) and the port it is reached
// through (a local path, a by-id path, rfc2217:// or tcp://).
struct StationSocket
{
    QString name;
    QString port;
    qint32 baud = 115200;
    bool baudGiven = false; // a tcp:// port leaves the line to its server

    // The baud rates a port may be given, as typed.
    static const QStringList &baudRates();
};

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
    // In the file's order; empty: a station of one port given by --port.
    QVector<StationSocket> sockets;
    // The socket named name, or -1.
    int socketIndex(const QString &name) const;

    // Reads path into station; false with the message when it is unusable.
    static bool read(const QString &path, StationFile &station, QString &error);
    // The default file when there is one; none is no error.
    static bool readDefault(StationFile &station, QString &error);
};
