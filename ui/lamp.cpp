#include "lamp.h"

#include <QLabel>

QString lampStyleSheet(int color, int size)
{
    QString sheet = QStringLiteral("min-width: %1px;").arg(size);
    sheet += QStringLiteral("min-height: %1px;").arg(size);
    sheet += QStringLiteral("max-width: %1px;").arg(size);
    sheet += QStringLiteral("max-height: %1px;").arg(size);
    sheet += QStringLiteral("border-radius: %1px;").arg(size / 2);
    sheet += QStringLiteral("border:1px solid black;");
    sheet += QStringLiteral("background-color:");
    switch (color) {
    case LampGrey:
        sheet += QStringLiteral("rgb(190,190,190)");
        break;
    case LampRed:
        sheet += QStringLiteral("rgb(255,0,0)");
        break;
    case LampGreen:
        sheet += QStringLiteral("rgb(0,255,0)");
        break;
    case LampYellow:
        sheet += QStringLiteral("rgb(255,255,0)");
        break;
    default:
        break;
    }
    return sheet;
}

void paintLamp(QLabel *label, int color, int size)
{
    if (!label)
        return;
    label->setText(QString());
    // Re-applying the same sheet costs a full re-polish; answers repaint the
    // alarm lamp many times a second, nearly always in the colour it has.
    const QString sheet = lampStyleSheet(color, size);
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}
