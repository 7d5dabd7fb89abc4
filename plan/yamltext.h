#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <yaml-cpp/yaml.h>

// Reading small hand-written YAML files (plans, the station file) strictly:
// what yaml-cpp lets pass silently (a key given twice, a second document,
// bytes that are not UTF-8) is refused, and every refusal says where.
// Used inside the readers only: problems are thrown as a Refusal.
namespace YamlText {

struct Refusal
{
    int line = 1;
    int column = 1;
    QString what;
};

Refusal at(const YAML::Node &node, const QString &what);
// Where byte offset lies in text, as a line and a column (both from 1).
Refusal atOffset(const QByteArray &text, int offset, const QString &what);

// Checks the bytes (UTF-8, no NUL) and the structure (one document, no key
// twice in a mapping at any level), then parses.
YAML::Node load(const QByteArray &text);

QString text(const YAML::Node &node);
QString kindName(const YAML::Node &node);
// Whether the scalar was written in quotes (a text, not a number).
bool quoted(const YAML::Node &node);
// A one-line text without control or invisible characters.
QString oneLineText(const YAML::Node &node, const QString &key);
// Checks that a mapping holds only the keys allowed.
void onlyKeys(const YAML::Node &map, const QStringList &allowed, const QString &where);

// "FILE:LINE:COLUMN: what"
QString message(const QString &fileName, const Refusal &refusal);

// The hand-written file at path, if it is a regular file: at most limit + 1
// bytes of it, so a file larger than limit shows as such. false with error
// ("PATH: no such file", "…: not a regular file", "…: cannot be read: …").
bool readRegularFile(const QString &path, qint64 limit, QByteArray *text, QString &error);

} // namespace YamlText
