// Keys for what a technician does most, whichever page has the focus: the
// port, single and continuous ranging, stop, and sending the edit box.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QShortcut>

void MainWindow::setUpShortcuts()
{
    const struct
    {
        QAbstractButton *button;
        QKeySequence key;
    } keys[] = {
        { ui->openButton, QKeySequence(Qt::CTRL | Qt::Key_O) },
        { ui->Btn_Button_3, QKeySequence(Qt::Key_F5) },
        { ui->Btn_Button_4, QKeySequence(Qt::Key_F6) },
        { ui->Btn_Button_5, QKeySequence(Qt::Key_F7) },
        // One key that stops ranging and designation wherever the focus is.
        { ui->Btn_Button_7, QKeySequence(Qt::Key_Escape) },
        { ui->sendButton, QKeySequence(Qt::CTRL | Qt::Key_Return) },
    };
    for (const auto &k : keys) {
        auto *shortcut = new QShortcut(k.key, this);
        shortcut->setContext(Qt::WindowShortcut);
        // The button's own click: a disabled button does nothing.
        connect(shortcut, &QShortcut::activated, k.button, &QAbstractButton::click);
        connect(shortcut, &QShortcut::activatedAmbiguously, k.button, &QAbstractButton::click);
        k.button->setToolTip(tr("快捷键：%1").arg(k.key.toString(QKeySequence::NativeText)));
    }
    // Enter in the port box opens the port typed or chosen there.
    connect(ui->portNameBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (session->state() == ModuleSession::State::Closed)
            ui->openButton->click();
    });
}
