#pragma once

#include "protocol/answerwatch.h"
#include "plan/stationfile.h"
#include "protocol/awaitedqueries.h"
#include "readings/reading.h"
#include "serial/portsearch.h"
#include "session/modulesession.h"

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QCloseEvent;
class QLabel;
class QMessageBox;
class QScrollArea;
class QSpinBox;
class QTimer;
class HistoryPage;
class HistoryService;
class PlanPage;
class StationController;
class StationPage;
class ReadingsPage;
class ReceiveLog;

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
    // Shows the readings page with the CSV recording at path loaded into it.
    void openReadings(const QString &path);
    // The station the test plan page runs at (window_plans.cpp); a station
    // file that cannot be used refuses every plan run with why.
    void setStation(const StationFile &station);
    void refuseStation(const QString &why);
    // The plan the test plan page runs next.
    void setPlanFile(const QString &path);
    // Shows the station window for the station's sockets (window_station.cpp).
    void openStation(const StationFile &station);
    // The test plan page, made the first time it is shown or asked for.
    PlanPage *madePlanPage();
    // Ends the program as a closed window would, for a signal (SIGINT,
    // SIGTERM, SIGHUP): stop sent first when the operator left the module
    // ranging or designating, the port closed, then the application quits.
    void endForSignal();

signals:
    void serialDataSend(QByteArray data);

protected:
    // During an upgrade, asks first: the module would be left in its boot
    // loader half-way through the file.
    void closeEvent(QCloseEvent *event) override;

public slots:
    void setLED(QLabel *label, int color, int size);

private slots:
    // Received blocks and the answer decoder (window_answers.cpp)
    void handleResults(QByteArray result);

    // Serial bar (window_serial.cpp)
    void on_searchButton_clicked();
    void on_openButton_clicked();
    void portOpened(const QString &device, bool returned);
    void portOpenFailed(const QString &reason);
    void portLost(const QString &reason);
    void portReturnRefused(const QString &reason);
    void showLineHint(AnswerWatch::Hint hint);
    void portSharersChanged(const QString &warning);
    void moduleMayBeActiveChanged(bool mayBe);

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
    // The serial bar as the session's state says.
    void showPortState(ModuleSession::State state);
    // Picking another port or rate ends the wait for a lost one.
    void stopWaiting();
    // Widens the port box to show the whole name in it, as far as the serial
    // bar has room without widening the window; the tool tip shows it too.
    void fitPortNameBox();
    void noteInReceiveView(const QString &text);
    // The receive view's last lines, and the whole log beside it
    // (window_traffic.cpp).
    void setUpTrafficViews();
    // Keys for the port, ranging, stop and send (window_keys.cpp).
    void setUpShortcuts();
    // Follows the blocks that prepare the module for an upgrade
    // (window_upgrade.cpp).
    void setUpUpgrade();
    void appendToReceiveView(const QString &paragraph);
    // The port is open on a module that may still be ranging after a lost
    // link: said in the hint line, and stop offered in a box that sends it
    // only when the operator asks.
    void offerStop();
    void withdrawStopOffer();
    // The success or failure box; reason, when given, is shown below the
    // failure text.
    void showUpgradeOutcome(bool success, const QString &reason = QString());
    // Hands one block to the session; the send view shows it once it went.
    void sendBlock(const QByteArray &block);
    quint8 selectedTarget() const;
    void applyAnswer(const Reading &reading);
    void applyQueryAnswer(AwaitedQueries::Query query, const Reading &reading);
    // A query has just been sent: its answer is awaited.
    void awaitAnswer(AwaitedQueries::Query query);

    // The readings page, fed by the session's readings (window_readings.cpp).
    void setUpReadings();
    // The test plan page (window_plans.cpp).
    void setUpPlans();
    // The history tab and the plan runs' history sink (window_history.cpp).
    void setUpHistory();
    // The history tab's page, made the first time it is needed.
    HistoryPage *madeHistoryPage();
    // The plan page's runs stored in the history, and its scanned units'
    // earlier runs shown (window_history.cpp).
    void connectPlanPageToHistory();
    // The station window when the station file lists sockets (window_station.cpp).
    void setUpStation();

    Ui::MainWindow *ui;
    // The port, its worker thread, the decoder, the awaited answers, the
    // readings and the upgrade's transfer: the window shows and drives it.
    ModuleSession *session;
    ReadingsPage *readingsPage = nullptr;
    PlanPage *planPage = nullptr;
    QScrollArea *planScroll = nullptr;
    // What the plan page shows once made: the station, or why its file
    // cannot be used, and the plan to run.
    StationFile planStation;
    QString planStationProblem;
    QString planPath;
    HistoryService *history = nullptr;
    HistoryPage *historyPage = nullptr;
    QScrollArea *historyScroll = nullptr;
    StationController *stationController = nullptr;
    StationPage *stationPage = nullptr;
    QWidget *stationWindow = nullptr;
    PortSearch portSearch;
    QString lastWaitNote;
    QString mayBeActiveNote;
    QPointer<QMessageBox> stopOffer;
    // The hint under the lamp: a silent line or one without valid answers.
    QLabel *lineHintLabel;
    // Everything the receive view was given since it was last cleared.
    std::unique_ptr<ReceiveLog> receiveLog;
    // How many last lines the receive and send views show.
    QSpinBox *viewLinesBox = nullptr;
    QTimer *stateResetTimer;
    bool transmitting = false;
    // How far the blocks that prepare the module for an upgrade went.
    enum class Preparation { None, Request, FollowUp, Sent };
    Preparation preparation = Preparation::None;
    QByteArray rxData;
    QDateTime recvTime;
};
