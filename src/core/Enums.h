#pragma once

#include <QLatin1StringView>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

// The program's choice enumerations. Each case's name is its raw value, the text stored in the
// preferences and passed on the command line, so the names below are part of the file format.
namespace Choices {
Q_NAMESPACE

// The broker choice. Only tbank is integrated; the others can be selected and keep a token.
enum class Bank { tbank, bcs, finam };
Q_ENUM_NS(Bank)

// Interface language. `system` follows the system's preferred languages.
enum class AppLanguage { system, ru, en };
Q_ENUM_NS(AppLanguage)

// Appearance. `system` follows the desktop.
enum class AppTheme { system, light, dark };
Q_ENUM_NS(AppTheme)

} // namespace Choices

using Choices::AppLanguage;
using Choices::AppTheme;
using Choices::Bank;

namespace Enums {

// The raw value of a case: its name.
template<typename E>
QString rawValue(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

// The case whose name equals `raw` exactly (case-sensitive, unqualified), or none.
template<typename E>
std::optional<E> fromRawValue(QStringView raw)
{
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (raw == QLatin1StringView(meta.key(i)))
            return E(meta.value(i));
    }
    return std::nullopt;
}

} // namespace Enums
