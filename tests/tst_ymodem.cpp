// The polled YMODEM sender against a scripted receiver. Each script step is
// one poll (or one respond() call): the bytes the receiver has sent by then,
// and the packets the engine must write in that step.
#include "upgrade/ymodem.h"
#include "ymodemtestkit.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts heap allocations while armed, to show that polling allocates nothing.
static std::atomic<bool> countAllocations { false };
// Atomic because the replaced operator new below serves the whole program, whatever thread asks
// for memory.
static std::atomic<int> allocations { 0 };

// Replaces the global operator new, so allocations made through it anywhere in the program pass
// here; the default array form forwards to it as well. Outside the armed stretch it only adds the
// test of the flag.
void *operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    // malloc(0) may return null, which would be taken for exhausted memory, so an empty request
    // asks for one byte.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Has to be replaced together with operator new, since the memory comes from malloc. Null is fine,
// as free() ignores it.
void operator delete(void *p) noexcept { std::free(p); }
// The sized form that C++14 compilers may call; free() needs no size.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

using YmodemTestKit::packet;
using YmodemTestKit::referenceCrc;
using namespace YmodemBytes;

namespace {

// Content whose neighbouring 128-byte blocks differ, so a block sent twice or skipped shows up in
// the data too. i * 7 alone would repeat every 256 bytes; i / 256 shifts each such stretch by one:
// byte 0 is 3, byte 128 is 131, byte 256 is 4.
QByteArray fileContent(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = char((i * 7 + i / 256 + 3) & 0xFF);
    return content;
}

const QByteArray Cancel(CancelSize, char(CAN));

// Engine with a scripted line: read() takes from `incoming`, write() appends
// to `written`, callback() serves a header and the blocks of `content` and
// logs every status it gets.
class ScriptedEngine : public Ymodem
{
public:
    // Three different numbers, so limits() notices constructor arguments that end up in the wrong
    // place. Tests that set no limits of their own run with these, where a silent period is far
    // longer than their scripts.
    ScriptedEngine() : Ymodem(499, 5, 999) { }

    // Only ever grows; readPos marks what the engine has taken, so bytes it leaves unread are
    // still there for a later step.
    QByteArray incoming;
    int readPos = 0;
    int limit = -1;             // bytes of incoming visible so far; -1: all
    QByteArray written;
    QByteArray header;
    QByteArray content;
    int contentPos = 0;
    int refuseCall = -1;        // answer CAN to the callback with this index
    int reportLength = -1;      // data length to report instead of 128
    // Doubles as the call counter that refuseCall is compared with.
    QVector<int> calls;
    // One entry per write() call, which lets stages() count the writes of a step and not just
    // their bytes.
    QVector<int> writeSizes;
    // Faults seen inside callback() are kept in flags and checked at the end of stages(), because
    // the QTest macros leave with a plain return and cannot be used in a function that returns a
    // value.
    bool pointersWrong = false;
    bool dataNotCleared = false;

