// The file transmitter against receivers that misbehave on purpose: the test
// plays a scripted receiver on a pseudo-terminal and checks the outcome, the
// packets on the line (numbers and contents), that the port is closed when
// the outcome is signalled, and how long the outcome took. And end to end:
// the simulated module behind a line that loses the receiver's C after the
// header's ACK.
#include "lossyline.h"
#include "simprocess.h"
#include "ymodemtestkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using YmodemTestKit::packet;
using YmodemTestKit::referenceCrc;

namespace {

using namespace YmodemBytes;
const QByteArray Cancel(CancelSize, char(CAN));

// Limits for the scripted rows: a resend period of 500 ms, failure after
// three silent periods, at most five repeats of one packet.
const int PeriodTicks = 49, PeriodLimit = 2, RetryLimit = 5;
// One packet is settled within this many polls of 10 ms, whatever the
// receiver sends: the repeats plus the silent periods.
const int PhasePolls = (RetryLimit + 1) + (PeriodLimit + 1) * (PeriodTicks + 1);

QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 128 * 7 + 5) & 0xFF);
    return data;
}

// A receiver that answers by script. The rules, separated by blanks, are
// EVENT=REPLY. EVENT is "start" or a packet: H (header), Bn (block n),
// E (EOT), Z (end of batch), with "#k" for only its k-th arrival. REPLY is
// a comma-separated list of: ACK NAK C CAN, or several of them joined by +
// (written at once, so that they arrive together); - (nothing); waitMS (keep reading
// for MS ms; anything that comes before this reply sent a byte arrived
// unasked); stormX/MS (from now on send X every MS ms and nothing else);
// decided (wait until the transmitter has decided its outcome); cancel (the
// owner cancels the transfer). Events without a rule get a well-behaved
// receiver's reply: C at the start, ACK C to the header, ACK to a block, NAK
// to the first EOT and ACK C to a later one, ACK to the end of batch.
class ScriptedReceiver
{
public:
    ScriptedReceiver(TransmitRig &rig, const QByteArray &file, const QString &script)
        : rig(rig), file(file)
    {
        for (const QString &rule : script.split(' ', Qt::SkipEmptyParts))
            rules.insert(rule.section('=', 0, 0), rule.section('=', 1).split(',', Qt::SkipEmptyParts));
    }

    // Plays until the outcome is signalled (or capMs passed), then listens
    // 300 ms more: nothing may follow the outcome.
    void run(int capMs)
    {
        clock.start();
        reply("start", rules.value("start", { "C" }));
        while (rig.log.finals == 0 && clock.elapsed() < capMs) {
            take(rig.far.collect(2));
            // A storm stops well before the cap so that even a sender that
            // never gives up on it must end by its silence limit.
            if (!storm.isEmpty() && clock.elapsed() >= nextStorm && clock.elapsed() < capMs / 2) {
                send(storm);
                nextStorm += stormEvery;
            }
        }
        msToOutcome = rig.log.finals ? clock.elapsed() : -1;
        const int before = tokens.size();
        const QByteArray rest = rig.far.collect(300);
        take(rest);
        if (!rest.isEmpty())
            problems << "after the outcome: " + tokens.mid(before).join(' ');
        if (!in.isEmpty())
            problems << "incomplete at the end: " + in.toHex(' ');
    }

    // The tokens in order, a run of one token written as T*n.
    QString transcript() const
    {
        QStringList folded;
        for (int i = 0; i < tokens.size();) {
            int j = i;
            while (j < tokens.size() && tokens[j] == tokens[i])
                ++j;
            folded << (j - i > 1 ? QString("%1*%2").arg(tokens[i]).arg(j - i) : tokens[i]);
            i = j;
        }
        return folded.join(' ');
    }

    QStringList problems;
    QByteArray data;          // the blocks received as new data, in order
    qint64 msToOutcome = -1;
    qint64 lastSentMs = -1;   // when the receiver last answered (storms aside)

private:
    void send(const QByteArray &bytes)
    {
        rig.far.send(bytes);
    }

