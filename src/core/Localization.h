#pragma once

#include "core/Enums.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>


namespace AppLanguages {
inline constexpr std::array<AppLanguage, 3> allCases{AppLanguage::system, AppLanguage::ru, AppLanguage::en};
inline QString rawValue(AppLanguage language) { return Enums::rawValue(language); }
inline std::optional<AppLanguage> fromRawValue(const QString &raw) { return Enums::fromRawValue<AppLanguage>(raw); }

// The language actually in force for the choice `language`; never `system`. For `system` the
// first of the system's preferred languages decides: a tag starting with "ru" (any letter case)
// means Russian, anything else (and an empty list) English.
AppLanguage effective(AppLanguage language);
// The same rule against an explicit list of preferred language tags.
AppLanguage effective(AppLanguage language, const QStringList &preferredLanguages);

// The user's preferred interface languages, most preferred first ("ru-RU", "en-US", ...).
QStringList preferredLanguages();
// Replaces the source of preferredLanguages() (tests); an empty function restores the system's.
void setPreferredLanguagesFunction(std::function<QStringList()> function);

// Title in the language picker: the same in either interface language.
QString title(AppLanguage language);
} // namespace AppLanguages

namespace AppThemes {
inline constexpr std::array<AppTheme, 3> allCases{AppTheme::system, AppTheme::light, AppTheme::dark};
inline QString rawValue(AppTheme theme) { return Enums::rawValue(theme); }
inline std::optional<AppTheme> fromRawValue(const QString &raw) { return Enums::fromRawValue<AppTheme>(raw); }

// Title in the appearance picker, in the current interface language.
QString title(AppTheme theme);
} // namespace AppThemes

// The two-language text chooser. Every user-visible text is written where it is used as a
// Russian/English pair and chosen by the language in force at the call, so a change applies to
// every text produced after it.
namespace L10n {
// The effective interface language now: the choice resolved with AppLanguages::effective (the
// system's preferred languages are read at every call).
AppLanguage language();
// The user's choice, `system` until it is set. The composition root sets it from the stored
// preference at start and at every change of it.
void setChoice(AppLanguage choice);
AppLanguage choice();
// `en` when the interface language is English, otherwise `ru`.
QString t(const QString &ru, const QString &en);
} // namespace L10n
