#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &ModalWatcher::check);
    timer->start(20);
}

void ModalWatcher::check()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    titles << box->windowTitle();
    texts << box->text();
    if (QAbstractButton *button = box->buttons().value(0))
        button->click();
    else
        box->done(0);
}
