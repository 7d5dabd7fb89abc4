/*
 * Turns a station's YAML file into a StationFile, or into one error message. StationFile::read
 * loads the text and hands the root node to stationOf, which walks the table in keys() and lets
 * each row's function check its value and fill its field. The helpers report a bad value by
 * throwing, and read turns the exception into the message and a false return. The caller's
 * StationFile is assigned only after everything has passed, so a refused file leaves it as it was.
 */
#include "stationfile.h"

#include "yamltext.h"

#include "net/portname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <functional>
#include <vector>

namespace {

using YamlText::at;

// Station files are a few lines.
constexpr qint64 LargestFile = 64 * 1024;

// One row of the key table: a key's name and the function that checks its value and stores it. The
// function runs only when the key is present, so a field's default in StationFile stands for an
// absent key.
struct Key
{
    const char *name;
    std::function<void(const YAML::Node &, StationFile &)> take;
};

// The comparison is exact, so "Badge" is refused. Without the key, the default Login stays.
void operatorFrom(const YAML::Node &node, StationFile &station)
{
    const QString from = YamlText::oneLineText(node, QStringLiteral("operator"));
    if (from == QLatin1String("login"))
        station.operatorFrom = StationFile::OperatorFrom::Login;
    else if (from == QLatin1String("badge"))
        station.operatorFrom = StationFile::OperatorFrom::Badge;
    else
        throw at(node, QStringLiteral("operator must be login or badge, not '%1'").arg(from));
}

// Checks the shape and the keys before reading any value, so the lookups of name and port below
// find a node.
StationSocket socketOf(const YAML::Node &node)
{
    const QStringList known { QStringLiteral("name"), QStringLiteral("port"), QStringLiteral("baud") };
    if (!node.IsMap())
        throw at(node, QStringLiteral("a socket must be a mapping (name, port, baud), not %1").arg(YamlText::kindName(node)));
    YamlText::onlyKeys(node, known, QStringLiteral("a socket"));
    for (const char *needed : { "name", "port" }) {
        if (!node[needed])
            throw at(node, QStringLiteral("a socket needs %1:").arg(QLatin1String(needed)));
    }
    StationSocket socket;
    socket.name = YamlText::oneLineText(node["name"], QStringLiteral("name"));
    if (socket.name.contains(QLatin1Char('=')) || socket.name.size() > 32)
        throw at(node["name"], QStringLiteral("a socket's name is at most 32 characters without '='"));
    socket.port = YamlText::oneLineText(node["port"], QStringLiteral("port"));
    const QString problem = NetworkPortName::nameProblem(socket.port);
    if (!problem.isEmpty())
        throw at(node["port"], problem);
    // The parsed result is dropped: parsing here only makes a malformed network address fail while
    // the file is read, with its position, and not later when the port is opened.
    if (NetworkPortName::isNetworkName(socket.port)) {
        NetworkPortName parsed;
        QString why;
        if (!NetworkPortName::parse(socket.port, &parsed, &why))
            throw at(node["port"], why);
    }
    // A missing baud gives a node that tests false; the socket then keeps 115200 with baudGiven
    // false, which tells the default apart from a 115200 written in the file.
    if (const YAML::Node baud = node["baud"]) {
        const QString text = YamlText::text(baud);
        // The text is matched against the list as typed, so 9600 passes and 09600 does not. This
        // also means toInt() below cannot fail.
        if (!baud.IsScalar() || !StationSocket::baudRates().contains(text))
            throw at(baud, QStringLiteral("baud must be one of %1, not %2")
                               .arg(StationSocket::baudRates().join(QStringLiteral(", ")), YamlText::kindName(baud)));
        if (socket.port.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive))
            throw at(baud, QStringLiteral("baud does not apply to a tcp:// port: its server sets the line"));
        socket.baud = text.toInt();
        socket.baudGiven = true;
    }
    return socket;
}

// Every socket, each name and port once.
void socketsOf(const YAML::Node &node, StationFile &station)
{
    if (!node.IsSequence() || node.size() == 0)
        throw at(node, QStringLiteral("sockets must be a list of {name, port}, not %1").arg(YamlText::kindName(node)));
    // Each socket is compared with those accepted before it, so the error points at the later of
    // two duplicates.
    for (const YAML::Node &item : node) {
        const StationSocket socket = socketOf(item);
        for (const StationSocket &before : station.sockets) {
            if (before.name == socket.name)
                throw at(item["name"], QStringLiteral("the socket name '%1' is given twice").arg(socket.name));
            if (before.port == socket.port)
                throw at(item["port"], QStringLiteral("the port %1 is given to socket %2 already")
                                           .arg(socket.port, before.name));
        }
        station.sockets << socket;
    }
}

