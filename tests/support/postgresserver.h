#pragma once

#include <QString>
#include <QTemporaryDir>

// A private PostgreSQL cluster for a test: initdb and pg_ctl (Debian's
// postgresql package) in a temporary folder, listening only on a Unix
// socket in that folder, a password required (given to clients through a
// pgpass file, never in the address). The server refuses to run as root,
// so under root it runs as the user nobody.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Why no server can be had here (the binaries are missing), or empty.
    static QString unavailable();

    // Makes the cluster and starts it; false with the reason in errorText().
    bool create();
    bool start();
    // A clean stop (pg_ctl stop -m fast).
    bool stop();
    // SIGKILL to the server and its backends, as a power cut would.
    void kill();

    // postgresql://corvane@/postgres?host=<socket folder>
    QString url() const;
    // The pgpass file holding the password; set PGPASSFILE to it.
    QString passFile() const;
    QString errorText() const { return problem; }

private:
    bool run(const QString &program, const QStringList &arguments, bool asServerUser = true);
    static QString binary(const QString &name);

    QTemporaryDir dir;
    QString problem;
    bool running = false;
};
