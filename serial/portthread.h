#pragma once

#include <QObject>

#include <functional>

// Runs fn in the thread that owns obj and returns once it has run: directly
// when that is the calling thread, otherwise through a blocking queued call.
// The serial port lives in the worker thread and must only be touched there;
// this lets the GUI open, close and configure it in order with the writes.
void runInThreadOf(QObject *obj, const std::function<void()> &fn);