// The keys a station file may hold: one row each.
const std::vector<Key> &keys()
{
    // Built once, on the first call. The order of the rows is the order in which values are
    // checked and in which the keys are listed in the message for a root that is no mapping.
    static const std::vector<Key> table {
        { "station", [](const YAML::Node &n, StationFile &s) { s.station = YamlText::oneLineText(n, QStringLiteral("station")); } },
        { "line", [](const YAML::Node &n, StationFile &s) { s.line = YamlText::oneLineText(n, QStringLiteral("line")); } },
        { "fixture", [](const YAML::Node &n, StationFile &s) { s.fixture = YamlText::oneLineText(n, QStringLiteral("fixture")); } },
        { "operator", operatorFrom },
        { "history", [](const YAML::Node &n, StationFile &s) { s.historyServer = YamlText::oneLineText(n, QStringLiteral("history")); } },
        { "history_file", [](const YAML::Node &n, StationFile &s) { s.historyFile = YamlText::oneLineText(n, QStringLiteral("history_file")); } },
        { "sockets", socketsOf },
    };
    return table;
}

// Required keys are looked for last, so a file with a bad operator and no line is refused for the
// operator first.
void stationOf(const YAML::Node &root, StationFile &station)
{
    QStringList names;
    for (const Key &key : keys())
        names << QLatin1String(key.name);
    if (!root.IsMap())
        throw at(root, QStringLiteral("a station file must be a mapping (%1), not %2")
                           .arg(names.join(QStringLiteral(", ")), YamlText::kindName(root)));
    YamlText::onlyKeys(root, names, QStringLiteral("the station file"));
    for (const Key &key : keys()) {
        // A key written with no value is still a defined node and goes to its function; only an
        // absent key is skipped.
        if (const YAML::Node node = root[key.name])
            key.take(node, station);
    }
    for (const char *needed : { "station", "line", "fixture" }) {
        if (!root[needed])
            throw at(root, QStringLiteral("the station file needs %1:").arg(QLatin1String(needed)));
    }
}

} // namespace

bool StationFile::read(const QString &path, StationFile &station, QString &error)
{
    QByteArray text;
    if (!YamlText::readRegularFile(path, LargestFile, &text, error))
        return false;
    const QFileInfo info(path);
    StationFile read;
    try {
        if (text.size() > LargestFile)
            throw YamlText::Refusal { 1, 1, QStringLiteral("the file is larger than %1 bytes").arg(LargestFile) };
        if (text.trimmed().isEmpty())
            throw YamlText::Refusal { 1, 1, QStringLiteral("the file is empty: a station file needs station, line and fixture") };
        stationOf(YamlText::load(text), read);
    } catch (const YamlText::Refusal &refusal) {
        error = YamlText::message(path, refusal);
        // YAML::Exception derives from std::exception, so it has to be caught first or the
        // position would be lost.
        return false;
    } catch (const YAML::Exception &e) {
        // The parser counts lines and columns from 0, the message from 1: a mark of 4, 2 is shown
        // as 5:3.
        error = QStringLiteral("%1:%2:%3: %4").arg(path).arg(e.mark.line + 1).arg(e.mark.column + 1)
                    .arg(QString::fromStdString(e.msg));
        return false;
    } catch (const std::exception &e) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, QString::fromLocal8Bit(e.what()));
        return false;
    }
    read.path = info.absoluteFilePath();
    // With /etc/corvane/station.yaml, history.sqlite becomes /etc/corvane/history.sqlite, whatever
    // the working directory; an absolute path is kept. An empty value must stay empty, since
    // resolving it would give the folder itself.
    if (!read.historyFile.isEmpty())
        read.historyFile = info.absoluteDir().absoluteFilePath(read.historyFile);
    station = read;
    return true;
}

const QStringList &StationSocket::baudRates()
{
    // Kept as text because the list serves both to match what was typed and to word the refusal.
    static const QStringList rates { QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                                     QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                                     QStringLiteral("115200") };
    return rates;
}

// The match is case-sensitive. Names are unique in a file that read accepted, so the first match
// is the only one.
int StationFile::socketIndex(const QString &name) const
{
    for (int i = 0; i < sockets.size(); ++i) {
        if (sockets.at(i).name == name)
            return i;
    }
    return -1;
}

bool StationFile::readDefault(StationFile &station, QString &error)
{
    // With no file, station is reset to its defaults, so values it held before do not survive. A
    // file that exists but is refused still returns false and leaves station alone.
    if (!QFileInfo::exists(defaultPath())) {
        station = StationFile();
        return true;
    }
    return read(defaultPath(), station, error);
}
