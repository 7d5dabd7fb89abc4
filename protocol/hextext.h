#pragma once

#include <QByteArray>
#include <QString>

// Hex text of the traffic console: the echo line of a sent block and the
// conversion of typed hexadecimal into bytes.

// Send, then CR LF if Send was not empty, then txdata as upper-case hex pairs
// separated by single blanks ("55 02 01 00 56").
QString hextospacestr(QByteArray txdata, QString Send);

// Lenient conversion: a blank is skipped where a byte would begin, every other
// non-hex character counts as the digit 0 and a lone last digit is dropped.
// senddata is replaced by the result.
void stringtohex(QString str, QByteArray &senddata);

// Value of one hex digit ('0'-'9', 'A'-'F', 'a'-'f'); 0 for anything else.
char ConvertHexChar(char ch);

// Strict conversion for bytes the operator types. Blanks, tabs and line breaks
// separate bytes; each byte is two hex digits (either case), and pairs may be
// written together ("aa55"). On success bytes holds the result (empty for an
// empty or all-blank text) and true is returned. Otherwise bytes is left
// empty, *error (if given) names the offending character and where it stands
// (line and column, counted from 1), and false is returned.
bool parseHexInput(const QString &text, QByteArray &bytes, QString *error = nullptr);
