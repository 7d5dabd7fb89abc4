#include "readingcurves.h"

#include <QCoreApplication>
#include <QLocale>

namespace ReadingCurves {

QString name(int curve)
{
    static const char *const names[Count] = { "距离1", "距离2", "距离3", "温度" };
    return QCoreApplication::translate("MainWindow", names[curve]);
}

QColor color(int curve)
{
    // The temperature's brown is used by nothing else, so it cannot be taken
    // for the emission marks' orange.
    static const QColor colors[Count] = { QColor(0, 90, 200), QColor(0, 150, 60), QColor(150, 60, 180),
                                          QColor(140, 85, 40) };
    return colors[curve];
}

QString shown(double x, int decimals)
{
    return QLocale().toString(x, 'f', decimals);
}

QString shown(qint64 n)
{
    return QLocale().toString(n);
}

} // namespace ReadingCurves
