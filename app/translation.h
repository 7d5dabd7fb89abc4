#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace Translation {

extern const char *const English;
extern const char *const ChineseChina;
extern const char *const ChineseTaiwan;
extern const char *const Norwegian;

// The translation to fall back on when the English one cannot be loaded;
// empty when the locale has none.
QString fallbackFor(const QLocale &locale);

// Loads English, or else the locale's fallback, into the translator.
// Returns true when something was loaded and should be installed.
bool load(QTranslator &translator, const QLocale &locale = QLocale::system(),
          const QString &englishPath = QString::fromLatin1(English));

} // namespace Translation
