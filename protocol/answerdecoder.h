#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// One answer of the module that passed its check and carries readings.
struct DecodedAnswer
{
    enum Kind : quint8 { Answer55 = 0x55, AnswerAA = 0xAA };
    Kind kind = Answer55;
    // 0x55 answer
    quint8 status = 0;
    quint16 value = 0; // little-endian bytes 2 and 3
    quint8 temperature = 0;
    // AA answer (big-endian distances; flags = byte 1)
    quint16 d1 = 0;
    quint16 d2 = 0;
    quint16 d3 = 0;
    quint8 flags = 0;

    bool operator==(const DecodedAnswer &o) const;
    bool operator!=(const DecodedAnswer &o) const { return !(*this == o); }
};

// The checked frames the module sends, told apart by their first bytes.
enum class FrameLayout : quint8 {
    Answer55, // 55 status value-low value-high temperature xor
    AnswerAA, // AA d1 d2 d3 (big-endian) spare sum
    Long,     // AA 55 L payload sum
    DD,       // DD six bytes sum
};

// One thing the line brought, in the order of the line: a valid answer, or
// a frame dropped (its check failed, or the line fell quiet before its end).
struct AnswerEvent
{
    enum Type : quint8 { Answer, Dropped };
    Type type = Answer;
    FrameLayout layout = FrameLayout::Answer55;
    DecodedAnswer answer; // Answer only
    QByteArray frame;     // header to check byte; a dropped frame as far as it came
    bool cutShort = false; // Dropped: the line fell quiet before its end
};

// Recogniser of the module's answer frames. Bytes not yet settled carry over
// from one block to the next, so frames may be split anywhere.
//
// Resynchronising: when a frame's check fails, its header may have been a
// stray byte, so everything after that header is decoded again; a stray
// 0xAA, 0xDD or 0x55 costs at most the frame it seemed to start. Valid long
// (AA 55 L ...) and DD frames are swallowed. A 0x76 lead byte takes the byte
// after it, unless a valid frame starts there (then the 0x76 was stray).
//
// Counting: a frame whose check failed is dropped, unless a valid frame
// starts inside it (then its header was a stray byte), or its own header lies
// inside a frame already dropped (one damaged frame counts once); a frame cut short by
// lineIdle() counts the same way. The decision waits until no valid frame can
// start inside it any more. skippedBytes counts the bytes that ended in no
// valid frame, no dropped frame and no 0x76 pair: noise and stray headers.
class AnswerDecoder
{
public:
    // Forgets bytes not yet settled (the counts stay).
    void reset();

    // Takes a block; returns what it settled, in line order.
    QVector<AnswerEvent> decode(const QByteArray &block);
    // The line has been quiet a while: a frame still unfinished is abandoned
    // (counted as above) and the bytes after its header are decoded again,
    // until nothing is held back.
    QVector<AnswerEvent> lineIdle();

    // The valid answers a block completed, in order.
    QVector<DecodedAnswer> feed(const QByteArray &block);
    // Takes one byte; true and *answer when it completed a valid answer. A
    // byte that ends a damaged frame may release several: this reports the
    // last of them only, the block entry points report all.
    bool feed(quint8 b, DecodedAnswer *answer);

    // The bytes of the last valid answer, header to check byte.
    QByteArray lastFrame() const { return lastAnswerFrame; }
    // Bytes held back for a frame that has not ended yet: at most
    // Frames::LongestFrame (a 0x76 lead and the longest frame less one).
    int heldBytes() const { return held.size(); }
    quint64 droppedFrames() const { return dropped; }
    quint64 skippedBytes() const { return skipped; }

private:
    // A frame whose check failed (or that was cut short), its fate open
    // until a valid frame starts inside it or scanning passes its end.
    struct Suspect
    {
        enum Fate : quint8 { Open, Dropped, Spared };
        qint64 start, end; // stream positions, inclusive
        FrameLayout layout;
        QByteArray bytes;
        bool cutShort;
        Fate fate = Open;
    };
    struct Shape
    {
        FrameLayout layout;
        int length; // 0: not known from the bytes so far
    };

    void scan(bool lineQuiet, QVector<AnswerEvent> &events);
    static bool shapeAt(const quint8 *p, int available, Shape *shape);
    static bool checks(const Shape &shape, const quint8 *p);
    static DecodedAnswer answerOf(const Shape &shape, const quint8 *p);
    bool validFrameAt(const quint8 *p, int available, bool *complete) const;

    void passOver();
    void claim(qint64 from, qint64 to); // [from, to) belongs to a frame
    void suspect(qint64 at, FrameLayout layout, const QByteArray &bytes, bool cutShort);
    void acceptFrame(qint64 at, const Shape &shape, const quint8 *p, QVector<AnswerEvent> &events);
    void settleBefore(qint64 at, QVector<AnswerEvent> &events);
    void flushSettled(qint64 at, QVector<AnswerEvent> &events);
    void countUnclaimed(qint64 upTo);

    QByteArray held;      // unsettled bytes, from stream position heldAt
    qint64 heldAt = 0;
    QVector<Suspect> suspects; // in order of start; the front one is open
    // Which positions from markAt on belong to a frame, while suspects are open.
    QVector<bool> claimed;
    qint64 markAt = 0;
    // Where the last frame counted as dropped ended, in line positions.
    qint64 droppedEnd = -1;
    QByteArray lastAnswerFrame;
    quint64 dropped = 0;
    quint64 skipped = 0;
};

// Display rules for the readings, kept apart from the widgets they feed.
namespace AnswerDisplay {

// Temperature byte as shown: 0..144 as is, 145..255 as -(256 - T).
QString temperatureText(quint8 t);
// Emission digit: 1 when bit 7 of the status/flags byte is set.
int emissionDigit(quint8 flags);
// Return digit: 1 when bit 6 of the status/flags byte is clear.
int returnDigit(quint8 flags);
// A 0x55 answer whose status has any of bits 0-2 carries a distance: the one
// rule for routing, readings and the distance display.
bool carriesDistance(quint8 status);
// A 0x55 answer whose status has bit 0 or 1 updates the two status digits
// (a display rule only).
bool updatesStatusDigits(quint8 status);
// Alarm bit of the status byte.
bool raisesAlarm(quint8 status);
// Period in ms from the code-read value, divided in single precision.
double periodFromValue(quint16 value);

} // namespace AnswerDisplay
