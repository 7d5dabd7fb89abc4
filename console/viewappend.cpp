/*
 * Edits the document through a cursor of its own, so the view's visible cursor and selection play
 * no part; scrolling is a separate step for callers to run after the append.
 */
#include "viewappend.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void appendPlainParagraph(QTextEdit *view, const QString &text)
{
    QTextDocument *doc = view->document();
    if (doc->isUndoRedoEnabled())
        doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // One edit block: the layout runs once per call, not once per step.
    cursor.beginEditBlock();
    if (!doc->isEmpty())
        cursor.insertBlock();
    if (!text.isEmpty())
        cursor.insertText(text);
    cursor.endEditBlock();
}

void scrollToLastLine(QTextEdit *view)
{
    // The maximum must be read after the append to take in the new line.
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
}
