#pragma once

#include <QString>

#include <array>
#include <optional>

// Interface language. `system` follows the system's preferred languages.
enum class AppLanguage { system, ru, en };
// Appearance. `system` follows the desktop.
enum class AppTheme { system, light, dark };

namespace AppLanguages {
inline constexpr std::array<AppLanguage, 3> allCases{AppLanguage::system, AppLanguage::ru, AppLanguage::en};
QString rawValue(AppLanguage language);
std::optional<AppLanguage> fromRawValue(const QString &raw);
} // namespace AppLanguages

namespace AppThemes {
inline constexpr std::array<AppTheme, 3> allCases{AppTheme::system, AppTheme::light, AppTheme::dark};
QString rawValue(AppTheme theme);
std::optional<AppTheme> fromRawValue(const QString &raw);
} // namespace AppThemes