    // Splits what arrived into packets and answers each.
    void take(const QByteArray &bytes)
    {
        in += bytes;
        while (!in.isEmpty()) {
            QString token;
            QByteArray whole;
            if (in[0] == char(SOH)) {
                if (in.size() < 133)
                    return;
                whole = in.left(133);
                token = classify(whole);
            } else if (in[0] == char(EOT)) {
                whole = in.left(1);
                token = "E";
            } else if (in[0] == char(CAN)) {
                if (in.size() < 5)
                    return;
                whole = in.left(5);
                token = whole == Cancel ? "X" : "?" + whole.toHex(' ');
            } else {
                whole = in.left(1);
                token = "?" + whole.toHex();
            }
            in.remove(0, whole.size());
            tokens << token;
            if (!token.startsWith('?') && token != "X")
                answer(token, whole);
        }
    }

    // H, Bn or Z; a block's contents are checked against the file.
    QString classify(const QByteArray &p)
    {
        const quint8 number = quint8(p[1]);
        const QByteArray body = p.mid(3, 128);
        const quint16 crc = quint16(quint8(p[131]) << 8 | quint8(p[132]));
        if (quint8(p[2]) != quint8(255 - number) || crc != referenceCrc(body)) {
            problems << "malformed packet " + p.left(3).toHex(' ');
            return "?packet";
        }
        if (number == 0)
            return body == QByteArray(128, '\0') ? "Z" : "H";
        const QString token = QString("B%1").arg(number);
        const int newBlocks = data.size() / 128;
        if (number == quint8(newBlocks) && p == lastBlock)
            return token;                              // a byte-identical repeat
        if (number == quint8(newBlocks)) {
            problems << token + " repeated with other contents";
        } else if (number != quint8(newBlocks + 1)) {
            problems << token + QString(" out of order after B%1").arg(newBlocks);
        } else {
            if (body != file.mid(newBlocks * 128, 128).leftJustified(128, '\0'))
                problems << token + " carries other data than the file's block " + QString::number(number);
            data += body;
            lastBlock = p;
        }
        return token;
    }

    void answer(const QString &token, const QByteArray &whole)
    {
        if (!storm.isEmpty())
            return;
        const int nth = ++seen[token.startsWith('B') ? token + whole.toHex() : token];
        const QString key = token + "#" + QString::number(nth);
        if (rules.contains(key))
            reply(token, rules.value(key));
        else if (rules.contains(token))
            reply(token, rules.value(token));
        else if (token == "H" || (token == "E" && nth > 1))
            reply(token, { "ACK", "C" });
        else
            reply(token, { token == "E" ? "NAK" : "ACK" });
    }

    void reply(const QString &token, const QStringList &items)
    {
        bool answered = false;
        for (const QString &item : items) {
            static const QHash<QString, char> bytes { { "ACK", ACK }, { "NAK", NAK }, { "C", C }, { "CAN", CAN } };
            if (bytes.contains(item.section('+', 0, 0))) {
                QByteArray together;
                for (const QString &name : item.split('+'))
                    together += bytes.value(name);
                send(together);
                lastSentMs = clock.elapsed();
                answered = true;
            } else if (item.startsWith("wait")) {
                const QByteArray meanwhile = rig.far.collect(item.mid(4).toInt());
                if (!answered && !meanwhile.isEmpty())
                    problems << "unasked, before " + token + " was answered: " + meanwhile.left(8).toHex(' ');
                in += meanwhile;
            } else if (item.startsWith("storm")) {
                static const QHash<QString, char> stormBytes { { "C", C }, { "NAK", NAK }, { "ACK", ACK } };
                storm = QByteArray(1, stormBytes.value(item.mid(5).section('/', 0, 0)));
                stormEvery = item.section('/', 1).toInt();
                nextStorm = clock.elapsed();
                answered = true;
            } else if (item == "decided") {
                rig.far.waitFor([&] { return rig.tx.status() > YmodemFileTransmit::StatusData; }, 2000);
                in += rig.far.collect(0);
            } else if (item == "cancel") {
                rig.tx.cancelTransfer();
            } else if (item != "-") {
                qFatal("unknown reply %s", qPrintable(item));
            }
        }
    }

