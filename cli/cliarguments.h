#pragma once

#include "history/historyqueries.h"
#include "history/historyservice.h"
#include "plan/stationfile.h"
#include "net/tlssettings.h"
#include "plan/testplan.h"
#include "readings/csvrecorder.h"
#include "protocol/modulecommand.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QVector>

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
        Test,       // a test plan, its record and verdict
        // The unit history (no port): a unit's runs, the yield, a
        // measurement's capability, records imported.
        History,
        Yield,
        Capability,
        HistoryImport,
    };
    // Which answer a command waits for.
    using Awaited = ModuleCommand::Awaited;

    Kind kind = Kind::Command;
    QString command;     // the command word as typed
    QString portName;
    qint32 baudRate = 115200;
    int timeoutMs = 2000;
    int waitMs = 0;      // --wait: how long to wait for the port to appear and be free
    TlsSettings tls;     // --tls-ca, --tls-cert, --tls-key, --tls-pin
    bool json = false;
    bool csv = false;    // readings as CSV records (not with --json, not for upgrade)
    QString csvFile;     // --csv-file: the readings also recorded into this file
    CsvRecorder::Rotation rotation; // --rotate: when that recording goes on in a new file

    QByteArray frame;    // what goes out first
    QString meaning;     // the frame in words
    Awaited awaited = Awaited::Status;
    ModuleCommand module; // Command and Continuous: the command, as its table row made it
    int forMs = 0;       // continuous ranging: how long
    int listenMs = 0;    // send: how long to print what comes back
    QString firmwarePath;

    // test: the plan (read and checked), the unit, where its record goes.
    TestPlan plan;
    QString planPath;
    QString serial;
    QString recordsFolder = QStringLiteral(".");
    QString junitPath;
    StationFile station;         // empty without a station file
    QString operatorName;        // --operator, or the login name
    bool confirmPrompts = false; // --yes
    QString commandLine;         // as given, for the record

    // A station run (--station FILE with sockets, no --port): the sockets
    // used, in the file's order, and each one's unit (test: empty until
    // read from standard input; upgrade: empty when not named). One
    // socket's own run names it in socketName.
    QVector<StationSocket> sockets;
    QStringList socketSerials;
    QString socketName;

    // Where runs are kept (--history, --history-file) and, for the history
    // commands, what they look at: the serial, the measurement or the
    // records folder, and the filter.
    HistorySettings history;
    QString historySubject;
    HistoryFilter filter;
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
    bool parseTest(const QStringList &words);
    bool parseHistory(const QStringList &words);
    // A station file with sockets and no --port: the sockets and their
    // --serial SOCKET=SN.
    bool parseStation();
    // --station FILE, else the default file.
    bool readStation();
    // Where runs are kept: the options, else the station file's keys.
    bool historyFrom(const StationFile &station);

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
    QCommandLineOption csvFileOption;
    QCommandLineOption rotateOption;
    QCommandLineOption serialOption;
    QCommandLineOption recordsOption;
    QCommandLineOption yesOption;
    QCommandLineOption junitOption;
    QCommandLineOption historyOption;
    QCommandLineOption historyFileOption;
    QCommandLineOption sinceOption;
    QCommandLineOption untilOption;
    QCommandLineOption planOption;
    QCommandLineOption stationOption;
    QCommandLineOption operatorOption;
    QCommandLineOption tlsCaOption;
    QCommandLineOption tlsCertOption;
    QCommandLineOption tlsKeyOption;
    QCommandLineOption tlsPinOption;
    CliRequest req;
    QString error;
};
