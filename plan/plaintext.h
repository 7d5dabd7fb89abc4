#pragma once

#include <QString>

// Text from outside (serials, plan and step names) that goes into file
// names and records: no control, format (bidi overrides, zero-width),
// line or paragraph separator, surrogate or unassigned character.
namespace PlainText {

// The first character that may not be used, or -1.
int unsafeAt(const QString &text);
// The character at, as "U+2028".
QString codePoint(const QString &text, int at);

} // namespace PlainText
