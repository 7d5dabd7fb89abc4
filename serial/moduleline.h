#pragma once

#include <QString>
#include <QtGlobal>

class QSerialPort;

// The module's line: the device and baud rate chosen, 8 data bits, no
// parity, 1 stop bit, no flow control. Applied to a port before opening it.
void setModuleLine(QSerialPort &port, const QString &name, qint32 baudRate);
