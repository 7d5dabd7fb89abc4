#pragma once

#include <QString>

class QLabel;

// Lamp colour codes.
enum LampColor { LampGrey = 0, LampRed = 1, LampGreen = 2, LampYellow = 3 };

// Style sheet of a round lamp of the given diameter: fixed size, radius half
// the size, 1-pixel black rim, and the fill colour of the code (none for an
// unknown code).
QString lampStyleSheet(int color, int size);

// Clears the label's text and replaces its style sheet with the lamp sheet.
void paintLamp(QLabel *label, int color, int size);
