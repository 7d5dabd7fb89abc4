#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Modal message box with an OK button whose text is always shown as plain
// text: messages that quote typed input or file names must never be read as
// markup.
void showPlainMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                         const QString &text);
