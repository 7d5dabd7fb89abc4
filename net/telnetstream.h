#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// The telnet layer of an RFC 2217 connection: separates the device's bytes
// from the server's commands in what arrives, and escapes what goes out.
// Bytes that break the telnet grammar are dropped, never handed on as data
// and never answered.
class TelnetStream
{
public:
    enum Byte : quint8 {
        SE = 240,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
    };
    enum Option : quint8 {
        Binary = 0,
        SuppressGoAhead = 3,
        ComPort = 44,
    };

    // An option command (WILL, WONT, DO, DONT with its option) or a
    // subnegotiation (SB with its option and payload, IAC doubling undone).
    struct Command
    {
        quint8 verb = 0;
        quint8 option = 0;
        QByteArray payload;
    };

    // A subnegotiation longer than this is garbage and is dropped whole.
    static constexpr int MaxPayload = 64;
    // A subnegotiation still without its end after this many bytes breaks
    // the link: every later byte of the device would be swallowed by it.
    static constexpr int EndlessSubnegotiation = 1024;

    // Takes bytes from the server; returns the device's bytes among them and
    // appends the commands found. A command cut between two calls is kept
    // until its end arrives.
    QByteArray take(const QByteArray &bytes, QVector<Command> *commands);
    // True once anything telnet (an IAC) has arrived.
    bool spokeTelnet() const { return sawIac; }
    // True once a subnegotiation ran past EndlessSubnegotiation; take()
    // hands on nothing after that.
    bool broken() const { return endless; }
    // Inside a subnegotiation whose IAC SE has not come yet: every byte of
    // the device's is held back until it does.
    bool inSubnegotiation() const { return state == Sub || state == SubIac; }

    // The device's bytes with every 0xFF doubled.
    static QByteArray escape(const QByteArray &data);
    static QByteArray option(quint8 verb, quint8 option);
    static QByteArray subnegotiation(quint8 option, const QByteArray &payload);

private:
    enum State { Data, Iac, Verb, Sub, SubOption, SubIac };

    State state = Data;
    quint8 verb = 0;
    Command sub;
    bool subTooLong = false;
    int subLength = 0;
    bool sawIac = false;
    bool endless = false;
};
