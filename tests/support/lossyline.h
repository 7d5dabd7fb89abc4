#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A line between a device (the far end, for example the simulator's
// pseudo-terminal) and a pseudo-terminal of its own whose device path the
// code under test opens. A thread of its own copies the bytes both ways as
// they come; on the way back from the far end it can lose one byte.
class LossyLine
{
public:
    explicit LossyLine(const QString &farDevice);
    ~LossyLine();
    LossyLine(const LossyLine &) = delete;
    LossyLine &operator=(const LossyLine &) = delete;

    // Before start(): once the far end has sent `after`, the next `victim`
    // byte it sends is dropped, once.
    void dropOnce(char after, char victim);
    bool start();
    QString devicePath() const { return nearPath; }
    // How many bytes were dropped so far.
    int dropped() const { return droppedCount; }

private:
    void run();
    bool forward(int from, int to, bool filtered);

    int farFd = -1;
    int nearMaster = -1;
    int nearSlave = -1;
    QString farPath;
    QString nearPath;
    bool dropping = false;
    bool armed = false;
    char afterByte = 0;
    char victimByte = 0;
    std::atomic<int> droppedCount { 0 };
    std::atomic<bool> stopping { false };
    std::thread worker;
};
