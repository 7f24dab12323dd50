/*
 * Resolves the language choice to Russian or English and picks texts by the result. L10n::t() asks
 * language(), which passes the stored choice to effective(); the system's list is consulted only
 * when that choice is `system`. Two function-local statics hold the state, and no result is
 * cached, so a new choice or language source counts from the next call.
 */
#include "core/Localization.h"

#include <QLocale>

#include <atomic>

namespace AppLanguages {

namespace {
// The returned reference is to a plain std::function without a lock, so replacing it must not
// overlap a call that reads it.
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
    // Only the first tag counts: "en-US", "ru-RU" gives English, while "RU-ru" is lowercased and
    // gives Russian.
    const QString first = preferred.isEmpty() ? QStringLiteral("en") : preferred.constFirst();
    return first.toLower().startsWith(QLatin1String("ru")) ? AppLanguage::ru : AppLanguage::en;
}

AppLanguage effective(AppLanguage language)
{
    // Tested before delegating, so a fixed choice never queries the preferred languages.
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
    // Reached only by a value outside the enumerators.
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
// Read and written on the main thread; other threads only read it (an enum's store is atomic).
std::atomic<AppLanguage> &chosen()
{
    static std::atomic<AppLanguage> choice{AppLanguage::system};
    return choice;
}
} // namespace

void setChoice(AppLanguage choice)
{
    // Relaxed order suffices because no other data is published through the choice.
    chosen().store(choice, std::memory_order_relaxed);
}

AppLanguage choice()
{
    return chosen().load(std::memory_order_relaxed);
}

AppLanguage language()
{
    return AppLanguages::effective(choice());
}

QString t(const QString &ru, const QString &en)
{
    return language() == AppLanguage::en ? en : ru;
}

} // namespace L10n
