/*
 * Runs a byte-by-byte state machine that splits a server's stream into device data and telnet
 * commands, and builds the escaped bytes for the other direction. The state, the pending verb and
 * the open subnegotiation are members, so a command may be cut anywhere between two calls of
 * take(). Once a subnegotiation has run too long, the stream stays broken and take() returns no
 * more data.
 */
#include "telnetstream.h"

QByteArray TelnetStream::take(const QByteArray &bytes, QVector<Command> *commands)
{
    QByteArray data;
    data.reserve(bytes.size());
    for (const char c : bytes) {
        if (endless)
            break;
        const quint8 b = quint8(c);
        // Counts raw bytes after the option, doubled IACs included, even when the payload is no
        // longer stored. The 1025th byte breaks the stream; data found earlier in the same call is
        // still returned.
        if ((state == Sub || state == SubIac) && ++subLength > EndlessSubnegotiation) {
            endless = true;
            break;
        }
        switch (state) {
        case Data:
            if (b == IAC) {
                state = Iac;
                sawIac = true;
            } else {
                data.append(c);
            }
            break;
        case Iac:
            // A doubled IAC stands for one 0xFF byte of the device's.
            if (b == IAC) {
                data.append(c);
                state = Data;
            } else if (b >= WILL) {
                verb = b;
                state = Verb;
            } else if (b == SB) {
                state = SubOption;
            } else {
                // NOP, GA, BRK and the like, or garbage: nothing to do.
                state = Data;
            }
            break;
        // Whatever follows the verb is its option, even 255, so it never leaks into the data.
        case Verb:
            commands->append(Command{verb, b, QByteArray()});
            state = Data;
            break;
        case SubOption:
            if (b == IAC) {
                // No option: the IAC begins a command of its own.
                state = Iac;
                break;
            }
            // Starts afresh, so nothing remains of a subnegotiation that was dropped halfway.
            sub = Command{SB, b, QByteArray()};
            subTooLong = false;
            subLength = 0;
            state = Sub;
            break;
        case Sub:
            if (b == IAC) {
                state = SubIac;
            } else if (sub.payload.size() < MaxPayload) {
                sub.payload.append(c);
            } else {
                // Parsing goes on to the closing IAC SE, so the rest of an overlong payload is not
                // mistaken for device data. The command is then dropped, not cut to 64 bytes.
                subTooLong = true;
            }
            break;
        case SubIac:
            if (b == IAC) {
                if (sub.payload.size() < MaxPayload)
                    sub.payload.append(c);
                else
                    subTooLong = true;
                state = Sub;
            } else if (b == SE) {
                if (!subTooLong)
                    commands->append(sub);
                state = Data;
            } else if (b >= WILL) {
                // An unfinished subnegotiation cut by a command: it is
                // dropped, and the command's option is no device byte.
                verb = b;
                // The subnegotiation is never appended; the next byte completes the new command.
                state = Verb;
            } else {
                // Anything else breaks the grammar; the subnegotiation is
                // dropped rather than guessed at.
                state = Data;
            }
            break;
        }
    }
    return data;
}

QByteArray TelnetStream::escape(const QByteArray &data)
{
    // Without a 0xFF there is nothing to double, and the data is returned as it is.
    if (!data.contains(char(IAC)))
        return data;
    QByteArray escaped;
    escaped.reserve(data.size() + 16);
    // For example, 01 FF 02 becomes 01 FF FF 02.
    for (const char c : data) {
        escaped.append(c);
        if (quint8(c) == IAC)
            escaped.append(c);
    }
    return escaped;
}

QByteArray TelnetStream::option(quint8 verb, quint8 option)
{
    const char bytes[] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, 3);
}

// Only the payload is escaped, since the framing IACs must stay single. ComPort (44) with payload
// 01 00 00 00 00 gives FF FA 2C 01 00 00 00 00 FF F0.
QByteArray TelnetStream::subnegotiation(quint8 option, const QByteArray &payload)
{
    QByteArray bytes;
    bytes.append(char(IAC)).append(char(SB)).append(char(option));
    bytes.append(escape(payload));
    bytes.append(char(IAC)).append(char(SE));
    return bytes;
}
