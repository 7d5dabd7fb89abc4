#pragma once

#include <QVector>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class StationController;

// The station page: a row per socket, large enough to read from two metres
// with eight sockets on a 1366 x 768 screen: the socket's name, its port
// and lamp, the unit's serial (a scan fills the next empty socket), the
// step under way or the reason it ended so, the progress, the verdict in
// its colour and the record; start and abort per socket, start all and
// retest failed for the batch. Sockets start and stop on their own: a new
// unit goes into a finished socket while the others run on.
class StationPage : public QWidget
{
    Q_OBJECT

public:
    explicit StationPage(StationController &controller, QWidget *parent = nullptr);

    // Builds the rows again for the controller's sockets.
    void rebuild();
    void setPlanPath(const QString &path);
    void setRecordsFolder(const QString &folder);

private:
    struct Row
    {
        QLabel *name;
        ElidedLabel *port;
        QLabel *lamp;
        QLineEdit *serial;
        ElidedLabel *step;
        QProgressBar *progress;
        QLabel *verdict;
        ElidedLabel *record;
        QPushButton *start;
        QPushButton *abort;
    };

    void showSocket(int index);
    void scan();
    void usePlan();
    void chooseFile();
    void startSocket(int index);
    void serialEdited(int index);
    void say(const QString &text);

    StationController &station;
    QLineEdit *planEdit;
    QLineEdit *folderEdit;
    QLineEdit *scanEdit;
    QLabel *message;
    QWidget *rowsArea;
    QVector<Row> rows;
};
