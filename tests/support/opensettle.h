#pragma once

#include "session/modulesession.h"

#include <QObject>
#include <QTest>

// Opening a port runs off the GUI thread: waits until the window's session
// is no longer connecting (open, or closed after a failure).
inline bool waitForOpenToSettle(QObject *window, int timeoutMs = 10000)
{
    auto *session = window->findChild<ModuleSession *>();
    return session && QTest::qWaitFor([session] { return session->state() != ModuleSession::State::Connecting; },
                                      timeoutMs);
}
