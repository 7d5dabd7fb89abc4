// The serial bar of the main window: port search, the open/close toggle, and
// a device that went away and comes back. The session holds the port; the
// bar shows its state.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/plainmessagebox.h"
#include "console/receiveview.h"
#include "console/viewappend.h"
#include "net/portname.h"
#include "net/tlssettings.h"
#include "protocol/commandframes.h"
#include "readings/readingsource.h"
#include "ui/lamp.h"
#include "ui/readingspage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

namespace {
QString clockNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// The lock beside the port lamp: shown while a TLS link is open, its tool
// tip the server certificate's fingerprint. Made on first use, next to the
// lamp in the lamp's own layout.
void showTlsLock(QLabel *lamp, const QString &portName, bool open)
{
    QWidget *bar = lamp->parentWidget();
    QLabel *lock = bar->findChild<QLabel *>(QStringLiteral("tlsLockLabel"));
    NetworkPortName name;
    const bool secure = open && NetworkPortName::parse(portName, &name, nullptr) && name.tls;
    if (!lock && !secure)
        return;
    if (!lock) {
        lock = new QLabel(bar);
        lock->setObjectName(QStringLiteral("tlsLockLabel"));
        lock->setTextFormat(Qt::PlainText);
        for (QBoxLayout *layout : bar->findChildren<QBoxLayout *>()) {
            const int at = layout->indexOf(lamp);
            if (at >= 0) {
                layout->insertWidget(at + 1, lock);
                break;
            }
        }
    }
    lock->setVisible(secure);
    if (!secure)
        return;
    lock->setText(QCoreApplication::translate("MainWindow", "🔒 TLS"));
    lock->setToolTip(QCoreApplication::translate("MainWindow", "加密连接（TLS）到 %1：服务器证书 SHA-256 %2")
                         .arg(name.endpoint(), TlsServers::fingerprint(name.endpoint())));
}
} // namespace

void MainWindow::on_searchButton_clicked()
{
    // A name typed into the box (a network port, which no search lists) is
    // the operator's choice: the search refills the list under it.
    QComboBox *box = ui->portNameBox;
    const bool typed = box->currentIndex() < 0 || box->itemText(box->currentIndex()) != box->currentText();
    const QString kept = typed && !box->currentText().trimmed().isEmpty() ? box->currentText() : QString();
    box->clear();
    box->addItems(portSearch.search());
    if (kept.isEmpty())
        return;
    const int listed = box->findText(kept);
    if (listed >= 0)
        box->setCurrentIndex(listed);
    else
        box->setEditText(kept);
}

void MainWindow::fitPortNameBox()
{
    QComboBox *box = ui->portNameBox;
    // A name longer than the room is still read whole in the tool tip.
    box->setToolTip(box->currentText());
    QLineEdit *edit = box->lineEdit();
    if (!edit || !box->isVisible())
        return;
    // The line edit scrolls a name wider than itself to its end, which hides
    // the scheme and host of a network name.
    const int frame = box->width() - edit->contentsRect().width();
    const int wanted = frame + edit->fontMetrics().horizontalAdvance(box->currentText()) + 2 * edit->fontMetrics().averageCharWidth();
    QHBoxLayout *bar = ui->horizontalLayout_17;
    int others = bar->contentsMargins().left() + bar->contentsMargins().right() + bar->spacing() * (bar->count() - 1);
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->itemAt(i)->widget() != box)
            others += bar->itemAt(i)->minimumSize().width();
    }
    const int room = bar->geometry().width() - others;
    box->setMinimumWidth(qMax(0, qMin(wanted, room)));
}

void MainWindow::setNamedPorts(const QStringList &names)
{
    portSearch.setNamedPorts(names);
    on_searchButton_clicked();
}

QStringList MainWindow::baudRates() const
{
    QStringList rates;
    for (int i = 0; i < ui->baudrateBox->count(); ++i)
        rates << ui->baudrateBox->itemText(i);
    return rates;
}

