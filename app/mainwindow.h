#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QSerialPort>
#include <QThread>

class QLabel;
class QTimer;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void serialDataSend(QByteArray data);

public slots:
    void setLED(QLabel *label, int color, int size);

private slots:
    void handleResults(QByteArray result);
    void on_searchButton_clicked();
    void on_openButton_clicked();
    void uartRec_timeout();
    void portLost(const QString &reason);

private:
    bool openSerialPort(const QString &name, qint32 baudRate);
    void closeSerialPort();
    void showPortState(bool open);

    Ui::MainWindow *ui;
    QSerialPort serialPort;
    QThread workerThread;
    QTimer *uartRecTimer;
    QTimer *transmitCmdTimer;
    QTimer *stateResetTimer;
    bool transmitting = false;
    QByteArray rxData;
    QDateTime recvTime;
};
