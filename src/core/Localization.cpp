#include "core/Localization.h"

#include <QLocale>

namespace AppLanguages {

namespace {
std::function<QStringList()> &preferredLanguagesFunction()
{
    static std::function<QStringList()> function;
    return function;
}
} // namespace

QStringList preferredLanguages()
{
    if (const auto &function = preferredLanguagesFunction())
        return function();
    return QLocale::system().uiLanguages();
}

void setPreferredLanguagesFunction(std::function<QStringList()> function)
{
    preferredLanguagesFunction() = std::move(function);
}

AppLanguage effective(AppLanguage language, const QStringList &preferred)
{
    if (language != AppLanguage::system)
        return language;
    const QString first = preferred.isEmpty() ? QStringLiteral("en") : preferred.constFirst();
    return first.toLower().startsWith(QLatin1String("ru")) ? AppLanguage::ru : AppLanguage::en;
}

AppLanguage effective(AppLanguage language)
{
    if (language != AppLanguage::system)
        return language;
    return effective(language, preferredLanguages());
}

QString title(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("Системный");
    case AppLanguage::ru: return QStringLiteral("Русский");
    case AppLanguage::en: return QStringLiteral("English");
    }
    return QStringLiteral("Системный");
}

} // namespace AppLanguages

namespace AppThemes {

QString title(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system: return L10n::t(QStringLiteral("Системный"), QStringLiteral("System"));
    case AppTheme::light: return L10n::t(QStringLiteral("Светлый"), QStringLiteral("Light"));
    case AppTheme::dark: return L10n::t(QStringLiteral("Тёмный"), QStringLiteral("Dark"));
    }
    return L10n::t(QStringLiteral("Системный"), QStringLiteral("System"));
}

} // namespace AppThemes

namespace L10n {

namespace {
std::function<AppLanguage()> &choiceSource()
{
    static std::function<AppLanguage()> source;
    return source;
}
} // namespace

void setChoiceSource(std::function<AppLanguage()> source)
{
    choiceSource() = std::move(source);
}

AppLanguage language()
{
    const auto &source = choiceSource();
    return AppLanguages::effective(source ? source() : AppLanguage::system);
}

QString t(const QString &ru, const QString &en)
{
    return language() == AppLanguage::en ? en : ru;
}

} // namespace L10n
