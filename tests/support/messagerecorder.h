#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Records every Qt message raised while it exists (from any thread), so a
// test can check that a run stayed free of Qt's complaints.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    QStringList messages() const;
    int count() const { return messages().size(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
    QtMessageHandler previous;
};
