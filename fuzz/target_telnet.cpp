// The telnet layer, the one parser fed by a network peer, against any
// stream. Input: one byte choosing where the stream is cut, then the stream.
// - Cut into pieces anywhere, the stream gives the same device bytes and the
//   same commands as whole, and breaks at the same point.
// - Never more device bytes than bytes in; a subnegotiation's payload never
//   beyond MaxPayload; once broken, nothing more is handed on.
// - escape() then take() gives any bytes back, with no command.
#include "fuzzcheck.h"
#include "net/telnetstream.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace {

bool sameCommands(const QVector<TelnetStream::Command> &a, const QVector<TelnetStream::Command> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].verb != b[i].verb || a[i].option != b[i].option || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = 1 + data[0] % 7;
    const QByteArray wire(reinterpret_cast<const char *>(data + 1), int(size - 1));

    TelnetStream whole;
    QVector<TelnetStream::Command> wholeCommands;
    const QByteArray wholeData = whole.take(wire, &wholeCommands);
    FUZZ_CHECK(wholeData.size() <= wire.size(), "more device bytes than bytes in");
    for (const TelnetStream::Command &command : wholeCommands)
        FUZZ_CHECK(command.payload.size() <= TelnetStream::MaxPayload, "a subnegotiation's payload grew past its limit");

    // Pieces of growing and shrinking sizes, from the choice byte.
    TelnetStream pieces;
    QVector<TelnetStream::Command> pieceCommands;
    QByteArray pieceData;
    int at = 0;
    int length = step;
    while (at < wire.size()) {
        pieceData += pieces.take(wire.mid(at, length), &pieceCommands);
        at += length;
        length = length % 7 + step;
    }
    FUZZ_CHECK(pieceData == wholeData, "cut into pieces, the device bytes differ");
    FUZZ_CHECK(sameCommands(pieceCommands, wholeCommands), "cut into pieces, the commands differ");
    FUZZ_CHECK(pieces.broken() == whole.broken(), "cut into pieces, the stream breaks elsewhere");
    if (whole.broken()) {
        QVector<TelnetStream::Command> after;
        FUZZ_CHECK(whole.take(wire, &after).isEmpty() && after.isEmpty(), "a broken stream handed on more");
    }

    TelnetStream back;
    QVector<TelnetStream::Command> none;
    FUZZ_CHECK(back.take(TelnetStream::escape(wire), &none) == wire, "escape then take does not give the bytes back");
    FUZZ_CHECK(none.isEmpty(), "escaped bytes read as a command");
    return 0;
}
