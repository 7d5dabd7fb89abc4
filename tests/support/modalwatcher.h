#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

// Closes every modal message box that the code under test opens and records
// its title and text, so that slots which show boxes can run in a test. A file
// dialog is answered with fileAnswer (an empty answer cancels it); its window
// title and proposed name are recorded. With takeAnswerAsIs the answer is
// taken as it is, as a native dialog may hand it back, without the Qt
// dialog's own checks (which open a chosen directory instead of returning it).
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(QObject *parent = nullptr);

    QStringList titles;
    QStringList texts;
    QList<Qt::TextFormat> textFormats;
    QString fileAnswer;
    bool takeAnswerAsIs = false;
    // Runs while a message box is up, before it is answered: what the window
    // shows, and who holds what, at that very moment.
    std::function<void()> whileMessageBoxUp;
    QStringList dialogTitles;
    QStringList proposedNames;
    int count() const { return texts.size(); }

private:
    void check();
    void answer(QWidget *modal);
    QList<QPointer<QWidget>> handled;
    QTimer *timer;
};
