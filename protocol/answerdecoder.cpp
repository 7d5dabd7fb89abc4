/*
 * Cuts a byte stream into checked frames and reports answers and damaged frames in line order.
 * decode() and lineIdle() both run scan() over the held bytes: a valid frame goes to
 * acceptFrame(), a failed one becomes a suspect whose fate settleBefore() or a later valid frame
 * decides, and flushSettled() then emits it and has countUnclaimed() count the noise. Positions
 * are counted along the whole stream, so suspects outlive the block they came in. The functions at
 * the end interpret single bytes of an answer.
 */
#include "answerdecoder.h"

#include "frames.h"

#include <algorithm>

bool DecodedAnswer::operator==(const DecodedAnswer &o) const
{
    // All fields are compared whatever the kind; this works because answerOf() leaves the fields
    // of the other kind at 0.
    return kind == o.kind && status == o.status && value == o.value && temperature == o.temperature
           && d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && flags == o.flags;
}

void AnswerDecoder::reset()
{
    held.clear();
    // Positions start again at 0, so everything measured in them has to go too. An old droppedEnd
    // of 500 would make new suspects near the start look like parts of a frame already dropped.
    heldAt = 0;
    suspects.clear();
    claimed.clear();
    markAt = 0;
    droppedEnd = -1;
}

QVector<AnswerEvent> AnswerDecoder::decode(const QByteArray &block)
{
    QVector<AnswerEvent> events;
    held.append(block);
    scan(false, events);
    return events;
}

QVector<AnswerEvent> AnswerDecoder::lineIdle()
{
    QVector<AnswerEvent> events;
    scan(true, events);
    return events;
}

QVector<DecodedAnswer> AnswerDecoder::feed(const QByteArray &block)
{
    // Dropped frames are left out of the result but still counted in droppedFrames().
    QVector<DecodedAnswer> answers;
    for (const AnswerEvent &event : decode(block)) {
        if (event.type == AnswerEvent::Answer)
            answers << event.answer;
    }
    return answers;
}

bool AnswerDecoder::feed(quint8 b, DecodedAnswer *answer)
{
    const QVector<DecodedAnswer> answers = feed(QByteArray(1, char(b)));
    if (answers.isEmpty())
        return false;
    if (answer)
        *answer = answers.last();
    return true;
}

// Scanning is a loop over the held bytes, never a recursion: a failed frame
// moves the scan one byte past its header, a valid one past its end, and a
// frame not yet complete stops it until more bytes come (or the line is quiet).
void AnswerDecoder::scan(bool lineQuiet, QVector<AnswerEvent> &events)
{
    const quint8 *bytes = reinterpret_cast<const quint8 *>(held.constData());
    const int size = held.size();
    int i = 0;
    while (i < size) {
        const qint64 at = heldAt + i;
        // Suspects that end before this position can no longer contain the start of a valid frame,
        // so they are settled before anything new is read here.
        settleBefore(at, events);
        const quint8 *p = bytes + i;
        const int available = size - i;
        if (p[0] == Frames::LeadByte76) {
            bool complete = available >= 2;
            // This looks ahead without recording anything. If a frame seems to start after the
            // lead byte but is not all there, the scan waits, because whether 0x76 is stray
            // depends on that frame's check.
            const bool strayLead = complete && validFrameAt(p + 1, available - 1, &complete);
            if (!complete && !lineQuiet)
                break;
            if (strayLead || available < 2) {
                passOver();
                ++i;
            } else {
                // Both bytes are claimed so that they are not counted as skipped while suspects
                // are open.
                claim(at, at + 2);
                i += 2;
            }
            continue;
        }
        Shape shape;
        if (!shapeAt(p, available, &shape)) {
            passOver();
            ++i;
            continue;
        }
        // A length of 0 means that the bytes so far do not tell it. On a quiet line the scan goes
        // on regardless, and such a frame becomes a suspect cut short.
        const bool complete = shape.length > 0 && shape.length <= available;
        if (!complete && !lineQuiet)
            break;
        if (complete && checks(shape, p)) {
            acceptFrame(at, shape, p, events);
            i += shape.length;
            continue;
        }
        // The bytes are copied because held is trimmed below. The scan then moves on by one byte
        // only, so a valid frame inside the failed one is still found.
        suspect(at, shape.layout, held.mid(i, complete ? shape.length : available), !complete);
        ++i;
    }
    // Trimmed only after the loop, since bytes points into held. heldAt moves by the same amount,
    // which keeps stream positions continuous.
    held.remove(0, i);
    heldAt += i;
    settleBefore(heldAt, events);
}

