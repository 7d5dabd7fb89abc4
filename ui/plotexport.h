#pragma once

#include <QSize>
#include <QString>

class QwtPlot;

// Saves a plot as a picture at a size of its own (the plot laid out anew
// for it, whatever its size on the screen) or at the size it is shown, in
// the format its file name ends with: .png, .svg or .pdf. The picture is made in memory and
// written whole (QSaveFile), so a failed write leaves no half file behind.
namespace PlotExport {

// Whether path ends in a format this can write.
bool knowsFormatOf(const QString &path);
// false, with *error naming the file and the reason, when it cannot be
// saved. An empty size is the size shown.
bool save(QwtPlot *plot, const QString &path, QString *error, const QSize &size = QSize());

} // namespace PlotExport
