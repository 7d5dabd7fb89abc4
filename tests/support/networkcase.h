#pragma once

#include "cliprocess.h"
#include "simprocess.h"

#include <QString>
#include <QStringList>

// vantor-sim's arguments for the network suites: a fixed scene of three
// targets, no drift.
QStringList sceneSimArguments(const QStringList &extra = {});

// The lines of corvane-cli's output that carry bytes: what was sent and
// answered.
QStringList answerLines(const CliResult &result);

// The same command on a local simulated module and through farName (with
// farOptions) on farSim: false with what differed (the far run's failure, other bytes at
// the module, other answers when sameAnswers).
bool sameAsLocal(const QString &cli, const QString &sim, const QStringList &arguments, const QString &farName,
                 const QStringList &farOptions, const SimProcess &farSim, bool sameAnswers, QString *difference);
