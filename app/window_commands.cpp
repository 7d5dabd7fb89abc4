// The module tab's command buttons: each sends one command frame built by its
// row of the command table from the current values of its group's inputs.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "protocol/commandframes.h"
#include "protocol/commandtable.h"

namespace {
// The display a query's answer goes to, from what its row awaits.
AwaitedQueries::Query queryOf(CommandTable::Id id)
{
    return CommandTable::row(id).awaited == CommandTable::Awaited::ShotCount ? AwaitedQueries::ShotCount
                                                                             : AwaitedQueries::CodeRead;
}
} // namespace

// The box text is compared with tr() strings, so its entries must be translated the same way as
// these two; any other text, an empty one included, gives NoTarget.
quint8 MainWindow::selectedTarget() const
{
    const QString target = ui->HeadTailbox->currentText();
    if (target == tr("首目标"))
        return CommandFrames::FirstTarget;
    if (target == tr("末目标"))
        return CommandFrames::LastTarget;
    return CommandFrames::NoTarget;
}

// setupUi() connects this slot by its name, from the object Btn_Button_1 and the signal clicked;
// renaming either side alone cuts the link.
void MainWindow::on_Btn_Button_1_clicked()
{
    sendBlock(CommandFrames::standby());
}

void MainWindow::on_Btn_Button_2_clicked()
{
    sendBlock(CommandFrames::selfCheck());
}

void MainWindow::on_Btn_Button_3_clicked()
{
    sendBlock(CommandFrames::singleRanging(selectedTarget()));
}

void MainWindow::on_Btn_Button_4_clicked()
{
    sendBlock(CommandFrames::continuous1Hz(selectedTarget()));
}

void MainWindow::on_Btn_Button_5_clicked()
{
    sendBlock(CommandFrames::continuous5Hz(selectedTarget()));
}

void MainWindow::on_Btn_Button_6_clicked()
{
    sendBlock(CommandFrames::designate(ui->code_set_spbox->value(), ui->timef_set_spbox->value()));
}

void MainWindow::on_Btn_Button_7_clicked()
{
    sendBlock(CommandFrames::stop());
}

void MainWindow::on_Btn_Button_8_clicked()
{
    sendBlock(CommandFrames::rangeGate(ui->select_spbox->value()));
}

void MainWindow::on_Btn_Button_9_clicked()
{
    sendBlock(CommandFrames::shotCount());
    awaitAnswer(queryOf(CommandTable::Id::Shots));
}

void MainWindow::on_Param_Set_Btn_clicked()
{
    sendBlock(CommandFrames::codeRead(ui->Edit_Cd_Spbx->value()));
    awaitAnswer(queryOf(CommandTable::Id::CodeRead));
}

void MainWindow::on_Param_Chg_Btn_clicked()
{
    // Pulse codes 1 to 8 have a fixed period: nothing is sent for them.
    const int code = ui->Edit_Cd_Spbx->value();
    if (!CommandFrames::codeSettable(code))
        return;
    sendBlock(CommandFrames::codeSet(code, ui->Period_Para_spbox->value()));
}
