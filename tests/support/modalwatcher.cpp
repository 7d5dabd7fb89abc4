#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &ModalWatcher::check);
    timer->start(20);
}

void ModalWatcher::check()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || handled.contains(modal))
        return;
    handled << modal;
    // Answered from the event loop, not from inside this timer's slot: an answer
    // can open another modal (a replace question) that needs this timer again.
    QTimer::singleShot(0, modal, [this, modal] { answer(modal); });
}

void ModalWatcher::answer(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        dialogTitles << dialog->windowTitle();
        QLineEdit *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        proposedNames << (nameEdit ? nameEdit->text() : QString());
        if (fileAnswer.isEmpty()) {
            dialog->reject();
        } else {
            // Typed as the operator would type it: selectFile() alone may keep
            // the proposed name.
            dialog->selectFile(fileAnswer);
            if (nameEdit)
                nameEdit->setText(fileAnswer);
            if (takeAnswerAsIs)
                dialog->QDialog::accept();
            else
                static_cast<QDialog *>(dialog)->accept();
        }
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return;
    if (whileMessageBoxUp)
        whileMessageBoxUp();
    titles << box->windowTitle();
    texts << box->text();
    textFormats << box->textFormat();
    // Questions (such as replacing an existing file) are answered yes.
    if (QAbstractButton *yes = box->button(QMessageBox::Yes))
        yes->click();
    else if (QAbstractButton *button = box->buttons().value(0))
        button->click();
    else
        box->done(0);
}
