#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair for serial tests: the code under test opens
// devicePath() like a serial port; the test plays the far end on the master.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return masterFd >= 0; }
    QString devicePath() const { return slavePath; }

    // Writes all bytes to the far end.
    bool write(const QByteArray &bytes);
    // Reads what has arrived, waiting up to timeoutMs for at least minBytes.
    QByteArray read(int minBytes, int timeoutMs);
    // Reads whatever arrives until nothing more comes for quietMs.
    QByteArray readUntilQuiet(int quietMs, int timeoutMs);
    // Closes the far end: to the code under test the device is gone.
    void closeMaster();
    // The test's own descriptor of the device side; closing it lets the far
    // end see a hang-up once the code under test closes the device too.
    int slave() const { return slaveFd; }
    void closeSlave();
    // True once nobody holds the device side open any more.
    bool deviceClosed(int timeoutMs);

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString slavePath;
};

// Opens device (the far end of a test's line, for example the simulator's
// pseudo-terminal) read-write and non-blocking in raw mode; -1 if it cannot.
int openRawDevice(const QString &device);
