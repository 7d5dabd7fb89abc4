#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

// Closes every modal message box that the code under test opens and records
// its title and text, so that slots which show boxes can run in a test.
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(QObject *parent = nullptr);

    QStringList titles;
    QStringList texts;
    int count() const { return texts.size(); }
    void clear() { titles.clear(); texts.clear(); }

private:
    void check();
    QTimer *timer;
};