    // Plays the owner of the file. ACK means the buffer was filled, EOT that no data is left, CAN
    // that the transfer is refused. The remaining statuses report an outcome, and the engine must
    // pass null for both pointers with them.
    uint8_t callback(TransferStatus status, uint8_t *data, uint32_t *len) override
    {
        calls.append(status);
        const bool wantsData = status == StatusStart || status == StatusData;
        if (wantsData != (data != nullptr) || wantsData != (len != nullptr))
            pointersWrong = true;
        if (!wantsData)
            return 0;
        // The buffer must arrive zeroed, because a short block is copied without padding: the
        // third block of a 300-byte file fills 44 bytes and relies on the other 84 being zero.
        for (int i = 0; i < 128; ++i)
            dataNotCleared |= data[i] != 0;
        // The call is already logged, so its index is size() - 1: 0 is the header, 1 the first
        // block. The default of -1 matches no call.
        if (calls.size() - 1 == refuseCall)
            return CAN;
        if (status == StatusStart) {
            memcpy(data, header.constData(), size_t(header.size()));
            *len = 128;
            return ACK;
        }
        // The end is reported by a call of its own after the last block, so 256 bytes take three
        // data calls: two blocks, then EOT. An empty file gets EOT at the first one.
        if (contentPos >= content.size())
            return EOT;
        const int n = qMin(128, content.size() - contentPos);
        memcpy(data, content.constData() + contentPos, size_t(n));
        contentPos += n;
        *len = reportLength >= 0 ? uint32_t(reportLength) : 128u;
        return ACK;
    }
    uint32_t read(uint8_t *buffer, uint32_t count) override
    {
        // limit is a position in incoming, not a count of bytes, and must not fall below readPos,
        // or n turns negative. With nothing waiting n is 0 and the engine sees a silent line.
        const int n = qMin(int(count), (limit >= 0 ? limit : incoming.size()) - readPos);
        memcpy(buffer, incoming.constData() + readPos, size_t(n));
        readPos += n;
        return uint32_t(n);
    }
    uint32_t write(uint8_t *buffer, uint32_t count) override
    {
        // Copies the bytes, so the log stays right when the engine reuses its buffer for the next
        // packet.
        written.append(reinterpret_cast<const char *>(buffer), int(count));
        writeSizes.append(int(count));
        return count;
    }
};

// With both flags false the step is a poll. An empty output is a demand too: the engine must then
// write nothing.
struct Step
{
    QByteArray input;
    QByteArray output;
    bool cancel = false;
    bool respond = false;
};

// One step per token, "input:output" with an optional "*N" repeat.
// Inputs, joined with '+': - (nothing), C ACK NAK CAN A a EOT N (noise 0x7E),
// pkN / sxN (the next N bytes of a 133-byte response packet starting with SOH
// / STX), ! (the owner calls cancel() instead of polling). A leading ~ makes
// the step a respond() call instead of a poll.
// Outputs, joined with '+': H (header), Bk (k-th data block), E (EOT),
// Z (end of batch), X (five CAN).
QVector<Step> parseScript(const QString &script, const QByteArray &header, const QByteArray &content)
{
    // The first byte is a placeholder, set to SOH or STX when a packet begins. The filler 0x5A is
    // none of the answer bytes.
    const QByteArray response = QByteArray(1, '\0') + QByteArray(132, char(0x5A));
    // Lives across tokens, so a packet can be spread over several polls: pk40, pk50 and pk43 add
    // up to 133 and bring it back to 0.
    int responsePos = 0;
    QVector<Step> steps;
    for (const QString &token : script.split(' ', Qt::SkipEmptyParts)) {
        QString body = token;
        int repeat = 1;
        // The repeat is cut off before the token is split at the colon, so "-:*8" becomes eight
        // steps of "-:".
        const int star = body.indexOf('*');
        if (star >= 0) {
            repeat = body.mid(star + 1).toInt();
            body = body.left(star);
        }
        Step step;
        if (body.startsWith('~')) {
            step.respond = true;
            body.remove(0, 1);
        }
        const QString in = body.section(':', 0, 0);
        const QString outs = body.section(':', 1);
        for (const QString &part : in.split('+')) {
            static const QHash<QString, char> names {
                { "C", C }, { "ACK", ACK }, { "NAK", NAK }, { "CAN", CAN },
                { "A", A }, { "a", a }, { "EOT", EOT }, { "N", 0x7E } };
            if (part == "-") {
            } else if (part == "!") {
                step.cancel = true;
            } else if (names.contains(part)) {
                step.input.append(names.value(part));
            } else if (part.startsWith("pk") || part.startsWith("sx")) {
                // n must not reach past the end of the current packet: mid() would return fewer
                // bytes while responsePos still moved on by n.
                const int n = part.mid(2).toInt();
                QByteArray piece = response.mid(responsePos, n);
                // Only the piece that opens a packet carries the lead byte, so pk and sx make no
                // difference in later pieces.
                if (responsePos == 0)
                    piece[0] = part.startsWith("pk") ? char(SOH) : char(STX);
                step.input += piece;
                responsePos = (responsePos + n) % 133;
            } else {
                // Aborts the run, so a mistyped token cannot pass for a step without input.
                qFatal("bad script input %s", qPrintable(part));
            }
        }
        for (const QString &out : outs.split('+', Qt::SkipEmptyParts)) {
            if (out == "H") {
                step.output += packet(0, header.leftJustified(128, '\0'));
            } else if (out == "E") {
                step.output += QByteArray(1, char(EOT));
            } else if (out == "Z") {
                step.output += packet(0, QByteArray(128, '\0'));
            } else if (out == "X") {
                step.output += Cancel;
            } else if (out.startsWith('B')) {
                // k counts from 1 and the packet number is its low byte: B256 goes out as number 0
                // and B257 as 1. For B3 of a 300-byte file, mid(256, 128) yields 44 bytes, which
                // are padded with zeros.
                const int k = out.mid(1).toInt();
                step.output += packet(quint8(k), content.mid((k - 1) * 128, 128).leftJustified(128, '\0'));
            } else {
                qFatal("bad script output %s", qPrintable(out));
            }
        }
        for (int i = 0; i < repeat; ++i)
            steps.append(step);
    }
    return steps;
}

// The receiver's side of a whole successful transfer of `blocks` blocks.
QString fullTransfer(int blocks)
{
    // The ACK after the header only makes the engine fetch block 1; the C that follows releases
    // it. From then on each ACK brings the next packet. The first EOT is answered with NAK and
    // must be repeated before its ACK and the C lead to the end of batch. blocks must be at least
    // 1.
    QString s = "- C:H ACK: C:B1";
    for (int k = 2; k <= blocks; ++k)
        s += QString(" ACK:B%1").arg(k);
    return s + " ACK:E NAK:E ACK: C:Z ACK:";
}

} // namespace

