// vantor-sim: the Vantor laser module and its boot loader at the far end of a
// serial line, for trying the window without hardware.
#include "simconfig.h"
#include "simline.h"
#include "simoutput.h"
#include "simtrace.h"
#include "vantormodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A socket pair used as a pipe: onSignal writes to [1] and the notifier in main reads from [0].
int signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls are allowed, so it writes one byte
// and leaves the quitting to the event loop.
void onSignal(int)
{
    const char byte = 1;
    // Nothing to do if the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-sim"));

    SimConfig config;
    QString error;
    if (!parseSimArguments(app.arguments(), config, error)) {
        std::fprintf(stderr, "vantor-sim: %s\nTry 'vantor-sim --help'.\n", error.toLocal8Bit().constData());
        // Status 2 marks a wrong command line; failures after parsing end with 1.
        return 2;
    }
    SimTrace::setEnabled(!config.quiet);

    if (!QDir().mkpath(config.firmwareDir)) {
        std::fprintf(stderr, "vantor-sim: cannot create the firmware directory %s\n",
                     config.firmwareDir.toLocal8Bit().constData());
        return 1;
    }

    // SIGINT/SIGTERM/SIGHUP end the event loop so that the link is removed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        // The handlers are installed only once the pair exists, so onSignal never writes to
        // descriptor -1. If the pair cannot be made, the signals keep the action they had.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            // Takes the byte off the socket; left there, it would keep the descriptor readable and
            // the notifier firing.
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
            SimTrace::note(QStringLiteral("signal received, quitting"));
            QCoreApplication::quit();
        });
    }
    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process
    // before its cleanup.
    std::signal(SIGPIPE, SIG_IGN);

    // Each branch keeps the concrete type until its open() has succeeded, because the two take
    // different arguments; from then on only the SimLine interface is used.
    std::unique_ptr<SimLine> line;
    if (config.devicePath.isEmpty()) {
        auto pty = std::make_unique<PtyLine>();
        if (!pty->open(config.linkPath, error)) {
            std::fprintf(stderr, "vantor-sim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        line = std::move(pty);
    } else {
        auto device = std::make_unique<DeviceLine>();
        if (!device->open(config.devicePath, config.baud, error)) {
            std::fprintf(stderr, "vantor-sim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        line = std::move(device);
    }

    // The order of declaration matters: module is destroyed first, then output, then line, so none
    // outlives the object whose pointer it was given.
    SimOutput output(line.get(), config);
    VantorModule module(&output, config);
    QObject::connect(line.get(), &SimLine::received, &module, &VantorModule::feed);
    QObject::connect(line.get(), &SimLine::lost, &app, [](const QString &why) {
        // exit(1) makes app.exec() return 1, so main still unwinds and line is destroyed normally.
        std::fprintf(stderr, "vantor-sim: %s\n", why.toLocal8Bit().constData());
        QCoreApplication::exit(1);
    });

    SimTrace::note(QStringLiteral("vantor-sim on %1%2, seed %3")
                       .arg(line->devicePath(),
                            config.linkPath.isEmpty() ? QString() : QStringLiteral(" (link %1)").arg(config.linkPath))
                       .arg(config.seed));
    // Line 1 of standard output is the device to open: callers wait for it.
    std::printf("%s\n", line->devicePath().toLocal8Bit().constData());
    // Standard output is fully buffered when it is a pipe, so without the flush a waiting caller
    // would see nothing until exit.
    std::fflush(stdout);

    return app.exec();
}
