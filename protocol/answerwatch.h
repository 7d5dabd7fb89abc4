#pragma once

#include <QByteArray>
#include <QObject>

class QTimer;

// Notices a line that stays silent or brings only bytes that form no valid
// answer after a command went out, for a hint that does not interrupt the
// operator. Told by the window's own decoder whether a block completed a
// valid answer, so nothing is decoded twice.
class AnswerWatch : public QObject
{
    Q_OBJECT
public:
    enum Hint {
        NoHint,
        Silent,  // no byte came within LimitMs of a command
        Garbled, // bytes came but no valid answer within LimitMs
    };
    static constexpr int LimitMs = 2000;

    explicit AnswerWatch(QObject *parent = nullptr);

    // A block went out; only module commands (5 bytes, 0x55 first) expect an
    // answer and start the watch.
    void sent(const QByteArray &block);
    // A non-empty block came in; answered when it completed a valid answer.
    void received(bool answered);
    // The port was closed or (re)opened: nothing is awaited any more.
    void reset();
    Hint hint() const { return current; }

signals:
    void hintChanged(AnswerWatch::Hint hint);

private:
    void limitReached();
    void show(Hint hint);

    QTimer *timer;
    bool awaiting = false;
    bool bytesSince = false;
    Hint current = NoHint;
};