    TransmitRig &rig;
    QByteArray file;
    QHash<QString, QStringList> rules;
    QHash<QString, int> seen;
    QStringList tokens;
    QByteArray in;
    QByteArray lastBlock;
    QByteArray storm;
    int stormEvery = 0;
    qint64 nextStorm = 0;
    QElapsedTimer clock;
};

} // namespace

class TestYmodemReceivers : public QObject
{
    Q_OBJECT

private slots:
    void scriptedReceiver_data();
    void scriptedReceiver();
    void simulatorBehindLossyLine();
};

void TestYmodemReceivers::scriptedReceiver_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("silenceEnds");

    const int done = YmodemFileTransmit::StatusDone, failed = YmodemFileTransmit::StatusFailed,
              cancelled = YmodemFileTransmit::StatusCancelled;
    const QString blocks = "H B1 B2 B3 B4 B5";   // a 600-byte file
    auto row = [](const char *name, const QString &script, const QString &transcript, int outcome,
                  bool silenceEnds = false) {
        QTest::newRow(name) << script << transcript << outcome << silenceEnds;
    };

    row("well-behaved receiver", "", blocks + " E*2 Z", done);

    // Every block goes out once, in order, and only after the one before it
    // was answered; only a receiver that acknowledged everything succeeds.
    row("a second ACK after the header's ACK", "H=ACK,ACK,C", blocks + " E*2 Z", done);
    row("the C after the header's ACK is lost; the receiver waits", "H=ACK", blocks + " E*2 Z", done);
    row("the C after the header's ACK is lost; the receiver NAKs", "H=ACK,wait200,NAK", blocks + " E*2 Z", done);
    row("the C after the header's ACK comes late", "H=ACK,wait200,C", blocks + " E*2 Z", done);
    row("two ACKs for one block", "B2=ACK,ACK B3=wait150,ACK", blocks + " E*2 Z", done);
    row("a C where the EOT's ACK was due", "E#2=C", blocks + " E*3 Z", done);

    // Answers that wait together are taken in order; the last decides.
    row("a late ACK and a NAK arrive together: the block again", "B2#1=ACK+NAK",
        "H B1 B2*2 B3 B4 B5 E*2 Z", done);
    row("a NAK and an ACK arrive together: the next block", "B2#1=NAK+ACK", blocks + " E*2 Z", done);
    row("the EOT's ACK and the C arrive together", "E#2=ACK+C", blocks + " E*2 Z", done);

    // Silence is counted from the receiver's last answer, not from the
    // sender's own packets: block 1 goes out after one silent period and
    // once more after the next; the third ends the transfer.
    row("no C after the header's ACK, then nothing at all", "H=ACK B1=-", "H B1*2 X", failed, true);

    // A receiver that keeps asking ends the transfer at the repeat limit.
    row("C storm before the header's ACK", "start=stormC/20", "H*6 X", failed);
    row("NAK storm after the EOT", "E#1=stormNAK/20", blocks + " E*6 X", failed);
    row("NAK storm on a block", "B3=stormNAK/20", "H B1 B2 B3*6 X", failed);
    row("C storm after the end of batch", "Z=stormC/20", blocks + " E*2 Z*6 X", failed);
    row("C storm after the header's ACK", "H=ACK,stormC/20", "H B1*3 X", failed);
    row("NAK storm after the EOT's ACK", "E#2=ACK,wait50,stormNAK/20", blocks + " E*2 X", failed);
    // One repeat count for the EOT's whole life, and once acknowledged it is
    // never sent again: five NAKs, the ACK, then one NAK too many.
    row("NAKs, the EOT's ACK, more NAKs", "E=NAK E#6=ACK,wait50,NAK,wait50,NAK", blocks + " E*6 X", failed);

    // Once the end of batch is acknowledged the success stands.
    row("cancel after the end of batch's ACK", "Z=ACK,decided,cancel", blocks + " E*2 Z", done);
    row("cancel before the end of batch's ACK", "Z=cancel", blocks + " E*2 Z X", cancelled);
}

