/*
 * Turns the bytes of a YAML file into a node tree and words the complaints about it. load() checks
 * the raw bytes first, then runs the parser once for its events alone, to find repeated keys and
 * extra documents, and only then builds the tree. The helpers below it check single nodes of that
 * tree. Problems in the content are thrown as a Refusal with a position counted from 1, which
 * message() turns into one line; readRegularFile() instead returns false and fills in an error
 * text.
 */
#include "yamltext.h"

#include "plaintext.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <yaml-cpp/eventhandler.h>

#include <sstream>
#include <vector>

namespace YamlText {

namespace {

// Walks the parser's events and refuses a key that a mapping already has:
// the node tree yaml-cpp builds keeps only one of them.
class DuplicateKeys : public YAML::EventHandler
{
public:
    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &mark, YAML::anchor_t) override { value(mark, QString(), false); }
    // An alias fills a key or value place like any other node, so it must be counted, but its text
    // is not known here and it is not compared as a key.
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t) override { value(mark, QString(), false); }
    void OnScalar(const YAML::Mark &mark, const std::string &, YAML::anchor_t, const std::string &scalar) override
    {
        value(mark, QString::fromStdString(scalar), true);
    }
    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        // The list is itself a node of the level around it, so it is counted there before its own
        // level is opened. In the other order the enclosing mapping would lose track of which node
        // is a key.
        value(mark, QString(), false);
        levels.push_back(Level { false, false, {} });
    }
    void OnSequenceEnd() override { levels.pop_back(); }
    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        value(mark, QString(), false);
        levels.push_back(Level { true, true, {} });
    }
    void OnMapEnd() override { levels.pop_back(); }

private:
    // One open list or mapping. The innermost is at the back of levels, and each start event that
    // pushes one is matched by an end event that pops it.
    struct Level
    {
        bool map;
        bool atKey; // the next node is a key
        QSet<QString> keys;
    };

    // Every node passes here as it starts; in a mapping, nodes alternate
    // between key and value.
    void value(const YAML::Mark &mark, const QString &scalar, bool isScalar)
    {
        // The top node has no level around it, and list items are not keys.
        if (levels.empty() || !levels.back().map)
            return;
        Level &level = levels.back();
        const bool key = level.atKey;
        // The turn changes for every node, before any return. For {a: 1, a: 2} the nodes go key,
        // value, key, value, and the second a is found in keys. Skipping a node that is not a
        // scalar would make the next value pass for a key.
        level.atKey = !level.atKey;
        if (!key || !isScalar)
            return;
        if (level.keys.contains(scalar))
            throw Refusal { mark.line + 1, mark.column + 1, QStringLiteral("the key '%1' is given twice in one mapping "
                                                                           "(only one would count)").arg(scalar) };
        // Keys are compared by their text alone, so a and "a" count as the same key.
        level.keys.insert(scalar);
    }

    std::vector<Level> levels;
};

// The offset of the first byte that is not part of a UTF-8 sequence, or -1.
int notUtf8At(const QByteArray &text)
{
    const int n = text.size();
    for (int i = 0; i < n;) {
        // The lead byte gives the length and the first bits of the code point. 0xc0 and 0xc1 are
        // left out because they could only start overlong forms, and bytes above 0xf4 would lead
        // past U+10FFFF.
        const uchar c = uchar(text.at(i));
        int more = 0;
        uint code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            code = c & 0x07;
        } else {
            return i;
        }
        // Each following byte must look like 10xxxxxx and adds six bits: e2 82 ac gives 0x2, then
        // 0x82, then 0x20ac. A sequence cut off by the end of the text is reported at its lead
        // byte.
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n || (uchar(text.at(i + k)) & 0xc0) != 0x80)
                return i;
            code = (code << 6) | (uchar(text.at(i + k)) & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10ffff))
            || (code >= 0xd800 && code <= 0xdfff))
            return i;
        i += more + 1;
    }
    return -1;
}

} // namespace

Refusal at(const YAML::Node &node, const QString &what)
{
    // yaml-cpp counts from 0 and marks an unknown position with -1, which becomes 1 here.
    const YAML::Mark mark = node.Mark();
    return Refusal { mark.line >= 0 ? mark.line + 1 : 1, mark.column >= 0 ? mark.column + 1 : 1, what };
}

