/*
 * Negotiates telnet options and serial settings with an RFC 2217 server, turning each decoded
 * command into state and, where needed, a reply through the send function. reset() must come
 * before start() on a new connection, because offer() stays silent about a state it has already
 * recorded. The server's DO for ComPort triggers the settings once, and its subnegotiation replies
 * fill the acked values. settled() and the confirmation queries read those values, so a caller can
 * feed in commands until the outcome is known.
 */
#include "rfc2217negotiation.h"

#include <QtEndian>

#include <cstring>
#include <utility>

namespace {
// A server that flips an option this often is not answered any more.
constexpr quint8 MaxAnswersPerOption = 4;
// RFC 2217 values: 8 data bits, no parity (1), one stop bit (1), no flow
// control (1).
constexpr quint8 DataSize8 = 8;
constexpr quint8 ParityNone = 1;
constexpr quint8 StopSizeOne = 1;
constexpr quint8 ControlNoFlow = 1;

bool supported(quint8 option)
{
    return option == TelnetStream::Binary || option == TelnetStream::SuppressGoAhead
        || option == TelnetStream::ComPort;
}
} // namespace

Rfc2217Negotiation::Rfc2217Negotiation(std::function<void(const QByteArray &)> send) : send(std::move(send)) {}

// The acked values go to -1, not 0, because 0 is a value a server could send. The send function is
// kept.
void Rfc2217Negotiation::reset(qint32 baudRate)
{
    std::memset(weDo, 0, sizeof weDo);
    std::memset(theyDo, 0, sizeof theyDo);
    std::memset(answers, 0, sizeof answers);
    agreed = refused = settingsSent = false;
    wantedBaud = baudRate;
    ackedBaud = ackedDataSize = ackedParity = ackedStopSize = -1;
}

// Going through offer() records each offer, so the server's agreeing DO or WILL is not answered a
// second time.
void Rfc2217Negotiation::start()
{
    offer(TelnetStream::WILL, TelnetStream::ComPort);
    offer(TelnetStream::WILL, TelnetStream::Binary);
    offer(TelnetStream::DO, TelnetStream::Binary);
}

// A differing rate settles at once, without waiting for the frame: 9600 acknowledged for 115200
// wanted is a refusal. Otherwise the rate and all three frame values must be in. The flow control
// reply is not waited for.
bool Rfc2217Negotiation::settled() const
{
    return refused || baudRefused() || (ackedBaud >= 0 && frameAnswered());
}

// Stricter than frameAnswered(): a server that replies with 7 data bits has answered but not
// confirmed.
bool Rfc2217Negotiation::frameConfirmed() const
{
    return ackedDataSize == DataSize8 && ackedParity == ParityNone && ackedStopSize == StopSizeOne;
}

QByteArray Rfc2217Negotiation::baudQuestion() const
{
    return TelnetStream::subnegotiation(TelnetStream::ComPort, char(SetBaudRate) + QByteArray(4, '\0'));
}

void Rfc2217Negotiation::offer(quint8 verb, quint8 option)
{
    // WILL and WONT speak of this side, DO and DONT of the server's.
    bool &state = (verb == TelnetStream::WILL || verb == TelnetStream::WONT) ? weDo[option] : theyDo[option];
    const bool yes = verb == TelnetStream::WILL || verb == TelnetStream::DO;
    // Only a change of state is sent. Acknowledging a state already in force could set both ends
    // answering each other without end.
    if (state == yes)
        return;
    state = yes;
    send(TelnetStream::option(verb, option));
}

void Rfc2217Negotiation::answer(const TelnetStream::Command &command)
{
    const quint8 option = command.option;
    if (command.verb == TelnetStream::SB) {
        if (option != TelnetStream::ComPort || command.payload.isEmpty())
            return;
        const quint8 code = quint8(command.payload.at(0));
        const QByteArray value = command.payload.mid(1);
        // Replies carry the command code plus 100, so the rate comes as 101 and four big-endian
        // bytes: 00 01 C2 00 is 115200. A reply of the wrong size is ignored and its value stays
        // as it was.
        if (code == SetBaudRate + ServerOffset && value.size() == 4)
            ackedBaud = qFromBigEndian<quint32>(value.constData());
        else if (code == SetDataSize + ServerOffset && value.size() == 1)
            ackedDataSize = quint8(value.at(0));
        else if (code == SetParity + ServerOffset && value.size() == 1)
            ackedParity = quint8(value.at(0));
        else if (code == SetStopSize + ServerOffset && value.size() == 1)
            ackedStopSize = quint8(value.at(0));
        // Line and modem state notices and the rest carry nothing needed.
        return;
    }
    // All four verbs share one count per option, so the fifth command about an option is dropped,
    // whichever verb it carries.
    if (answers[option] >= MaxAnswersPerOption)
        return;
    ++answers[option];
    switch (command.verb) {
    case TelnetStream::DO:
        if (supported(option)) {
            // Leaves the switch, not the method: a DO for the ComPort offered in start() must
            // still reach the agreement below.
            if (weDo[option])
                break;
            offer(TelnetStream::WILL, option);
        } else if (answers[option] == 1) {
            // Sent directly, because offer() would see the option as already off and say nothing.
            // The count limits it to the first command for that option.
            send(TelnetStream::option(TelnetStream::WONT, option));
        }
        break;
    case TelnetStream::DONT:
        // Without port control the line cannot be set, so this alone makes settled() true.
        if (option == TelnetStream::ComPort)
            refused = true;
        offer(TelnetStream::WONT, option);
        break;
    case TelnetStream::WILL:
        // Port control is wanted from this side only, so a server offering it as its own gets one
        // DONT.
        if (supported(option) && option != TelnetStream::ComPort) {
            if (!theyDo[option])
                offer(TelnetStream::DO, option);
        } else if (answers[option] == 1) {
            send(TelnetStream::option(TelnetStream::DONT, option));
        }
        break;
    case TelnetStream::WONT:
        offer(TelnetStream::DONT, option);
        break;
    }
    if (command.verb == TelnetStream::DO && option == TelnetStream::ComPort) {
        agreed = true;
        sendSettings();
    }
}

void Rfc2217Negotiation::sendSettings()
{
    // A repeated DO for ComPort must not send the settings again.
    if (settingsSent)
        return;
    settingsSent = true;
    QByteArray baud(4, '\0');
    // The rate travels in network byte order. A 0xFF among its bytes is doubled by
    // subnegotiation().
    qToBigEndian<quint32>(quint32(wantedBaud), baud.data());
    send(TelnetStream::subnegotiation(TelnetStream::ComPort, char(SetBaudRate) + baud));
    send(TelnetStream::subnegotiation(TelnetStream::ComPort, QByteArray(1, char(SetDataSize)) + char(DataSize8)));
    send(TelnetStream::subnegotiation(TelnetStream::ComPort, QByteArray(1, char(SetParity)) + char(ParityNone)));
    send(TelnetStream::subnegotiation(TelnetStream::ComPort, QByteArray(1, char(SetStopSize)) + char(StopSizeOne)));
    send(TelnetStream::subnegotiation(TelnetStream::ComPort, QByteArray(1, char(SetControl)) + char(ControlNoFlow)));
}
