#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSerialPort;
class QSocketNotifier;

// The module's end of the serial line.
class SimLine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The device the other side opens (the pty's slave, or the serial device).
    virtual QString devicePath() const = 0;
    // Best effort, like a UART: bytes nobody can take are dropped.
    virtual void write(const QByteArray &bytes) = 0;

signals:
    void received(const QByteArray &bytes);
    void lost(const QString &why);
};

// A pseudo-terminal: the simulator holds the master and keeps one slave
// descriptor open itself, so clients may open and close the device as often
// as they like without the line hanging up or losing its raw settings.
class PtyLine : public SimLine
{
    Q_OBJECT
public:
    explicit PtyLine(QObject *parent = nullptr);
    ~PtyLine() override;
    bool open(const QString &linkPath, QString &error);
    QString devicePath() const override { return slavePath; }
    void write(const QByteArray &bytes) override;

private:
    void readMaster();

    int masterFd = -1;
    int slaveFd = -1;
    QString slavePath;
    QString linkPath;
    QSocketNotifier *notifier = nullptr;
    bool dropping = false; // the other side's buffer was full at the last write
};

// A real serial device, 8N1 without flow control.
class DeviceLine : public SimLine
{
    Q_OBJECT
public:
    explicit DeviceLine(QObject *parent = nullptr);
    bool open(const QString &path, qint32 baud, QString &error);
    QString devicePath() const override { return path; }
    void write(const QByteArray &bytes) override;

private:
    QSerialPort *port;
    QString path;
};
