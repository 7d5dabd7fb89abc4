/*
 * Builds the list by appending to the named ports those the system reports.
 */
#include "portsearch.h"

void PortSearch::setNamedPorts(const QStringList &names)
{
    named.clear();
    for (const QString &name : names) {
        if (!name.isEmpty() && !named.contains(name))
            named << name;
    }
}

QStringList PortSearch::search() const
{
    return merge(named, QSerialPortInfo::availablePorts());
}

QStringList PortSearch::merge(const QStringList &named, const QList<QSerialPortInfo> &system)
{
    QStringList names = named;
    for (const QSerialPortInfo &info : system) {
        // names grows in this loop, so a repeated short name is dropped too; the full path need
        // only be compared with the named ports.
        if (names.contains(info.portName()) || named.contains(info.systemLocation()))
            continue;
        names << info.portName();
    }
    return names;
}
