#pragma once

#include <QString>

class QTextEdit;

// Lines a traffic view (receive or send) shows unless the operator sets
// another number: days of traffic then take no more memory than hours.
constexpr int DefaultViewLines = 10000;

// Appends text as a new last paragraph of a log view, always as plain text
// (never through rich-text detection); line breaks inside text start further
// paragraphs. Like QTextEdit::append, the first
// paragraph of an empty view takes the place of its empty block. The view's
// document keeps no undo history: a log view is read-only and the history
// would grow with every line.
void appendPlainParagraph(QTextEdit *view, const QString &text);

// Scrolls the view to its end so that the newest line shows.
void scrollToLastLine(QTextEdit *view);
