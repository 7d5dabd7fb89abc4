#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// A module's cable that can be pulled and plugged in again: a line between a
// device (the simulator's pseudo-terminal) and a pseudo-terminal of its own
// behind a link, which the code under test opens by the link's name. Pulled,
// the near terminal and its link are gone while the far end goes on sending,
// as a module that never hears its cable go; those bytes are lost. Plugged
// in, a new terminal takes the same link. What the far end sends goes on only
// while the code under test has the near device open, so that nothing waits
// for it in a terminal nobody reads.
class VanishingLine
{
public:
    VanishingLine(const QString &farDevice, const QString &linkPath);
    ~VanishingLine();
    VanishingLine(const VanishingLine &) = delete;
    VanishingLine &operator=(const VanishingLine &) = delete;

    // Opens the far device and plugs the near terminal in.
    bool start();
    QString devicePath() const { return link; }
    // From now on (until plugged in again) what the far end sends is lost
    // while the near device stays open: what went on before can be read up
    // whole before pull().
    void hold();
    void pull();
    bool plugIn();
    // Every byte of the far end that went on to the near device, in order.
    QByteArray delivered() const;

private:
    void run();
    // Moves what waits on from one side to the other (or, without to, drops it).
    void pass(int from, int to, bool fromFar);

    QString farPath;
    QString link;
    int farFd = -1;
    int nearMaster = -1;
    bool holding = false;
    QByteArray passed;
    mutable std::mutex mutex;
    std::atomic<bool> stopping { false };
    std::thread worker;
};
