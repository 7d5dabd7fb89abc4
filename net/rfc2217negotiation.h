#pragma once

#include "telnetstream.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

// The client's side of an RFC 2217 link's telnet negotiation, apart from
// the socket that carries it: the options offered and answered, the line
// settings sent once the server agrees to port control (the baud rate,
// 8 data bits, no parity, 1 stop bit, no flow control), and what the server
// confirmed. Writes through the function it was given.
class Rfc2217Negotiation
{
public:
    explicit Rfc2217Negotiation(std::function<void(const QByteArray &)> send);

    // Forgets everything for a new connection that wants baudRate.
    void reset(qint32 baudRate);
    // Offers port control and binary both ways: the first words, once the
    // server has shown that it speaks telnet.
    void start();
    // One command the server sent.
    void answer(const TelnetStream::Command &command);
    // SET-BAUDRATE with 0: asks for the current rate and changes nothing.
    QByteArray baudQuestion() const;
    // Forgets the confirmed rate, so that the answer to the next question
    // shows as baudConfirmed().
    void forgetBaud() { ackedBaud = -1; }

    bool comPortAgreed() const { return agreed; }
    bool comPortRefused() const { return refused; }
    bool baudConfirmed() const { return ackedBaud >= 0; }
    bool baudRefused() const { return ackedBaud >= 0 && ackedBaud != wantedBaud; }
    qint64 confirmedBaud() const { return ackedBaud; }
    // Refused, or every setting answered.
    bool settled() const;
    // Every setting answered as asked, the baud rate aside.
    bool frameConfirmed() const;
    bool frameAnswered() const { return ackedDataSize >= 0 && ackedParity >= 0 && ackedStopSize >= 0; }

private:
    enum ComPortCommand : quint8 {
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        // The server answers a command with its code plus this.
        ServerOffset = 100,
    };

    void offer(quint8 verb, quint8 option);
    void sendSettings();

    std::function<void(const QByteArray &)> send;
    // Telnet options: what this side does, what the server does, and how
    // often each was answered (a server that keeps flipping one is ignored).
    bool weDo[256] = {};
    bool theyDo[256] = {};
    quint8 answers[256] = {};
    bool agreed = false;
    bool refused = false;
    bool settingsSent = false;
    qint32 wantedBaud = 0;
    // Acknowledged values, -1 until the server answers.
    qint64 ackedBaud = -1;
    int ackedDataSize = -1;
    int ackedParity = -1;
    int ackedStopSize = -1;
};