class TestYmodem : public QObject
{
    Q_OBJECT

private slots:
    void limits();
    void stages_data();
    void stages();
    void crcOverReportedLength();
    void pollingAllocatesNothing();
};

void TestYmodem::limits()
{
    ScriptedEngine engine;
    QCOMPARE(engine.periodTicks(), 499u);
    QCOMPARE(engine.periodLimit(), 5u);
    QCOMPARE(engine.retryLimit(), 999u);
    engine.setPeriodTicks(7);
    engine.setPeriodLimit(8);
    engine.setRetryLimit(9);
    QCOMPARE(engine.periodTicks(), 7u);
    QCOMPARE(engine.periodLimit(), 8u);
    QCOMPARE(engine.retryLimit(), 9u);
}

void TestYmodem::stages_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("script");
    // The statuses expected in callback(), in order: 0 asks for the header, 1 for data; 2 is done,
    // 3 cancelled, 4 no answer at the start, 5 failed.
    QTest::addColumn<QVector<int>>("calls");
    QTest::addColumn<int>("periodTicks");
    QTest::addColumn<int>("periodLimit");
    QTest::addColumn<int>("retryLimit");
    QTest::addColumn<int>("refuse");

    using V = QVector<int>;
    // Default limits: a period of 2 polls, 2 whole silent periods, 2 repeats.
    auto row = [](const char *name, int size, const QString &script, const V &calls,
                  int ticks = 1, int periods = 2, int retries = 2, int refuse = -1) {
        QTest::newRow(name) << size << script << calls << ticks << periods << retries << refuse;
    };

    // Complete exchanges.
    row("full transfer, 3 blocks", 300, fullTransfer(3), { 0, 1, 1, 1, 1, 2 });
    // No padded or empty block may follow the second full one; the third data call only learns of
    // the end.
    row("size a multiple of 128", 256, fullTransfer(2), { 0, 1, 1, 1, 2 });
    row("empty file: EOT prepared at the header's ACK, sent at C", 0,
        "- C:H ACK: C:E ACK: C:Z ACK:", { 0, 1, 2 });
    row("empty file: silence after the header's ACK resends the EOT", 0,
        "- C:H ACK: -: -:E C:E NAK:E", { 0, 1 });
    // 257 blocks and the call that reports the end make 258 data calls.
    row("block 255 is followed by block 0", 257 * 128, fullTransfer(257),
        V { 0 } + V(258, 1) + V { 2 });

    // Idle: the first poll reads nothing, even with bytes waiting.
    row("first poll reads nothing", 10, "C: -:H", { 0 });
    // CAN ends the transfer and leaves the engine idle. The next poll only arms it again, so the C
    // already waiting is read one poll later.
    row("poll after an ending re-arms without reading", 10,
        "- CAN: C: -:H", { 3, 0 });

    // Waiting for the start.
    row("wait start: CAN", 10, "- CAN:", { 3 });
    row("wait start: A", 10, "- A:", { 3 });
    row("wait start: a", 10, "- a:", { 3 });
    row("wait start: noise, NAK, ACK and silence never resend; no answer", 10,
        "- N: NAK: ACK: -: -: -:X", { 4 });
    // A period lasts periodTicks + 1 polls, and the engine gives up when one more than periodLimit
    // has passed: (2 + 1) * (2 + 1) = 9 silent polls, the five CAN in the ninth.
    row("wait start: no answer after the whole periods", 10,
        "- -:*8 -:X", { 4 }, 2, 2);
    // A refusal by the callback is answered with CAN on the line, but no outcome is reported back,
    // so the only call is 0.
    row("wait start: callback refuses the header", 10, "- C:X -:", { 0 }, 1, 2, 2, 0);

    // Header sent.
    row("header: C before its ACK resends the header", 10,
        "- C:H C:H C:H ACK: C:B1", { 0, 1 });
    row("header: ACK prepares block 1 without writing", 10,
        "- C:H ACK: -: C:B1", { 0, 1 });
    row("header: NAK resends", 10, "- C:H NAK:H NAK:H", { 0 });
    row("header: NAK storm past the retry limit", 10, "- C:H NAK:H NAK:H NAK:X", { 0, 5 });
    row("header: C with no repeats allowed fails", 10, "- C:H C:X", { 0, 5 }, 1, 2, 0);
    row("header: CAN", 10, "- C:H CAN:", { 0, 3 });
    row("header: A", 10, "- C:H A:", { 0, 3 });
    row("header: a", 10, "- C:H a:", { 0, 3 });
    // The resend at the end of a silent period does not reset the count: polls 2 and 4 repeat the
    // header, poll 6 fails.
    row("header: silence resends each period, then fails", 10,
        "- C:H -: -:H -: -:H -: -:X", { 0, 5 });
    row("header: noise counts as silence", 10, "- C:H N: N:H EOT: -:H", { 0 });
    row("header: callback refuses the first block", 10, "- C:H ACK:X -:", { 0, 1 }, 1, 2, 2, 1);
    row("header: silence after the ACK sends block 1", 10,
        "- C:H ACK: -: -:B1", { 0, 1 });
    // If sending block 1 restarted the count, it would go out three times before the failure
    // instead of twice.
    row("header: silence after the ACK is counted from the ACK, not from block 1", 300,
        "- C:H ACK: -: -:B1 -: -:B1 -: -:X", { 0, 1, 5 });
    row("header: silence after the ACK sends block 1 once; its ACK moves on", 300,
        "- C:H ACK: -: -:B1 ACK:B2 ACK:B3 ACK:E", { 0, 1, 1, 1, 1 });
    row("header: lost C, a NAK sends block 1 once; its ACK moves on", 300,
        "- C:H ACK: NAK:B1 ACK:B2 ACK:B3 ACK:E", { 0, 1, 1, 1, 1 });
    row("header: a second ACK fetches no block", 300,
        "- C:H ACK: ACK: C:B1 ACK:B2", { 0, 1, 1 });
    row("header: a second ACK and the C in one poll's reach", 300,
        "- C:H ACK+ACK+C:B1 ACK:B2", { 0, 1, 1 });
    // Of the answers waiting in one poll the last ACK or NAK decides. The header goes out again,
    // yet the callback is asked for block 1 only once.
    row("header: a NAK behind its ACK sends the header again", 300,
        "- C:H ACK+NAK:H ACK: C:B1", { 0, 1 });
    row("header: its ACK behind a C prepares block 1", 300,
        "- C:H C+ACK: C:B1", { 0, 1 });
    row("header: C storm past the retry limit", 10, "- C:H C:H C:H C:X", { 0, 5 });
    // The two silent polls complete a period although a C came between them, and that resend uses
    // up no repeat. The third C is the one past the limit of 2.
    row("header: repeats and silence both count on", 10,
        "- C:H -: C:H -:H C:H -: C:X", { 0, 5 });
    // The first C releases block 1. Each later C counts as a silent poll, so the block is repeated
    // only when a period ends, and the third period fails.
    row("header: after its ACK a C storm sends block 1 once", 300,
        "- C:H ACK: C:B1 C: C:B1 C: C:B1 C: C:X", { 0, 1, 5 });
    row("empty file: lost C, a NAK sends the EOT", 0,
        "- C:H ACK: NAK:E ACK: C:Z ACK:", { 0, 1, 2 });

    // Data sent.
    row("data: NAK resends the block", 300, "- C:H ACK: C:B1 NAK:B1 ACK:B2 NAK:B2", { 0, 1, 1 });
    row("data: NAK storm past the retry limit", 300,
        "- C:H ACK: C:B1 NAK:B1 NAK:B1 NAK:X", { 0, 1, 5 });
    row("data: C counts as silence", 300, "- C:H ACK: C:B1 C: C:B1", { 0, 1 });
    row("data: CAN", 300, "- C:H ACK: C:B1 CAN:", { 0, 1, 3 });
    row("data: A", 300, "- C:H ACK: C:B1 A:", { 0, 1, 3 });
    row("data: a", 300, "- C:H ACK: C:B1 a:", { 0, 1, 3 });
    row("data: silence resends each period, then fails", 300,
        "- C:H ACK: C:B1 -: -:B1 -: -:B1 -: -:X", { 0, 1, 5 });
    // The silent polls before and after the NAK together make the first period; the NAK's resend
    // neither ends it nor starts it anew.
    row("data: a NAK leaves the silence count running", 300,
        "- C:H ACK: C:B1 -: NAK:B1 -:B1 -: -:B1 -: -:X", { 0, 1, 5 });
    row("data: callback refuses the next block", 300, "- C:H ACK: C:B1 ACK:X -:",
        { 0, 1, 1 }, 1, 2, 2, 2);
    row("data: the header's ACK and the C in one poll send block 1", 500,
        "- C:H ACK+C:B1 ACK:B2", { 0, 1, 1 });
    // ACKs carry no block number, so extra ones may be late duplicates. Moving on by one for each
    // would skip blocks the receiver never got.
    row("data: several ACKs at once move on by one block", 500,
        "- C:H ACK: C:B1 ACK+ACK+ACK:B2 -: ACK:B3", { 0, 1, 1, 1 });
    // CAN outranks the ACKs read before it: no further block is fetched, and the calls go straight
    // from 1 to 3.
    row("data: a cancel behind answers cancels before they are acted on", 500,
        "- C:H ACK: C:B1 ACK+ACK+CAN: -:", { 0, 1, 3 });
    row("data: a NAK behind a late ACK sends the block again", 500,
        "- C:H ACK: C:B1 ACK:B2 ACK+NAK:B2 ACK:B3 ACK:B4", { 0, 1, 1, 1, 1 });
    row("data: an ACK behind a NAK moves on", 500,
        "- C:H ACK: C:B1 ACK:B2 NAK+ACK:B3 ACK:B4", { 0, 1, 1, 1, 1 });
    row("data: noise between a late ACK and a NAK changes nothing", 500,
        "- C:H ACK: C:B1 ACK:B2 ACK+N+C+NAK:B2 ACK:B3", { 0, 1, 1, 1 });
    // Three NAKs in one poll use up a single repeat. The next NAK takes the second, and the one
    // after that exceeds the limit.
    row("data: NAKs waiting at once ask for the block once", 500,
        "- C:H ACK: C:B1 NAK+NAK+NAK:B1 NAK:B1 NAK:X", { 0, 1, 5 });

    // Response packets from the receiver.
    row("packet in pieces is collected across polls as silence", 300,
        "- C:H ACK: C:B1 pk40: pk50:B1 pk43: ACK:B2", { 0, 1, 1 });
    row("complete SOH packet in one poll is silence", 300,
        "- C:H ACK: C:B1 pk133: pk133:B1 ACK:B2", { 0, 1, 1 });
    row("complete STX packet in one poll is silence", 300,
        "- C:H ACK: C:B1 sx133: ACK:B2", { 0, 1, 1 }, 4);
    // The packet ends with its 133rd byte, so the ACK right behind it in the same read must count
    // as an answer.
    row("packet rest and an answer in one poll", 300,
        "- C:H ACK: C:B1 pk100: pk33+ACK:B2", { 0, 1, 1 });
    row("packet interrupted by silence until the time limit", 300,
        "- C:H ACK: C:B1 pk10: -:B1 -: -:B1 -: -:X", { 0, 1, 5 });
    row("packet while waiting for the start", 10, "- pk60: pk73: C:H", { 0 });

    // End of file sent.
    row("eot: NAK resends the EOT; after its ACK another ACK is silence", 10,
        "- C:H ACK: C:B1 ACK:E NAK:E NAK:E ACK: ACK: -: C:Z", { 0, 1, 1 });
    row("eot: its ACK and the C in one poll send the end of batch", 10,
        "- C:H ACK: C:B1 ACK:E NAK:E ACK+C:Z ACK:", { 0, 1, 1, 2 });
    row("eot: a NAK behind its ACK sends the EOT again", 10,
        "- C:H ACK: C:B1 ACK:E ACK+NAK:E ACK: C:Z", { 0, 1, 1 });
    row("eot: a C before the EOT's ACK repeats the EOT, after it sends the end of batch", 10,
        "- C:H ACK: C:B1 ACK:E C:E ACK: C:Z", { 0, 1, 1 });
    row("eot: NAK storm past the retry limit", 10,
        "- C:H ACK: C:B1 ACK:E NAK:E NAK:E NAK:X", { 0, 1, 1, 5 });
    row("eot: C storm past the retry limit", 10,
        "- C:H ACK: C:B1 ACK:E C:E C:E C:X", { 0, 1, 1, 5 });
    // Once the EOT is acknowledged a NAK writes nothing but still uses up a repeat, so a receiver
    // that never sends C cannot hold the engine forever.
    row("eot acknowledged: NAKs count on, the EOT is not sent again", 10,
        "- C:H ACK: C:B1 ACK:E ACK: NAK: NAK: NAK:X", { 0, 1, 1, 5 });
    row("eot: one repeat count before and after its ACK", 10,
        "- C:H ACK: C:B1 ACK:E NAK:E NAK:E ACK: NAK:X", { 0, 1, 1, 5 });
    row("eot acknowledged: silence sends nothing, then fails", 10,
        "- C:H ACK: C:B1 ACK:E ACK: -: -: -: -: -: -:X", { 0, 1, 1, 5 });
    row("eot acknowledged: a NAK, then the C, ends the batch", 10,
        "- C:H ACK: C:B1 ACK:E ACK: NAK: C:Z ACK:", { 0, 1, 1, 2 });
    row("eot: CAN", 10, "- C:H ACK: C:B1 ACK:E CAN:", { 0, 1, 1, 3 });
    row("eot: A", 10, "- C:H ACK: C:B1 ACK:E A:", { 0, 1, 1, 3 });
    row("eot: a", 10, "- C:H ACK: C:B1 ACK:E a:", { 0, 1, 1, 3 });
    row("eot: silence resends, then fails", 10,
        "- C:H ACK: C:B1 ACK:E -: -:E -: -:E -: -:X", { 0, 1, 1, 5 });

    // End of batch sent.
    row("batch end: NAK and C resend it", 10,
        "- C:H ACK: C:B1 ACK:E ACK: C:Z NAK:Z C:Z ACK:", { 0, 1, 1, 2 });
    row("batch end: repeats past the retry limit", 10,
        "- C:H ACK: C:B1 ACK:E ACK: C:Z NAK:Z C:Z NAK:X", { 0, 1, 1, 5 });
    row("batch end: CAN", 10, "- C:H ACK: C:B1 ACK:E ACK: C:Z CAN:", { 0, 1, 1, 3 });
    row("batch end: A", 10, "- C:H ACK: C:B1 ACK:E ACK: C:Z A:", { 0, 1, 1, 3 });
    row("batch end: a", 10, "- C:H ACK: C:B1 ACK:E ACK: C:Z a:", { 0, 1, 1, 3 });
    row("batch end: silence resends, then fails", 10,
        "- C:H ACK: C:B1 ACK:E ACK: C:Z -: -:Z -: -:Z -: -:X", { 0, 1, 1, 5 });

    // Stepped as the answers arrive: respond() takes every answer waiting,
    // never counts silence, and leaves an idle engine to the next poll.
    row("respond: a whole exchange, each answer as it arrives", 300,
        "- ~C:H ~ACK+C:B1 ~ACK:B2 ~ACK:B3 ~ACK:E ~NAK:E ~ACK+C:Z ~ACK:", { 0, 1, 1, 1, 1, 2 });
    // Seven noise steps would be more than the six silent polls that end a transfer, so counting
    // even these as silence would show. The single poll after them is still short of a period.
    row("respond: noise is no silence", 300,
        "- C:H ~N: ~N: ~N: ~N: ~N: ~N: ~N: -: ACK: C:B1", { 0, 1 });
    row("respond: a NAK storm ends at the retry limit", 300,
        "- C:H ACK: C:B1 ~NAK:B1 ~NAK+C+NAK:B1 ~NAK:X -:", { 0, 1, 5 });
    row("respond: NAKs as they arrive, each answered", 300,
        "- C:H ACK: C:B1 ~NAK:B1 ~NAK:B1 ~ACK:B2", { 0, 1, 1 });
    row("respond: a C storm before the header's ACK ends at the retry limit", 10,
        "- C:H ~C+C+C+C:H ~C:H ~C:X", { 0, 5 });
    row("respond: two ACKs at once move on by one block", 500,
        "- C:H ACK: C:B1 ~ACK+ACK:B2 ~ACK:B3", { 0, 1, 1, 1 });
    row("respond: a NAK behind a late ACK sends the block again", 500,
        "- C:H ACK: C:B1 ~ACK:B2 ~ACK+NAK:B2 ~ACK:B3", { 0, 1, 1, 1 });
    // respond() leaves the C unread. The first poll arms the engine and the second reads the C and
    // sends the header.
    row("respond: an idle engine waits for the next poll", 10, "~C: -: -:H", { 0 });
    // The C behind the CAN must stay in the line: after the poll that re-arms, it starts a new
    // transfer.
    row("respond: stops at the outcome", 10, "- C:H ~CAN+C: -: -:H", { 0, 3, 0 });

    // The owner cancels.
    row("cancel mid-transfer: five CAN, no callback, then re-armed", 300,
        "- C:H ACK: C:B1 !:X ACK: C:H", { 0, 1, 0 });
    row("cancel while waiting for the start", 10, "- !:X C: -:H", { 0 });
}

