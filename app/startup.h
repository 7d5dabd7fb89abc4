#pragma once

#include <functional>

class MainWindow;

// The whole life of the process after the entry point: debug log, message
// handler, application object, translation, the window and the event loop.
// onShown runs once the window is shown (tests use it to drive the window).
int runCorvane(int argc, char *argv[], const std::function<void(MainWindow &)> &onShown = {});
