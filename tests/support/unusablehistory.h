#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A local history file that cannot take a run, for the program a test then
// starts: "locked" (another connection holds it), "garbage" (not a
// database), "read-only" or "full". Root writes any file whatever its mode,
// so a read-only or full folder is made in a mount namespace of the
// program's own (unshare -m): prepare() then wraps the program's command.
class UnusableHistory
{
public:
    UnusableHistory();
    ~UnusableHistory();

    // The file, made as a good history first.
    QString file() const { return path; }
    // Damages it; program and arguments are what to start. False with why
    // when it cannot be done here (skip is set when that is the machine's).
    bool prepare(const QString &damage, QString *program, QStringList *arguments, QString *why, bool *skip);

    // Ends the lock of "locked".
    void unlock();

private:
    QTemporaryDir folder;
    QString path;
    QSqlDatabase locker;
};
