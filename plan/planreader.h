#pragma once

#include "testplan.h"

#include <QByteArray>
#include <QString>

// Reads a test plan from its YAML file and checks everything in it before
// anything is sent: the keys, the commands and their arguments, the
// durations, the limits and the step names. A plan that cannot be used is
// refused with one message, "FILE:LINE:COLUMN: what is wrong".
class PlanReader
{
public:
    // Plans are written by hand and short; anything larger is refused unread.
    static constexpr qint64 LargestFile = 256 * 1024;
    // Nesting deeper than any plan needs is refused before the YAML parser
    // (which recurses once per level) sees it.
    static constexpr int DeepestNesting = 16;
    static constexpr int WidestIndent = 64;

    static bool readFile(const QString &path, TestPlan &plan, QString &error);
    // text as the file's contents; fileName only names it in the message.
    static bool readText(const QByteArray &text, const QString &fileName, TestPlan &plan, QString &error);
};