bool AnswerDecoder::shapeAt(const quint8 *p, int available, Shape *shape)
{
    switch (p[0]) {
    case Frames::CommandHeader:
        *shape = { FrameLayout::Answer55, Frames::Answer55Size };
        return true;
    case Frames::DDHeader:
        *shape = { FrameLayout::DD, Frames::DDFrameSize };
        return true;
    case Frames::LongHeader1:
        // The second byte tells a long frame from an AA answer, and the third gives the long
        // frame's length. Until they arrive the length stays 0 and scan() waits.
        if (available >= 2 && p[1] == Frames::LongHeader2)
            *shape = { FrameLayout::Long, available >= 3 ? p[2] + Frames::LongFrameOverhead : 0 };
        else
            *shape = { FrameLayout::AnswerAA, available >= 2 ? Frames::AnswerAASize : 0 };
        return true;
    default:
        return false;
    }
}

bool AnswerDecoder::checks(const Shape &shape, const quint8 *p)
{
    // The check byte is the last one and is not part of its own sum. For a long frame of 7 bytes,
    // last is 6 and the sum covers the 4 bytes from p[2] to p[5].
    const int last = shape.length - 1;
    switch (shape.layout) {
    case FrameLayout::Answer55:
        return Frames::xorCheck(p, last) == p[last];
    case FrameLayout::AnswerAA:
    case FrameLayout::DD:
        return Frames::sumCheck(p, last) == p[last];
    case FrameLayout::Long:
        return Frames::sumCheck(p + 2, last - 2) == p[last]; // L and the payload
    }
    return false;
}

DecodedAnswer AnswerDecoder::answerOf(const Shape &shape, const quint8 *p)
{
    DecodedAnswer a;
    if (shape.layout == FrameLayout::AnswerAA) {
        a.kind = DecodedAnswer::AnswerAA;
        // The flags share their byte with the high half of d1, so the flag bits are also in d1:
        // bytes 81 2c give flags 0x81 and d1 0x812c.
        a.flags = p[1];
        a.d1 = quint16(p[1] << 8 | p[2]);
        a.d2 = quint16(p[3] << 8 | p[4]);
        a.d3 = quint16(p[5] << 8 | p[6]);
    } else {
        a.kind = DecodedAnswer::Answer55;
        a.status = p[1];
        // Low byte first, unlike the distances above: 34 12 gives 0x1234.
        a.value = quint16(p[3] << 8 | p[2]);
        a.temperature = p[4];
    }
    return a;
}

// *complete tells whether the result is final. It is false while bytes are still needed, and true
// at once when no frame can start here.
bool AnswerDecoder::validFrameAt(const quint8 *p, int available, bool *complete) const
{
    Shape shape;
    if (!shapeAt(p, available, &shape)) {
        *complete = true;
        return false;
    }
    *complete = shape.length > 0 && shape.length <= available;
    return *complete && checks(shape, p);
}

void AnswerDecoder::passOver()
{
    // With suspects open, whether the byte lies inside a dropped frame is
    // not known yet: countUnclaimed() decides once they are settled.
    if (suspects.isEmpty())
        ++skipped;
}

void AnswerDecoder::claim(qint64 from, qint64 to)
{
    // Without open suspects passOver() counts noise directly, so no map of claimed bytes is
    // needed.
    if (suspects.isEmpty())
        return;
    from = std::max(from, markAt);
    // The map grows only as far as the last claim, and the gap is filled with false. With markAt
    // 100 and an empty map, claiming 103 to 105 makes five entries, the last two true.
    if (to - markAt > claimed.size())
        claimed.resize(int(to - markAt));
    for (qint64 k = from; k < to; ++k)
        claimed[int(k - markAt)] = true;
}

void AnswerDecoder::suspect(qint64 at, FrameLayout layout, const QByteArray &bytes, bool cutShort)
{
    // The first suspect starts a new map at its own header; earlier bytes are already counted.
    if (suspects.isEmpty()) {
        markAt = at;
        claimed.clear();
    }
    suspects.append(Suspect { at, at + bytes.size() - 1, layout, bytes, cutShort, Suspect::Open });
}

