/*
 * Draws a plot into memory in the format its path's suffix names, then writes the bytes to the
 * file in one go. save() refuses an unknown suffix first, and picture() relies on that: whatever
 * is neither PNG nor SVG becomes a PDF. All three formats go through render(), so they share one
 * layout.
 */
#include "plotexport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <qwt_plot.h>
#include <qwt_plot_renderer.h>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

void render(QwtPlot *plot, QPaintDevice *device, const QSize &size)
{
    // The painter ends when this function returns, which completes the SVG or PDF output before
    // picture() returns its bytes.
    QPainter painter(device);
    QwtPlotRenderer().render(plot, &painter, QRectF(QPointF(0, 0), size));
}

QByteArray picture(QwtPlot *plot, const QString &suffix, const QSize &size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const int dpi = plot->logicalDpiX();
    if (suffix == QLatin1String("png")) {
        QImage image(size, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled before drawing.
        image.fill(Qt::white);
        render(plot, &image, size);
        image.save(&buffer, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(dpi);
        render(plot, &svg, size);
    } else {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(dpi);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // A point is 1/72 inch: at 96 dpi a width of 960 pixels gives 720 points, a page 960 units
        // wide at this resolution.
        pdf.setPageSize(QPageSize(QSizeF(size) * 72.0 / dpi, QPageSize::Point));
        render(plot, &pdf, size);
    }
    return bytes;
}

} // namespace

bool PlotExport::knowsFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("svg") || suffix == QLatin1String("pdf");
}

bool PlotExport::save(QwtPlot *plot, const QString &path, QString *error, const QSize &size)
{
    if (!knowsFormatOf(path)) {
        *error = text("%1：只能保存为 PNG、SVG 或 PDF").arg(path);
        return false;
    }
    // A size with either side zero or negative counts as empty.
    const QByteArray bytes = picture(plot, QFileInfo(path).suffix().toLower(), size.isEmpty() ? plot->size() : size);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
