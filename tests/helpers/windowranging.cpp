// Starts the real window as corvane starts (its command line, its signal
// handling) and, like an operator, opens the port and presses continuous
// 5 Hz, then prints "ranging" and waits: for tst_signalexit, which ends it
// with a signal.
//
//   window-ranging [corvane options...]   (e.g. --port LINK)
#include "mainwindow.h"
#include "startup.h"
#include "widgetchild.h"

#include <QAbstractButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int LookMs = 100;

void pressWhenOpen(MainWindow *window)
{
    auto *open = child<QAbstractButton>(window, "openButton");
    if (open->text() != QStringLiteral("close port")) {
        QTimer::singleShot(LookMs, window, [window] { pressWhenOpen(window); });
        return;
    }
    child<QAbstractButton>(window, "Btn_Button_5")->click();
    std::puts("ranging");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    return runCorvane(argc, argv, [](MainWindow &window) {
        child<QAbstractButton>(&window, "openButton")->click();
        pressWhenOpen(&window);
    });
}