void TestYmodem::stages()
{
    QFETCH(int, fileSize);
    QFETCH(QString, script);
    QFETCH(QVector<int>, calls);
    QFETCH(int, periodTicks);
    QFETCH(int, periodLimit);
    QFETCH(int, retryLimit);
    QFETCH(int, refuse);

    ScriptedEngine engine;
    engine.setPeriodTicks(uint32_t(periodTicks));
    engine.setPeriodLimit(uint32_t(periodLimit));
    engine.setRetryLimit(uint32_t(retryLimit));
    engine.header = "firmware.bin" + QByteArray(1, '\0') + QByteArray::number(fileSize);
    engine.content = fileContent(fileSize);
    engine.refuseCall = refuse;

    const QVector<Step> steps = parseScript(script, engine.header, engine.content);
    for (int i = 0; i < steps.size(); ++i) {
        // Input is added right before its step, so the engine cannot see an answer earlier than
        // the script has it.
        engine.incoming += steps[i].input;
        const int before = engine.written.size();
        const int writesBefore = engine.writeSizes.size();
        if (steps[i].cancel)
            engine.cancel();
        else if (steps[i].respond)
            engine.respond();
        else
            engine.poll();
        const QByteArray wrote = engine.written.mid(before);
        // Checked after each step and not once at the end, so a packet sent one poll early or late
        // fails even when the total bytes agree. Twelve bytes in the message cover the lead byte,
        // the number, its complement and the start of the data.
        if (wrote != steps[i].output)
            QFAIL(qPrintable(QString("step %1 (%2): wrote %3, expected %4")
                                 .arg(i)
                                 .arg(script.split(' ', Qt::SkipEmptyParts).value(i, "(repeat)"))
                                 .arg(QString(wrote.left(12).toHex(' ')))
                                 .arg(QString(steps[i].output.left(12).toHex(' ')))));
        // One poll may write at most one packet, whatever number of answers it finds waiting.
        if (!steps[i].respond)
            QVERIFY2(engine.writeSizes.size() - writesBefore <= 1, "more than one write in a poll");
    }
    QCOMPARE(engine.calls, calls);
    QVERIFY(!engine.pointersWrong);
    QVERIFY(!engine.dataNotCleared);
}

