#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>

// What the readings plot, the histogram and the statistics table share: the
// curves' order, names and colours, and how their numbers are written.
namespace ReadingCurves {

enum Curve { Distance1, Distance2, Distance3, Temperature, Count };
// The distances come first: a curve below this is a distance.
constexpr int DistanceCount = Temperature;

// The name the legends and the table show (the window's translation).
QString name(int curve);
QColor color(int curve);

// Numbers the operator reads (statistics, rates, readout, footer) follow
// the application's locale, QLocale(), as Qwt's axis labels do: one decimal
// point and one digit grouping on the whole page.
QString shown(double x, int decimals);
QString shown(qint64 n);

} // namespace ReadingCurves
