#pragma once

#include <QByteArray>

class QTextEdit;

// Echoes one sent block into the send view: its upper-case hex line
// ("55 02 01 00 56") becomes the view's new last line, and the view scrolls to
// it. An empty block adds an empty line to a view that holds lines and leaves
// an empty view empty. The cost does not grow with the view's length.
void echoSentBlock(QTextEdit *view, const QByteArray &block);
