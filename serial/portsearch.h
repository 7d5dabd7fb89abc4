#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QStringList>

// The names offered in the port box. Ports named by the operator (on the
// command line) come first, in the order given, then the ports that the
// system reports; each port is offered once. Pseudo-terminals and links to
// serial devices are never reported by the system, so naming them is the way
// to reach them.
class PortSearch
{
public:
    // Empty names are dropped; a name given twice is kept once.
    void setNamedPorts(const QStringList &names);
    QStringList namedPorts() const { return named; }

    // The named ports followed by what the system reports now.
    QStringList search() const;

    // A system port is left out when a named port already stands for it,
    // either by its short name ("ttyS0") or by its device path ("/dev/ttyS0").
    static QStringList merge(const QStringList &named, const QList<QSerialPortInfo> &system);

private:
    QStringList named;
};
