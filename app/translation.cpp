/*
 * Loads the interface translation: the English file if it can be read, otherwise one chosen by the
 * locale's country or language.
 */
#include "translation.h"

#include <QTranslator>

namespace Translation {

const char *const English = ":/i18n/language/i18n/Corvane_yin_en.qm";
const char *const ChineseChina = ":/i18n/language/i18n/Corvane_zh_CN.qm";
const char *const ChineseTaiwan = ":/i18n/language/i18n/Corvane_zh_TW.qm";
const char *const Norwegian = ":/i18n/language/i18n/Corvane_nb_NO.qm";

QString fallbackFor(const QLocale &locale)
{
    if (locale.country() == QLocale::China || locale.language() == QLocale::Chinese)
        return QString::fromLatin1(ChineseChina);
    if (locale.country() == QLocale::Taiwan)
        return QString::fromLatin1(ChineseTaiwan);
    if (locale.country() == QLocale::Norway)
        return QString::fromLatin1(Norwegian);
    return QString();
}

bool load(QTranslator &translator, const QLocale &locale, const QString &englishPath)
{
    if (translator.load(englishPath))
        return true;
    const QString fallback = fallbackFor(locale);
    // With no fallback, as for de_DE, load() is not tried again; false tells the caller to install
    // nothing, and the texts stay as written in the source.
    return !fallback.isEmpty() && translator.load(fallback);
}

} // namespace Translation