bool MainWindow::selectBaudRate(const QString &rate)
{
    const int index = ui->baudrateBox->findText(rate);
    if (index < 0)
        return false;
    ui->baudrateBox->setCurrentIndex(index);
    return true;
}

void MainWindow::on_openButton_clicked()
{
    switch (session->state()) {
    case ModuleSession::State::Closed:
        session->open(ui->portNameBox->currentText().trimmed(), ui->baudrateBox->currentText().toInt());
        return;
    case ModuleSession::State::WaitingForDevice:
        stopWaiting();
        return;
    case ModuleSession::State::Connecting:
    case ModuleSession::State::Open:
        session->close();
        return;
    case ModuleSession::State::Transferring:
        return;
    }
}

void MainWindow::portOpened(const QString &device, bool returned)
{
    // The box names the device really open, which after a return by
    // identity may be another node than the one first opened.
    if (ui->portNameBox->currentText() != device) {
        if (ui->portNameBox->findText(device) < 0)
            ui->portNameBox->addItem(device);
        ui->portNameBox->setCurrentText(device);
    }
    if (returned) {
        lineHintLabel->hide();
        noteInReceiveView(tr("[%1] 串口 %2 已重新打开").arg(clockNow(), device));
    } else {
        readingsPage->clear();
        ui->lcddistance1->display(88888);
        ui->lcddistance2->display(88888);
        ui->lcddistance3->display(88888);
    }
    if (session->moduleMayBeActive())
        offerStop();
}

void MainWindow::moduleMayBeActiveChanged(bool mayBe)
{
    // Offered once the port is open again (portOpened); a stop or standby
    // sent by any button settles it.
    if (!mayBe)
        withdrawStopOffer();
}

