#include "stationfile.h"

#include "yamltext.h"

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

struct Key
{
    const char *name;
    std::function<void(const YAML::Node &, StationFile &)> take;
};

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

// The keys a station file may hold: one row each.
const std::vector<Key> &keys()
{
    static const std::vector<Key> table {
        { "station", [](const YAML::Node &n, StationFile &s) { s.station = YamlText::oneLineText(n, QStringLiteral("station")); } },
        { "line", [](const YAML::Node &n, StationFile &s) { s.line = YamlText::oneLineText(n, QStringLiteral("line")); } },
        { "fixture", [](const YAML::Node &n, StationFile &s) { s.fixture = YamlText::oneLineText(n, QStringLiteral("fixture")); } },
        { "operator", operatorFrom },
        { "history", [](const YAML::Node &n, StationFile &s) { s.historyServer = YamlText::oneLineText(n, QStringLiteral("history")); } },
        { "history_file", [](const YAML::Node &n, StationFile &s) { s.historyFile = YamlText::oneLineText(n, QStringLiteral("history_file")); } },
    };
    return table;
}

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
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = file.read(LargestFile + 1);
    StationFile read;
    try {
        if (text.size() > LargestFile)
            throw YamlText::Refusal { 1, 1, QStringLiteral("the file is larger than %1 bytes").arg(LargestFile) };
        if (text.trimmed().isEmpty())
            throw YamlText::Refusal { 1, 1, QStringLiteral("the file is empty: a station file needs station, line and fixture") };
        stationOf(YamlText::load(text), read);
    } catch (const YamlText::Refusal &refusal) {
        error = YamlText::message(path, refusal);
        return false;
    } catch (const YAML::Exception &e) {
        error = QStringLiteral("%1:%2:%3: %4").arg(path).arg(e.mark.line + 1).arg(e.mark.column + 1)
                    .arg(QString::fromStdString(e.msg));
        return false;
    } catch (const std::exception &e) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, QString::fromLocal8Bit(e.what()));
        return false;
    }
    read.path = info.absoluteFilePath();
    if (!read.historyFile.isEmpty())
        read.historyFile = info.absoluteDir().absoluteFilePath(read.historyFile);
    station = read;
    return true;
}

bool StationFile::readDefault(StationFile &station, QString &error)
{
    if (!QFileInfo::exists(defaultPath())) {
        station = StationFile();
        return true;
    }
    return read(defaultPath(), station, error);
}
