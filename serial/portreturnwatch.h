#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Watches for a lost serial device to come back, without a busy loop: looks
// every PollMs. A device with a /dev/serial/by-id identity (a USB adapter)
// is back when that identity is, under whatever ttyUSBn it now has; a
// different adapter that takes the old name is not it. A device without one
// is back when the same link name leads to a device again (a pseudo-terminal
// behind a link), or the same path (a built-in port); a pseudo-terminal named
// by its number is never taken back, as another terminal gets that number.
// A device that another program has open is not taken.
class PortReturnWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollMs = 300;

    explicit PortReturnWatch(QObject *parent = nullptr);

    // path: the name the device was opened by; identity: its by-id link, or
    // empty (modulePortIdentity()).
    void start(const QString &path, const QString &identity);
    void stop();
    bool isWatching() const;

    // The device to open for the watched one now, or empty while it is away.
    QString candidate() const;

signals:
    // The device is there again at path; emitted at every look while it is
    // there and the watch goes on (the owner stops it once it has opened).
    void deviceBack(const QString &path);

private:
    void look();

    QTimer *timer;
    QString watchedPath;
    QString watchedIdentity;
};
