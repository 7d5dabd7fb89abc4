/*
 * Polls a port with a probe until it is usable, the time is up, the problem is one that waiting
 * cannot cure, or the operator cancels. All four ways end in finish(), which stops the timer and
 * emits the exit code once. The two static functions instead attach messages to a session that
 * does its own opening.
 */
#include "portwait.h"

#include "cliexit.h"
#include "clioutput.h"
#include "serial/portopener.h"
#include "session/modulesession.h"

#include <memory>

PortWait::PortWait(const QString &portName, int waitMs, CliOutput &output, QObject *parent)
    : QObject(parent), name(portName), limitMs(waitMs), out(output)
{
    poll.setInterval(PollMs);
    connect(&poll, &QTimer::timeout, this, &PortWait::look);
}

void PortWait::start()
{
    // The clock starts first because look() reads it. Looking at once spares a port that is
    // already there the first poll interval, and the timer must not start if that look has
    // finished the wait.
    clock.start();
    look();
    if (!done)
        poll.start();
}

void PortWait::look()
{
    QString reason;
    switch (probeModulePort(name, &reason)) {
    case PortProblem::None:
        finish(CliExit::Success);
        return;
    case PortProblem::Missing:
    case PortProblem::InUse:
    case PortProblem::NoPermission: // a device just plugged in gets its group a moment later
        break;
    case PortProblem::NotSerial:
    case PortProblem::Other:
        finish(CliExit::PortNotOpened, reason);
        return;
    }
    // Tested after the probe, so even a limit of 0 gets one look.
    if (clock.elapsed() >= limitMs) {
        finish(CliExit::PortNotOpened,
               QStringLiteral("gave up waiting %1 for %2: %3").arg(CliOutput::seconds(limitMs), name, reason));
        return;
    }
    // Speaks only when the reason changes, not at each poll.
    if (reason != lastReason) {
        lastReason = reason;
        out.error(QStringLiteral("waiting up to %1 for %2 to appear and be free: %3")
                      .arg(CliOutput::seconds(limitMs), name, reason));
    }
}

void PortWait::interrupt()
{
    finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator while waiting for %1").arg(name));
}

void PortWait::finish(int exitCode, const QString &message)
{
    if (done)
        return;
    // Set before the signal, so that a receiver already sees isFinished() as true.
    done = true;
    code = exitCode;
    poll.stop();
    if (!message.isEmpty())
        out.error(message);
    emit finished(code);
}

void PortWait::waitForServer(ModuleSession &session, const QString &portName, int waitMs, CliOutput &output)
{
    session.setOpenWaitMs(waitMs);
    // Shared because the lambda outlives this call and must remember the last reason between
    // signals. It holds output by reference, so output must outlive the session's signals.
    auto said = std::make_shared<QString>();
    QObject::connect(&session, &ModuleSession::openRetrying, &session, [said, portName, waitMs, &output](const QString &reason) {
        if (reason == *said)
            return;
        *said = reason;
        output.error(QStringLiteral("waiting up to %1 for %2 to answer: %3")
                         .arg(CliOutput::seconds(waitMs), portName, reason));
    });
}

void PortWait::nameSharers(ModuleSession &session, CliOutput &output)
{
    QObject::connect(&session, &ModuleSession::sharersChanged, &session, [&output](const QString &warning) {
        if (!warning.isEmpty())
            output.error(QStringLiteral("warning: ") + warning);
    });
}
