/*
 * Turns a write's outcome into a message; the closed-port test comes before the negative-count
 * test, so -1 from a closed port reads as closed.
 */
#include "portwrite.h"

#include <QCoreApplication>
#include <QIODevice>

QString writeShortfall(const QIODevice &port, qint64 written, qint64 wanted)
{
    if (written == wanted)
        return QString();
    if (!port.isOpen())
        return QCoreApplication::translate("MainWindow", "端口没有打开");
    if (written < 0)
        return port.errorString();
    return QCoreApplication::translate("MainWindow", "只写入了 %2 字节中的 %1 字节").arg(written).arg(wanted);
}