void AnswerDecoder::acceptFrame(qint64 at, const Shape &shape, const quint8 *p, QVector<AnswerEvent> &events)
{
    // Every open suspect began before this frame and reaches into it (those
    // ending earlier are settled already): their headers were stray bytes.
    for (Suspect &s : suspects) {
        if (s.fate == Suspect::Open)
            s.fate = Suspect::Spared;
    }
    // No suspect is open now, so the list empties and the bytes before this frame are counted. The
    // frame's own bytes need no claim, as nothing is left to count them.
    flushSettled(at, events);
    if (shape.layout != FrameLayout::Answer55 && shape.layout != FrameLayout::AnswerAA)
        return; // long and DD frames carry no readings
    AnswerEvent event;
    event.layout = shape.layout;
    event.answer = answerOf(shape, p);
    event.frame = QByteArray(reinterpret_cast<const char *>(p), shape.length);
    lastAnswerFrame = event.frame;
    events << event;
}

void AnswerDecoder::settleBefore(qint64 at, QVector<AnswerEvent> &events)
{
    if (suspects.isEmpty())
        return;
    for (Suspect &s : suspects) {
        if (s.fate == Suspect::Dropped)
            droppedEnd = std::max(droppedEnd, s.end);
        if (s.fate != Suspect::Open || s.end >= at)
            continue;
        // A header inside a frame already dropped is a byte of that damaged
        // frame: one frame spoilt on the line counts once.
        if (s.start <= droppedEnd) {
            s.fate = Suspect::Spared;
            continue;
        }
        s.fate = Suspect::Dropped;
        droppedEnd = std::max(droppedEnd, s.end);
        claim(s.start, s.end + 1);
    }
    flushSettled(at, events);
}

// Reports settled suspects in the order they started; a later one waits
// for an earlier one still open.
void AnswerDecoder::flushSettled(qint64 at, QVector<AnswerEvent> &events)
{
    if (suspects.isEmpty())
        return;
    while (!suspects.isEmpty() && suspects.constFirst().fate != Suspect::Open) {
        const Suspect &s = suspects.constFirst();
        if (s.fate == Suspect::Dropped) {
            AnswerEvent event;
            event.type = AnswerEvent::Dropped;
            event.layout = s.layout;
            event.frame = s.bytes;
            event.cutShort = s.cutShort;
            events << event;
            ++dropped;
        }
        suspects.removeFirst();
    }
    // Bytes from the first open suspect on may still be claimed, so counting stops at its start.
    countUnclaimed(suspects.isEmpty() ? at : suspects.constFirst().start);
}

// Positions before upTo can no longer fall inside a dropped frame.
void AnswerDecoder::countUnclaimed(qint64 upTo)
{
    const qint64 n = upTo - markAt;
    if (n <= 0)
        return;
    // The map can be shorter than the range, and positions beyond it are unclaimed. With markAt
    // 13, upTo 19 and three claimed entries, n is 6 and 3 bytes are added to skipped.
    const int known = int(std::min<qint64>(n, claimed.size()));
    skipped += quint64(n - std::count(claimed.cbegin(), claimed.cbegin() + known, true));
    claimed.remove(0, known);
    markAt = upTo;
}

namespace AnswerDisplay {

QString temperatureText(quint8 t)
{
    return QString::number(Frames::temperatureFromByte(t));
}

int emissionDigit(quint8 flags)
{
    return (flags & 0x80) ? 1 : 0;
}

int returnDigit(quint8 flags)
{
    // Inverted compared with the emission digit: flags 0xc0 give emission 1 and return 0.
    return (flags & 0x40) ? 0 : 1;
}

bool carriesDistance(quint8 status)
{
    return (status & 0x07) != 0;
}

bool updatesStatusDigits(quint8 status)
{
    // Narrower than carriesDistance(): status 0x04 carries a distance but leaves the digits alone.
    return (status & 0x03) != 0;
}

bool raisesAlarm(quint8 status)
{
    return (status & 0x10) != 0;
}

double periodFromValue(quint16 value)
{
    // The float quotient is widened afterwards, so 5 gives about 0.0500000007, not the double
    // nearest to 0.05. Exact comparisons must allow for that.
    return double(float(value) / 100.0f);
}

} // namespace AnswerDisplay
