#pragma once

#include "mainwindow.h"
#include "modalwatcher.h"
#include "ptypair.h"

#include <QTranslator>

#include <memory>

// A shown main window with the English texts, its port opened through the
// serial bar on the device side of a pseudo-terminal whose far end the test
// plays. Message boxes are closed and recorded by boxes.
class WindowFixture
{
public:
    WindowFixture();
    ~WindowFixture();

    bool portOpen() const;
    template <typename T>
    T *widget(const char *name) const
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    void click(const char *buttonName);
    QString sendView() const;
    QString receiveView() const;

    QTranslator translator;
    PtyPair pty;
    std::unique_ptr<ModalWatcher> boxes;
    std::unique_ptr<MainWindow> window;
};
