/*
 * Runs a throwaway PostgreSQL cluster through the server's own command-line programs, with data,
 * log, socket and password files in one temporary folder. create() writes the password files,
 * hands the folder to the server user when running as root, runs initdb and ends in start(); later
 * stop(), kill() and start() work on the same data. Commands go through run(), which leaves a
 * failed program's output in problem. The running flag tells the destructor whether a server still
 * has to be stopped.
 */
#include "postgresserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString User = QStringLiteral("corvane");
const QString Password = QStringLiteral("line-secret");
// Used for the ownership of the files as well as for the process, which must agree: the server
// works on a data folder it owns.
constexpr uid_t NobodyId = 65534;

// The server's children, read from /proc: backends keep running a moment
// after their postmaster died.
QList<pid_t> children(pid_t parent)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries such as "self" are no numbers and are skipped.
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open, which is no error here.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The program name stands in parentheses and may itself hold spaces or a parenthesis,
        // hence the search for the last one. In "123 (postgres) S 100 ..." the text after it
        // splits into "S" and "100", so field 1 is the parent.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            found.append(pid);
    }
    return found;
}

} // namespace

PostgresServer::PostgresServer()
{
    // The server user reaches its folder; the socket is made inside it.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
}

PostgresServer::~PostgresServer()
{
    // The folder is removed only after this body, when the members are destroyed, so the server is
    // stopped while its files still exist.
    if (running)
        stop();
}

QString PostgresServer::binary(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    // Debian keeps the server programs out of PATH, one folder per version.
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    // Reverse name order tries 16 before 15; the first folder that holds the program wins.
    for (const QString &version : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
        found = versions.filePath(version + QStringLiteral("/bin/") + name);
        if (QFile::exists(found))
            return found;
    }
    return QString();
}

QString PostgresServer::unavailable()
{
    if (binary(QStringLiteral("initdb")).isEmpty() || binary(QStringLiteral("pg_ctl")).isEmpty())
        return QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed (tools/deps.sh installs postgresql)");
    // setpriv is needed only under root, where run() uses it to change the user.
    if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is missing: the server cannot be run as another user than root");
    return QString();
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, bool asServerUser)
{
    QProcess process;
    // Error output is merged in so that problem can quote it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server user can enter this folder, which need not hold for the directory the test was
    // started in.
    process.setWorkingDirectory(dir.path());
    if (asServerUser && ::geteuid() == 0) {
        process.start(QStringLiteral("setpriv"),
                      QStringList { QStringLiteral("--reuid=%1").arg(NobodyId), QStringLiteral("--regid=%1").arg(NobodyId),
                                    QStringLiteral("--clear-groups"), binary(program) }
                          + arguments);
    } else {
        process.start(binary(program), arguments);
    }
    // Two minutes is longer than the 60 seconds start() gives pg_ctl, so pg_ctl gives up first and
    // its own message can be reported.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool PostgresServer::create()
{
    if (!unavailable().isEmpty()) {
        problem = unavailable();
        return false;
    }
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    QFile password(passwordFile);
    if (!password.open(QIODevice::WriteOnly) || password.write(Password.toUtf8() + '\n') < 0)
        return false;
    // Closing writes out the buffered password, which initdb reads from this file below.
    password.close();
    QFile pass(passFile());
    if (!pass.open(QIODevice::WriteOnly))
        return false;
    // The stars match any host, port and database, so the entry fits the socket folder whatever
    // its path.
    pass.write(QStringLiteral("*:*:*:%1:%2\n").arg(User, Password).toUtf8());
    pass.close();
    // libpq ignores a pgpass file others can read.
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // initdb creates the data folder as the server user, who therefore must own the parent and be
    // able to read the password. The pgpass file keeps its owner, as it is meant for the clients.
    if (::geteuid() == 0) {
        ::chown(QFile::encodeName(dir.path()).constData(), NobodyId, NobodyId);
        ::chown(QFile::encodeName(passwordFile).constData(), NobodyId, NobodyId);
    }
    if (!run(QStringLiteral("initdb"), { QStringLiteral("-D"), dir.filePath(QStringLiteral("data")),
                                         QStringLiteral("-U"), User, QStringLiteral("--auth=scram-sha-256"),
                                         QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("-E"),
                                         QStringLiteral("UTF8"), QStringLiteral("--no-sync") }))
        return false;
    return start();
}

bool PostgresServer::start()
{
    // No TCP port: only the socket in the test's folder.
    const QString options = QStringLiteral("-k %1 -c listen_addresses= -c fsync=off").arg(dir.path());
    // With -w pg_ctl returns once the server accepts connections, so true means a client can
    // connect. The log file keeps the lasting server's output out of the pipe run() reads. Going
    // without fsync is bearable even with kill(), since written data stays in the kernel's cache
    // when only processes die.
    running = run(QStringLiteral("pg_ctl"), { QStringLiteral("-D"), dir.filePath(QStringLiteral("data")),
                                              QStringLiteral("-o"), options, QStringLiteral("-l"),
                                              dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                                              QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start") });
    return running;
}

bool PostgresServer::stop()
{
    // The fast mode disconnects clients instead of waiting for them to leave.
    const bool stopped = run(QStringLiteral("pg_ctl"), { QStringLiteral("-D"), dir.filePath(QStringLiteral("data")),
                                                         QStringLiteral("-m"), QStringLiteral("fast"),
                                                         QStringLiteral("-w"), QStringLiteral("stop") });
    // After a failed stop the flag stays set, so the destructor tries again.
    running = !stopped;
    return stopped;
}

void PostgresServer::kill()
{
    QFile pidFile(dir.filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t postmaster = pidFile.readLine().trimmed().toInt();
    pidFile.close();
    // The pid file's first line is the postmaster's pid; unreadable text becomes 0. Signalling 0
    // would hit the test's own process group, and a negative number another group.
    if (postmaster <= 0)
        return;
    // Listed before the kill: once the postmaster is dead its children get another parent and
    // could not be found this way.
    const QList<pid_t> backends = children(postmaster);
    ::kill(postmaster, SIGKILL);
    for (pid_t pid : backends)
        ::kill(pid, SIGKILL);
    // Gone once /proc no longer lists them (they are not our children).
    for (int i = 0; i < 500 && QFile::exists(QStringLiteral("/proc/%1").arg(postmaster)); ++i)
        QThread::msleep(10);
    // Each wait lasts at most 500 times 10 ms, about 5 seconds. It keeps a following start() from
    // meeting backends that still use the data folder.
    for (pid_t pid : backends) {
        for (int i = 0; i < 500 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)); ++i)
            QThread::msleep(10);
    }
    running = false;
}

QString PostgresServer::url() const
{
    // The socket folder is passed as a parameter because its slashes do not fit the host part of
    // the address.
    return QStringLiteral("postgresql://%1@/postgres?host=%2").arg(User, dir.path());
}

QString PostgresServer::passFile() const
{
    return dir.filePath(QStringLiteral("pgpass"));
}
