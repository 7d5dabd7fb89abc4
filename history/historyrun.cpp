/*
 * Converts run kinds and times to text and times back, in UTC both ways; an invalid time gives
 * empty text.
 */
#include "historyrun.h"

QString HistoryRun::kindName(Kind kind)
{
    return kind == Kind::Upgrade ? QStringLiteral("upgrade") : QStringLiteral("test");
}

QString HistoryRun::timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

QDateTime HistoryRun::fromTimeText(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : time;
}
