/*
 * Makes a good history database in a temporary folder, then spoils it in the way a test names.
 * prepare() either changes the file or folder itself and leaves the command alone, or rewrites
 * program and arguments so that the command runs in a mount namespace where the folder is
 * read-only or full. The destructor takes back the lock and the folder's mode.
 */
#include "unusablehistory.h"

#include "history/historydatabase.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <unistd.h>

namespace {
const QString Locker = QStringLiteral("unusable-history-locker");
}

UnusableHistory::UnusableHistory()
    : path(folder.filePath(QStringLiteral("history.sqlite")))
{
    QString why;
    if (HistoryDatabase::openLocal(QStringLiteral("unusable-history-made"), path, &why))
        HistoryDatabase::close(QStringLiteral("unusable-history-made"));
}

UnusableHistory::~UnusableHistory()
{
    unlock();
    // The temporary folder is removed after this body, and its entries cannot be deleted while it
    // lacks the write permission.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void UnusableHistory::unlock()
{
    if (!locker.isValid())
        return;
    locker.close();
    // The member must let go of the connection first: removeDatabase() warns while a QSqlDatabase
    // still refers to it.
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(Locker);
}

bool UnusableHistory::prepare(const QString &damage, QString *program, QStringList *arguments, QString *why, bool *skip)
{
    *skip = false;
    if (damage == QLatin1String("locked")) {
        locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Locker);
        locker.setDatabaseName(path);
        // The transaction belongs to the connection, not to the temporary query, so the lock lasts
        // until unlock() closes it.
        if (!locker.open() || !QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            *why = QStringLiteral("the file could not be locked");
            return false;
        }
        return true;
    }
    if (damage == QLatin1String("garbage")) {
        QFile::remove(path);
        QFile garbage(path);
        if (!garbage.open(QIODevice::WriteOnly) || garbage.write(QByteArray(8192, 'x')) != 8192) {
            *why = QStringLiteral("the garbage could not be written");
            return false;
        }
        return true;
    }
    // The file keeps its own mode, but SQLite can no longer create a journal beside it.
    if (::geteuid() != 0 && damage == QLatin1String("read-only"))
        return QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
    // A trial run with a command that does nothing; execute() also returns non-zero when unshare
    // is not installed.
    if (QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("-m"), QStringLiteral("true") }) != 0) {
        *why = QStringLiteral("no mount namespace can be made here (unshare -m): the read-only and full cases need one");
        *skip = true;
        return false;
    }
    // In both scripts sh -c takes the word after the script as $0 and the rest as $@, so program P
    // with argument a becomes: unshare -m sh -c SCRIPT P a. The full case copies the file aside
    // first because the tmpfs hides the folder's contents, and ignores dd's status since dd ends
    // by running out of space.
    const QString dir = folder.path();
    // Full: a small file system filled up once the history file is on it.
    const QString script =
        damage == QLatin1String("read-only")
            ? QStringLiteral("mount --bind '%1' '%1' && mount -o remount,ro,bind '%1' && exec \"$0\" \"$@\"").arg(dir)
            : QStringLiteral("cp '%2' '%1.copy' && mount -t tmpfs -o size=128k tmpfs '%1' && cp '%1.copy' '%2' && "
                             "(dd if=/dev/zero of='%1/fill' bs=4k 2>/dev/null; true) && exec \"$0\" \"$@\"")
                  .arg(dir, path);
    *arguments = QStringList { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, *program } + *arguments;
    *program = QStringLiteral("unshare");
    return true;
}
