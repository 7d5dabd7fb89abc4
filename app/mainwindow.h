#pragma once

#include "protocol/answerdecoder.h"
#include "protocol/answerwatch.h"
#include "protocol/awaitedqueries.h"
#include "serial/portlink.h"
#include "serial/portsearch.h"
#include "upgrade/upgradesequence.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QThread>

class PortReturnWatch;
class QLabel;
class QTimer;
class ReadingSource;
class ReadingsPage;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Ports to list before the system's at every port search; the first one
    // becomes current. Runs a search at once.
    void setNamedPorts(const QStringList &names);
    // The baud rates the serial bar offers, as shown.
    QStringList baudRates() const;
    // Selects rate in the serial bar; false if it is not one of baudRates().
    bool selectBaudRate(const QString &rate);

signals:
    void serialDataSend(QByteArray data);

public slots:
    void setLED(QLabel *label, int color, int size);

private slots:
    // Received blocks and the answer decoder (window_answers.cpp)
    void handleResults(QByteArray result);

    // Serial bar (window_serial.cpp)
    void on_searchButton_clicked();
    void on_openButton_clicked();
    void portLost(const QString &reason);
    void portReturned(const QString &path);
    void showLineHint(AnswerWatch::Hint hint);

    // Module commands (window_commands.cpp)
    void on_Btn_Button_1_clicked();
    void on_Btn_Button_2_clicked();
    void on_Btn_Button_3_clicked();
    void on_Btn_Button_4_clicked();
    void on_Btn_Button_5_clicked();
    void on_Btn_Button_6_clicked();
    void on_Btn_Button_7_clicked();
    void on_Btn_Button_8_clicked();
    void on_Btn_Button_9_clicked();
    void on_Param_Set_Btn_clicked();
    void on_Param_Chg_Btn_clicked();

    // Traffic panel (window_traffic.cpp)
    void insertDataToPlain();
    void on_sendButton_clicked();
    void on_Btn_clear_Rec_clicked();
    void on_Btn_clear_Send_clicked();
    void on_saveDataButton_clicked();
    bool saveTextByIODevice(QString aFileName);

    // Firmware upgrade (window_upgrade.cpp)
    void on_transmitBrowse_clicked();
    void transmitCmd();
    void on_transmitButton_clicked();
    void transmitProgress(int progress);
    void transmitStatus(YmodemFileTransmit::Status status);
    void stateReset();

private:
    // Opens the window's port (a local one through openModulePort, held
    // exclusively); on failure *error says why. Opening or closing the port
    // (also a port lost) lapses every awaited query: what was sent before is
    // not answered after.
    bool openSerialPort(const QString &name, qint32 baudRate, QString *error = nullptr);
    // Closes the port, and stops waiting for a lost one to come back.
    void closeSerialPort();
    bool serialPortIsOpen();
    // Closes the port for the upgrade's transfer, keeping the device held
    // until the transfer's port has it (keepHoldForHandover).
    void handSerialPortOver();
    void showPortState(bool open);
    // The serial bar during a transfer: nothing in it may be changed.
    void lockSerialBar();
    // Lost and waiting: yellow lamp, the button stops the waiting.
    void showWaitingState();
    void stopWaiting();
    void noteInReceiveView(const QString &text);
    // After an upgrade, however it ended: the port as the operator left it
    // (open or closed), on the device the transfer used, and the serial bar
    // showing the port's real state.
    void restorePortAfterUpgrade();
    // The success or failure box; reason, when given, is shown below the
    // failure text.
    void showUpgradeOutcome(bool success, const QString &reason = QString());
    // Hands one block to the worker and echoes it as a line of the send view.
    void sendBlock(const QByteArray &block);
    quint8 selectedTarget() const;
    void applyAnswer(const DecodedAnswer &answer);
    // A query has just been sent: its answer is awaited.
    void awaitAnswer(AwaitedQueries::Query query);

    // The readings page and the stream of readings that feeds it
    // (window_readings.cpp).
    void setUpReadings();
    void takeReading(const DecodedAnswer &answer);
    // Counts the frames the decoder dropped for their check byte since the
    // last call.
    void takeDroppedFrames();
    void readingsPortOpened();

    Ui::MainWindow *ui;
    ReadingSource *readingSource = nullptr;
    ReadingsPage *readingsPage = nullptr;
    quint64 droppedFramesTaken = 0;
    PortSearch portSearch;
    // The device last opened from the serial bar, with its settings and its
    // by-id identity, to be opened again after it went away.
    QString lastPortName;
    qint32 lastBaudRate = 0;
    QString lastPortIdentity;
    PortReturnWatch *portReturnWatch;
    QString lastWaitNote;
    // The hint under the lamp: a silent line or one without valid answers.
    AnswerWatch *answerWatch;
    QLabel *lineHintLabel;
    PortLink serialPort;
    QThread workerThread;
    QTimer *stateResetTimer;
    // The request, the follow-up and the transfer.
    UpgradeSequence *upgradeSequence;
    bool transmitting = false;
    // The port as the operator left it when the upgrade started, and the
    // device and rate the transfer used.
    bool portOpenBeforeUpgrade = false;
    QString upgradePortName;
    qint32 upgradeBaudRate = 0;
    QByteArray rxData;
    QDateTime recvTime;
    // Holds the frame being assembled (rxFrame, rxState, rxIndex, checkSum).
    AnswerDecoder answerDecoder;
    // The code-read and shot-count queries whose answers are awaited, in the
    // order they were sent, timed by answerClock.
    AwaitedQueries awaitedQueries;
    QElapsedTimer answerClock;
};