void TestYmodemReceivers::scriptedReceiver()
{
    QFETCH(QString, script);
    QFETCH(QString, transcript);
    QFETCH(int, outcome);
    QFETCH(bool, silenceEnds);

    TransmitRig rig;
    QVERIFY(rig.ready());
    rig.tx.setPeriodTicks(PeriodTicks);
    rig.tx.setPeriodLimit(PeriodLimit);
    rig.tx.setRetryLimit(RetryLimit);
    const QByteArray file = content(600);
    QVERIFY(rig.start(rig.writeFile("fw.bin", file)));

    ScriptedReceiver receiver(rig, file, script);
    receiver.run(20000);

    QCOMPARE(receiver.transcript(), transcript);
    QVERIFY2(receiver.problems.isEmpty(), qPrintable(receiver.problems.join("; ")));
    QCOMPARE(rig.log.finals, 1);
    QCOMPARE(rig.log.events.last(), QString("S%1").arg(outcome));
    QVERIFY2(!rig.log.portOpenAtEnd, "port still open when the outcome was signalled");
    if (outcome == YmodemFileTransmit::StatusDone)
        QCOMPARE(receiver.data.left(file.size()), file);
    // Whatever the receiver does, one packet's repeats and silent periods
    // bound the transfer; these rows need at most one such bound (plus the
    // 100 ms before the outcome is signalled and room for a loaded machine).
    const qint64 bound = PhasePolls * 10 + 100 + 1500;
    QVERIFY2(receiver.msToOutcome >= 0 && receiver.msToOutcome <= bound,
             qPrintable(QString("outcome after %1 ms, bound %2 ms").arg(receiver.msToOutcome).arg(bound)));
    if (silenceEnds) {
        // The whole silence limit passed after the receiver's last answer
        // (polls are never early by more than a coarse timer's 5 %).
        const qint64 silentMs = (PeriodLimit + 1) * (PeriodTicks + 1) * 10;
        const qint64 quiet = receiver.msToOutcome - receiver.lastSentMs;
        QVERIFY2(quiet >= silentMs * 95 / 100,
                 qPrintable(QString("outcome %1 ms after the last answer, limit %2 ms").arg(quiet).arg(silentMs)));
    }
}

void TestYmodemReceivers::simulatorBehindLossyLine()
{
    // The module's boot loader answers the header with ACK and C; the line
    // loses that C. The transfer must still store the file unchanged.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString firmwareDir = work.filePath("firmware");
    SimRig sim(QStringLiteral(VANTOR_SIM_EXE),
               { "--seed", "5", "--firmware-dir", firmwareDir, "--boot-timeout", "20" });
    QVERIFY(sim.ready);
    QVERIFY(sim.link.send(QByteArray::fromHex("AA55047000000074")));
    QTest::qWait(100);
    QVERIFY(sim.link.send("2\n"));
    QCOMPARE(sim.link.readAtLeast(1, 5000), QByteArray("C"));
    // The window closes its port before the transmitter opens the device.
    sim.link.close();

    LossyLine line(sim.sim.devicePath());
    line.dropOnce(ACK, 'C');
    QVERIFY(line.start());

    const QByteArray file = seededRandomBytes(5000, 11);
    QFile source(work.filePath("upgrade.bin"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write(file) == file.size());
    source.close();
    YmodemFileTransmit tx;
    TransmitLog log(tx, line.devicePath());
    tx.setFileName(source.fileName());
    tx.setPortName(line.devicePath());
    tx.setBaudRate(115200);
    QVERIFY(tx.startTransfer());
    QTRY_VERIFY_WITH_TIMEOUT(log.finals > 0, 30000);

    QCOMPARE(line.dropped(), 1);
    QCOMPARE(log.events.last(), QString("S%1").arg(int(YmodemFileTransmit::StatusDone)));
    QVERIFY2(!log.portOpenAtEnd, "port still open when the outcome was signalled");
    QFile stored(QDir(firmwareDir).filePath("upgrade.bin"));
    QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(sim.sim.trace().right(2000)));
    QVERIFY(stored.readAll() == file);
}

QTEST_GUILESS_MAIN(TestYmodemReceivers)
#include "tst_ymodemreceivers.moc"
