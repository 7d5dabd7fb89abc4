#pragma once

#include "readings/runstatistics.h"

#include <QString>

// Reads a recording back as the window does (CsvReplay; a file of a rotated
// set opens the set): true with its rows and the statistics of its readings,
// or false with the refusal's message.
bool replayRecording(const QString &path, RunStatistics *stats, qint64 *rows, QString *message);
