#pragma once

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// What the operator asked corvane-cli to do, fully checked: the port, the
// line, and either one command frame (or typed bytes) with the answer it
// waits for, or an upgrade.
struct CliRequest
{
    enum class Kind {
        Command,    // one frame, then its answer
        Continuous, // one frame, answers for a while, then stop
        Send,       // typed bytes, optionally listening afterwards
        Upgrade,    // request, follow-up, YMODEM transfer
    };
    // Which answer a command waits for.
    enum class Awaited {
        Any55,     // the next valid 0x55 answer
        Distance,  // a 0x55 answer carrying a distance, or an AA answer
        ShotCount, // a 0x55 answer without a distance (status bits 0-2 clear)
        Period,    // a 0x55 answer without a distance, its value period x 100
    };

    Kind kind = Kind::Command;
    QString command;     // the command word as typed
    QString portName;
    qint32 baudRate = 115200;
    int timeoutMs = 2000;
    int waitMs = 0;      // --wait: how long to wait for the port to appear and be free
    bool json = false;
    bool csv = false;    // readings as CSV records (not with --json, not for upgrade)

    QByteArray frame;    // what goes out first
    QString meaning;     // the frame in words
    Awaited awaited = Awaited::Any55;
    int forMs = 0;       // continuous ranging: how long
    int listenMs = 0;    // send: how long to print what comes back
    QString firmwarePath;
};

// Parses and checks corvane-cli's command line. Touches no port; for an
// upgrade it only looks at what kind of file the path names.
class CliArguments
{
public:
    enum Outcome { Run, ShowHelp, ShowVersion, Error };

    CliArguments();

    Outcome parse(const QStringList &arguments);
    const CliRequest &request() const { return req; }
    // One line, without the program name.
    QString errorText() const { return error; }
    QString helpText() const;

private:
    Outcome fail(const QString &text);
    bool parseCommand(const QStringList &words);
    // words[index] as a whole number within low..high, else the error.
    bool numberArgument(const QStringList &words, int index, const QString &what, int low, int high,
                        const QString &unit, int &out);
    bool needArguments(const QStringList &words, int count, const QString &names);

    QCommandLineParser parser;
    QCommandLineOption portOption;
    QCommandLineOption baudOption;
    QCommandLineOption timeoutOption;
    QCommandLineOption waitOption;
    QCommandLineOption jsonOption;
    QCommandLineOption lastOption;
    QCommandLineOption forOption;
    QCommandLineOption listenOption;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption csvOption;
    CliRequest req;
    QString error;
};
