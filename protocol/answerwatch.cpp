#include "answerwatch.h"

#include <QTimer>

AnswerWatch::AnswerWatch(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the hint never comes before
    // its time.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &AnswerWatch::limitReached);
}

void AnswerWatch::sent(const QByteArray &block)
{
    if (block.size() != 5 || quint8(block.at(0)) != 0x55)
        return;
    // The first command still unanswered sets the start of the wait.
    if (awaiting)
        return;
    awaiting = true;
    bytesSince = false;
    timer->start(LimitMs);
}

void AnswerWatch::received(bool answered)
{
    if (answered) {
        awaiting = false;
        timer->stop();
        show(NoHint);
        return;
    }
    if (!awaiting || bytesSince)
        return;
    bytesSince = true;
    // Silence reported already: bytes without an answer are now the story,
    // told after they have had the same time to form one.
    if (current == Silent)
        timer->start(LimitMs);
}

void AnswerWatch::reset()
{
    awaiting = false;
    bytesSince = false;
    timer->stop();
    show(NoHint);
}

void AnswerWatch::limitReached()
{
    if (awaiting)
        show(bytesSince ? Garbled : Silent);
}

void AnswerWatch::show(Hint hint)
{
    if (hint == current)
        return;
    current = hint;
    emit hintChanged(hint);
}
