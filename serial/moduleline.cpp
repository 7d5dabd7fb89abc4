/*
 * Sets the line parameters without opening the port; reading and writing share one baud rate.
 */
#include "moduleline.h"

#include <QSerialPort>

void setModuleLine(QSerialPort &port, const QString &name, qint32 baudRate)
{
    port.setPortName(name);
    port.setBaudRate(baudRate, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}
