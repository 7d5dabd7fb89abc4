#pragma once

#include <QString>
#include <QWidget>

// The widget of type T named name inside window; a missing one ends the test
// run, since every later check would be meaningless.
template <typename T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}
