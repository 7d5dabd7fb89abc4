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

void render(QwtPlot *plot, QPaintDevice *device)
{
    QPainter painter(device);
    QwtPlotRenderer().render(plot, &painter, QRectF(QPointF(0, 0), plot->size()));
}

QByteArray picture(QwtPlot *plot, const QString &suffix)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const int dpi = plot->logicalDpiX();
    if (suffix == QLatin1String("png")) {
        QImage image(plot->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        render(plot, &image);
        image.save(&buffer, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(plot->size());
        svg.setViewBox(QRect(QPoint(0, 0), plot->size()));
        svg.setResolution(dpi);
        render(plot, &svg);
    } else {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(dpi);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setPageSize(QPageSize(QSizeF(plot->size()) * 72.0 / dpi, QPageSize::Point));
        render(plot, &pdf);
    }
    return bytes;
}

} // namespace

bool PlotExport::knowsFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("svg") || suffix == QLatin1String("pdf");
}

bool PlotExport::save(QwtPlot *plot, const QString &path, QString *error)
{
    if (!knowsFormatOf(path)) {
        *error = text("%1：只能保存为 PNG、SVG 或 PDF").arg(path);
        return false;
    }
    const QByteArray bytes = picture(plot, QFileInfo(path).suffix().toLower());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
