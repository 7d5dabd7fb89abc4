#pragma once

#include "readingcurves.h"

#include <qwt_plot.h>

#include <array>

class QwtPlotHistogram;
class QwtPlotMarker;
class RunStatistics;

// The distribution of each distance over the run, with its mean and one
// standard deviation either side marked. It belongs to the run, not to the
// time plot's span or zoom: it draws the run's statistics as they stand.
class ReadingsHistogram : public QwtPlot
{
    Q_OBJECT

public:
    // Its least width, beside the time plot.
    static constexpr int MinimumWidth = 200;

    explicit ReadingsHistogram(const RunStatistics *run, QWidget *parent = nullptr);

    void draw();

private:
    const RunStatistics *run;
    std::array<QwtPlotHistogram *, ReadingCurves::DistanceCount> histograms{};
    // Per distance: the mean, one standard deviation below and above.
    std::array<std::array<QwtPlotMarker *, 3>, ReadingCurves::DistanceCount> spreadMarks{};
};