void MainWindow::offerStop()
{
    mayBeActiveNote = tr("断开时模块正在测距或照射，它可能仍在测距并发射激光");
    lineHintLabel->setText(mayBeActiveNote);
    lineHintLabel->show();
    noteInReceiveView(QStringLiteral("[%1] %2").arg(clockNow(), mayBeActiveNote));
    if (stopOffer)
        return;
    // Modeless: the window goes on working, and nothing is sent unless the
    // operator presses the button.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("提示"),
                                tr("串口 %1 已重新打开。断开时模块正在测距或照射，它可能仍在测距并发射激光。\n要发送停止命令吗？")
                                    .arg(session->portName()),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("stopOfferBox"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *send = box->addButton(tr("发送停止"), QMessageBox::AcceptRole);
    send->setObjectName(QStringLiteral("sendStopButton"));
    box->setDefaultButton(box->addButton(tr("不发送"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, send](QAbstractButton *clicked) {
        if (clicked == send)
            sendBlock(CommandFrames::stop());
    });
    stopOffer = box;
    box->show();
}

void MainWindow::withdrawStopOffer()
{
    if (stopOffer)
        stopOffer->close();
    if (!mayBeActiveNote.isEmpty() && lineHintLabel->text() == mayBeActiveNote)
        lineHintLabel->hide();
    mayBeActiveNote.clear();
}

void MainWindow::portOpenFailed(const QString &reason)
{
    // Plain text: the reason quotes a path and a program name.
    showPlainMessageBox(nullptr, QMessageBox::Information, tr("提示"), tr("无法打开串口！") + QLatin1Char('\n') + reason);
}

void MainWindow::showPortState(ModuleSession::State state)
{
    const bool closed = state == ModuleSession::State::Closed;
    const bool waiting = state == ModuleSession::State::WaitingForDevice;
    const bool transferring = state == ModuleSession::State::Transferring;
    // Picking another port or rate ends the waiting, so the boxes stay
    // usable then.
    ui->portNameBox->setEnabled(closed || waiting);
    ui->baudrateBox->setEnabled(closed || waiting);
    // Nothing in the serial bar may be changed while the transfer holds
    // the device.
    ui->searchButton->setEnabled(!transferring);
    ui->openButton->setEnabled(!transferring);
    switch (state) {
    case ModuleSession::State::Closed:
        ui->openButton->setText(tr("打开串口"));
        setLED(ui->label_Serial, LampRed, 16);
        break;
    case ModuleSession::State::Connecting:
        ui->openButton->setText(tr("取消"));
        setLED(ui->label_Serial, LampYellow, 16);
        break;
    case ModuleSession::State::Open:
        ui->openButton->setText(tr("关闭串口"));
        setLED(ui->label_Serial, LampGreen, 16);
        break;
    case ModuleSession::State::WaitingForDevice:
        ui->openButton->setText(tr("停止等待"));
        setLED(ui->label_Serial, LampYellow, 16);
        break;
    case ModuleSession::State::Transferring:
        break;
    }
    if (!waiting && state != ModuleSession::State::Open)
        lineHintLabel->hide();
    showTlsLock(ui->label_Serial, session->portName(), state == ModuleSession::State::Open);
    // An offer to stop goes with the port it was made on.
    if (state != ModuleSession::State::Open && stopOffer)
        stopOffer->close();
}

void MainWindow::stopWaiting()
{
    if (session->state() != ModuleSession::State::WaitingForDevice)
        return;
    session->close();
    noteInReceiveView(tr("[%1] 已停止等待串口 %2").arg(clockNow(), session->portName()));
}

void MainWindow::noteInReceiveView(const QString &text)
{
    appendToReceiveView(text);
    scrollToLastLine(ui->recvtextEdit);
}

void MainWindow::portLost(const QString &reason)
{
    const QString port = session->portName();
    if (session->state() != ModuleSession::State::WaitingForDevice) {
        // A server is not watched for: the operator opens the port again
        // once it is back.
        noteInReceiveView(tr("[%1] 串口 %2 已断开（%3）").arg(clockNow(), port, reason));
        showPlainMessageBox(nullptr, QMessageBox::Warning, tr("提示"),
                            tr("串口 %1 已断开").arg(port) + QLatin1Char('\n') + reason);
        return;
    }
    // Unless the operator closes or picks another port, the same device is
    // opened again when it is back.
    noteInReceiveView(tr("[%1] 串口 %2 已断开（%3），设备回来后将自动重新打开").arg(clockNow(), port, reason));
    lastWaitNote = tr("串口 %1 已断开，正在等待它回来").arg(port);
    lineHintLabel->setText(lastWaitNote);
    lineHintLabel->show();
}

void MainWindow::portReturnRefused(const QString &reason)
{
    // Back but not ours yet (still appearing, held by another program):
    // said once per reason, and the wait goes on.
    const QString note = tr("串口 %1 已回来，但无法打开：%2；继续等待").arg(session->portName(), reason);
    if (note != lastWaitNote) {
        lastWaitNote = note;
        lineHintLabel->setText(note);
    }
}

void MainWindow::portSharersChanged(const QString &warning)
{
    // Said in the traffic, where the answers they may take go missing; the
    // all-clear only while the port is still open.
    if (!warning.isEmpty())
        noteInReceiveView(tr("[%1] 警告：%2").arg(clockNow(), warning));
    else if (session->state() == ModuleSession::State::Open || session->state() == ModuleSession::State::Transferring)
        noteInReceiveView(tr("[%1] 已没有其他程序打开串口 %2").arg(clockNow(), session->device()));
}

void MainWindow::showLineHint(AnswerWatch::Hint hint)
{
    // Only about a port that is open: a port never opened or awaited after
    // a loss has nothing to say about answers, and the waiting note stays.
    if (hint != AnswerWatch::NoHint && session->state() != ModuleSession::State::Open)
        return;
    switch (hint) {
    case AnswerWatch::NoHint:
        lineHintLabel->clear();
        lineHintLabel->hide();
        return;
    case AnswerWatch::Silent:
        lineHintLabel->setText(tr("模块（%1）没有应答——请检查电源、电缆、串口和波特率").arg(session->device()));
        break;
    case AnswerWatch::Garbled:
        lineHintLabel->setText(tr("收到了数据，但没有有效应答：波特率对吗？"));
        break;
    }
    lineHintLabel->show();
}

void MainWindow::endForSignal()
{
    connect(session, &ModuleSession::closedForExit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    session->closeForExit();
}
