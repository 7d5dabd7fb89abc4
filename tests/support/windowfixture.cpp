/*
 * Builds a main window, opens its port on the pseudo-terminal by clicking its own widgets, and
 * reads the state back from their texts.
 */
#include "windowfixture.h"

#include "translation.h"
#include "opensettle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTextEdit>

WindowFixture::WindowFixture()
{
    Translation::load(translator);
    qApp->installTranslator(&translator);
    boxes.reset(new ModalWatcher);
    window.reset(new MainWindow);
    window->show();
    auto *ports = widget<QComboBox>("portNameBox");
    ports->addItem(pty.devicePath());
    ports->setCurrentText(pty.devicePath());
    click("openButton");
}

WindowFixture::~WindowFixture()
{
    // The window goes first, while the watcher and the translator it ran with still exist.
    window.reset();
    boxes.reset();
    qApp->removeTranslator(&translator);
}

bool WindowFixture::portOpen() const
{
    return widget<QAbstractButton>("openButton")->text() == QStringLiteral("close port");
}

void WindowFixture::click(const char *buttonName)
{
    widget<QAbstractButton>(buttonName)->click();
    // Opening and closing share this button, so either click returns only after the wait.
    if (qstrcmp(buttonName, "openButton") == 0)
        waitForOpenToSettle(window.get());
}

QString WindowFixture::sendView() const
{
    return widget<QTextEdit>("SendAlltextEdit")->toPlainText();
}

QString WindowFixture::receiveView() const
{
    return widget<QTextEdit>("recvtextEdit")->toPlainText();
}
