// Drives the real window through a short session against vantor-sim and saves
// a picture of it: used by tools/screenshot.
//   screenshot-driver OUTPUT.png [corvane options...]   (e.g. --port LINK)
// The window starts exactly as corvane would with the options; the driver only
// clicks its buttons and types into its fields, as an operator would.
#include "mainwindow.h"
#include "startup.h"
#include "widgetchild.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPixmap>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

void click(MainWindow &window, const char *name)
{
    child<QAbstractButton>(&window, name)->click();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [corvane options...]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    std::vector<char *> args{ argv[0] };
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    int status = 1;
    const int result = runCorvane(int(args.size()) - 1, args.data(), [&](MainWindow &window) {
        // Each step runs after the previous one's answers had time to come.
        const std::vector<std::function<void()>> steps = {
            [&] {
                child<QCheckBox>(&window, "checkBox_hex")->setChecked(true);
                child<QCheckBox>(&window, "timeZoneCheckBox")->setChecked(true);
                click(window, "openButton");
            },
            [&] { click(window, "Btn_Button_3"); },  // single ranging, first target
            [&] { click(window, "Btn_Button_9"); },  // shot count
            [&] {
                child<QSpinBox>(&window, "Edit_Cd_Spbx")->setValue(3);
                click(window, "Param_Set_Btn");      // code read
            },
            [&] {
                child<QTextEdit>(&window, "sendtextEdit")->setPlainText(QStringLiteral("55 01 00 00 54"));
                click(window, "sendButton");         // self-check typed by hand
            },
            [&] {
                status = window.grab().save(output) ? 0 : 1;
                if (status != 0)
                    std::fprintf(stderr, "cannot write %s\n", output.toLocal8Bit().constData());
                window.close();
            },
        };
        for (size_t i = 0; i < steps.size(); ++i)
            QTimer::singleShot(int(800 * (i + 1)), &window, steps[i]);
    });
    return result != 0 ? result : status;
}