void TestYmodem::crcOverReportedLength()
{
    // The CRC covers only the reported length and sits right behind it.
    ScriptedEngine engine;
    engine.header = "a";
    engine.content = "123456789";
    engine.reportLength = 9;
    // Each answer after the packet it answers.
    for (const char *answer : { "", "C", "\x06", "C" }) {
        // The empty first answer serves the poll that arms the engine. C then brings the header,
        // ACK fetches the block and the last C sends it.
        engine.incoming += answer;
        engine.poll();
    }
    // SOH, number 1 and its complement, the nine data bytes, then the CRC with its high byte
    // first: 14 bytes and no padding. 31C3 is the well-known check value of this CRC for
    // "123456789".
    const QByteArray expected = QByteArray::fromHex("0101fe") + "123456789" + QByteArray::fromHex("31c3");
    // The header packet is skipped at its full 133 bytes, because reportLength applies to data
    // blocks only.
    QCOMPARE(engine.written.mid(133).toHex(' '), expected.toHex(' '));
    // Ties the test kit's own CRC to the same known value, since a mistake shared by engine and
    // kit would otherwise go unnoticed.
    QCOMPARE(referenceCrc("123456789"), quint16(0x31C3));
}

void TestYmodem::pollingAllocatesNothing()
{
    ScriptedEngine engine;
    engine.header = "f";
    engine.content = fileContent(40 * 128);
    const QVector<Step> steps = parseScript(fullTransfer(40), engine.header, engine.content);
    QByteArray script;
    for (const Step &s : steps)
        script += s.input;
    // Everything the receiver sends is in place before counting starts; each
    // poll may see only the answers sent up to its step.
    engine.incoming = script;
    engine.incoming.reserve(script.size());
    QVector<int> visible;
    // Running totals of the input: the idle step sees 0 bytes, the C makes it 1, the header's ACK
    // 2, and so on.
    for (const Step &s : steps)
        visible.append((visible.isEmpty() ? 0 : visible.last()) + s.input.size());
    engine.limit = 0;
    // Keeps the test's own logs from growing while allocations are counted. The run writes 42
    // packets and two EOTs, 5588 bytes, and 7980 are reserved.
    engine.written.reserve(60 * 133);
    engine.writeSizes.reserve(200);
    engine.calls.reserve(200);

    allocations = 0;
    countAllocations = true;
    for (int i = 0; i < steps.size(); ++i) {
        engine.limit = visible[i];
        engine.poll();
    }
    // Disarmed before the checks, whose own allocations must not be counted.
    countAllocations = false;

    // Shows that the transfer ran to its end; a count of zero from an engine that stalled early
    // would prove nothing.
    QCOMPARE(engine.calls.last(), int(Ymodem::StatusDone));
    QCOMPARE(allocations.load(), 0);
}

QTEST_GUILESS_MAIN(TestYmodem)
#include "tst_ymodem.moc"