Refusal atOffset(const QByteArray &text, int offset, const QString &what)
{
    const QByteArray before = text.left(offset);
    const int line = before.count('\n') + 1;
    const int column = offset - (before.lastIndexOf('\n') + 1) + 1;
    return Refusal { line, column, what };
}

YAML::Node load(const QByteArray &text)
{
    // The byte checks come before the parser, so the exact offending byte can be named.
    if (text.contains('\0'))
        throw atOffset(text, text.indexOf('\0'), QStringLiteral("a NUL byte: this is not a YAML text file"));
    const int bad = notUtf8At(text);
    if (bad >= 0)
        throw atOffset(text, bad, QStringLiteral("the byte 0x%1 is not UTF-8: save the file as UTF-8")
                                      .arg(uint(uchar(text.at(bad))), 2, 16, QLatin1Char('0')));
    // A Refusal thrown inside passes through, since only yaml-cpp's own exceptions are caught and
    // reworded.
    try {
        std::istringstream in(text.toStdString());
        YAML::Parser parser(in);
        // Each document gets its own handler. A file without any document skips the check for a
        // second one and goes straight to Load().
        DuplicateKeys keys;
        if (parser.HandleNextDocument(keys)) {
            DuplicateKeys more;
            // A second document would be dropped unread.
            if (parser.HandleNextDocument(more))
                throw Refusal { 1, 1, QStringLiteral("the file holds more than one YAML document (---)") };
        }
        // The event pass used up its stream and kept no tree, so the text is parsed again.
        return YAML::Load(text.toStdString());
    } catch (const YAML::Exception &e) {
        throw Refusal { e.mark.line + 1, e.mark.column + 1,
                        QStringLiteral("not valid YAML: %1").arg(QString::fromStdString(e.msg)) };
    }
}

QString text(const YAML::Node &node)
{
    return QString::fromStdString(node.Scalar());
}

QString kindName(const YAML::Node &node)
{
    switch (node.Type()) {
    case YAML::NodeType::Sequence:
        return QStringLiteral("a list");
    case YAML::NodeType::Map:
        return QStringLiteral("a mapping");
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return QStringLiteral("nothing");
    default:
        // Double quotes show a text that was quoted in the file, single quotes a plain word, so a
        // message can tell "5" from 5.
        return quoted(node) ? QStringLiteral("the text \"%1\"").arg(text(node)) : QStringLiteral("'%1'").arg(text(node));
    }
}

bool quoted(const YAML::Node &node)
{
    // yaml-cpp tags a quoted scalar "!" and a plain one "?".
    return node.IsScalar() && node.Tag() == "!";
}

QString oneLineText(const YAML::Node &node, const QString &key)
{
    if (!node.IsScalar())
        throw at(node, QStringLiteral("%1 must be a text, not %2").arg(key, kindName(node)));
    // Trimming comes first, so a text of blanks counts as empty and a line break at the end is not
    // refused as a control character.
    const QString value = text(node).trimmed();
    if (value.isEmpty())
        throw at(node, QStringLiteral("%1 is empty").arg(key));
    const int unsafe = PlainText::unsafeAt(value);
    if (unsafe >= 0)
        throw at(node, QStringLiteral("%1 holds a control or invisible character (%2)")
                           .arg(key, PlainText::codePoint(value, unsafe)));
    return value;
}

void onlyKeys(const YAML::Node &map, const QStringList &allowed, const QString &where)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        // The kind is tested first, because a list or mapping used as a key has no text to look
        // up.
        if (!it->first.IsScalar())
            throw at(it->first, QStringLiteral("a key in %1 must be a word").arg(where));
        const QString key = text(it->first);
        if (!allowed.contains(key))
            throw at(it->first, QStringLiteral("unknown key '%1' in %2 (known: %3)")
                                    .arg(key, where, allowed.join(QStringLiteral(", "))));
    }
}

QString message(const QString &fileName, const Refusal &refusal)
{
    // The free text goes in last, so a %1 quoted from the file is not taken for a placeholder.
    return QStringLiteral("%1:%2:%3: %4").arg(fileName).arg(refusal.line).arg(refusal.column).arg(refusal.what);
}

// *text is written only on success and error only on failure. With a limit of 10, a file of 15
// bytes yields 11, and the caller has to compare the size with the limit.
bool readRegularFile(const QString &path, qint64 limit, QByteArray *text, QString &error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    // Tested before opening, since opening something like a named pipe could block.
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    *text = file.read(limit + 1);
    return true;
}

} // namespace YamlText
