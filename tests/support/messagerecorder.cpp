#include "messagerecorder.h"

namespace {
QMutex mutex;
QStringList recorded;
}

MessageRecorder::MessageRecorder()
{
    QMutexLocker lock(&mutex);
    recorded.clear();
    previous = qInstallMessageHandler(&MessageRecorder::handler);
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(previous);
}

QStringList MessageRecorder::messages() const
{
    QMutexLocker lock(&mutex);
    return recorded;
}

void MessageRecorder::handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtInfoMsg)
        return;
    // The offscreen platform's note that it cannot size native windows says
    // nothing about the code under test.
    if (msg.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    QMutexLocker lock(&mutex);
    recorded << msg;
}
