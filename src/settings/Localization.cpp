/*
 * Turns the language and the appearance into the texts kept in the preferences and back, each
 * fromRawValue searching allCases for the case whose rawValue matches exactly, so "EN" finds
 * nothing.
 */
#include "settings/Localization.h"

namespace AppLanguages {

QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("system");
    case AppLanguage::ru: return QStringLiteral("ru");
    case AppLanguage::en: return QStringLiteral("en");
    }
    // Only a value outside the enumeration gets here, and it is treated as following the system.
    return QStringLiteral("system");
}

std::optional<AppLanguage> fromRawValue(const QString &raw)
{
    for (AppLanguage language : allCases) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

} // namespace AppLanguages

namespace AppThemes {

QString rawValue(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system: return QStringLiteral("system");
    case AppTheme::light: return QStringLiteral("light");
    case AppTheme::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

std::optional<AppTheme> fromRawValue(const QString &raw)
{
    // A theme has to be listed in allCases as well as in rawValue to be read back.
    for (AppTheme theme : allCases) {
        if (rawValue(theme) == raw)
            return theme;
    }
    return std::nullopt;
}

} // namespace AppThemes
