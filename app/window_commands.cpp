// The module tab's command buttons: each sends one command frame built from
// fixed bytes and the current values of its group's inputs.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "protocol/frames.h"

#include <QtMath>

namespace {
enum Command : quint8 {
    Standby = 0x00,
    SelfCheck = 0x01,
    SingleRanging = 0x02,
    Continuous1Hz = 0x03,
    Continuous5Hz = 0x04,
    Designate = 0x05,
    Stop = 0x08,
    RangeGate = 0x09,
    ShotCount = 0x0A,
    CodeSetBase = 0x10,
    CodeReadBase = 0x20,
};

// Pulse codes 1 to 8 have a fixed period in the module; only 9 to 16 can be set.
constexpr int LastFixedPulseCode = 8;
} // namespace

quint8 MainWindow::selectedTarget() const
{
    const QString target = ui->HeadTailbox->currentText();
    if (target == tr("首目标"))
        return 1;
    if (target == tr("末目标"))
        return 2;
    return 0;
}

void MainWindow::on_Btn_Button_1_clicked()
{
    sendBlock(Frames::commandFrame(Standby, 0, 0));
}

void MainWindow::on_Btn_Button_2_clicked()
{
    sendBlock(Frames::commandFrame(SelfCheck, 0, 0));
}

void MainWindow::on_Btn_Button_3_clicked()
{
    sendBlock(Frames::commandFrame(SingleRanging, selectedTarget(), 0));
}

void MainWindow::on_Btn_Button_4_clicked()
{
    sendBlock(Frames::commandFrame(Continuous1Hz, selectedTarget(), 0));
}

void MainWindow::on_Btn_Button_5_clicked()
{
    sendBlock(Frames::commandFrame(Continuous5Hz, selectedTarget(), 0));
}

void MainWindow::on_Btn_Button_6_clicked()
{
    const quint8 code = quint8(ui->code_set_spbox->value() & 0xFF) % 100;
    const quint8 duration = quint8(ui->timef_set_spbox->value() & 0xFF) % 100;
    sendBlock(Frames::commandFrame(Designate, code, duration));
}

void MainWindow::on_Btn_Button_7_clicked()
{
    sendBlock(Frames::commandFrame(Stop, 0, 0));
}

void MainWindow::on_Btn_Button_8_clicked()
{
    sendBlock(Frames::commandFrame16(RangeGate, quint16(ui->select_spbox->value())));
}

void MainWindow::on_Btn_Button_9_clicked()
{
    sendBlock(Frames::commandFrame(ShotCount, 0, 0));
    queryFlags |= QueryShotCount;
}

void MainWindow::on_Param_Set_Btn_clicked()
{
    sendBlock(Frames::commandFrame(quint8(CodeReadBase + ui->Edit_Cd_Spbx->value()), 0, 0));
    queryFlags |= QueryCodeRead;
}

void MainWindow::on_Param_Chg_Btn_clicked()
{
    const quint8 code = quint8(ui->Edit_Cd_Spbx->value());
    if (code <= LastFixedPulseCode)
        return;
    // Send the period the spin box shows: 40.05 ms is 4005, not the 4004 that
    // truncating the binary product 40.05 * 100 would give.
    const int hundredths = qRound(ui->Period_Para_spbox->value() * 100.0);
    sendBlock(Frames::commandFrame16(quint8(CodeSetBase + code), quint16(hundredths)));
}
