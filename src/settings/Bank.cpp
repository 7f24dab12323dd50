/*
 * Maps each broker to its stored raw value, its title and its badge. Config stores the raw value
 * as the user's choice, so changing one here would orphan choices already saved. The lookup by raw
 * value compares against the same function that produces it, so both directions share one table.
 */
#include "settings/Bank.h"

#include "settings/Localization.h"

namespace Banks {

QString rawValue(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return QStringLiteral("tbank");
    case Bank::bcs: return QStringLiteral("bcs");
    case Bank::finam: return QStringLiteral("finam");
    }
    // Reached only by a value outside the enumeration. With no default label in the switch, the
    // compiler can warn when a new broker has no case.
    return QStringLiteral("tbank");
}

std::optional<Bank> fromRawValue(const QString &raw)
{
    // A broker left out of allCases would not be found here, even with a raw value of its own.
    for (Bank bank : allCases) {
        if (rawValue(bank) == raw)
            return bank;
    }
    return std::nullopt;
}

QString title(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return L10n::t(QStringLiteral("Т-Инвестиции"), QStringLiteral("T-Invest"));
    case Bank::bcs: return QStringLiteral("БКС");
    case Bank::finam: return QStringLiteral("Финам");
    }
    return L10n::t(QStringLiteral("Т-Инвестиции"), QStringLiteral("T-Invest"));
}

bool isIntegrated(Bank bank)
{
    return bank == Bank::tbank;
}

QString badgeLetter(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return QStringLiteral("T");
    case Bank::bcs: return QStringLiteral("B");
    case Bank::finam: return QStringLiteral("F");
    }
    return QStringLiteral("T");
}

QColor badgeColor(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return QColor::fromRgbF(1.0f, 0.84f, 0.0f);
    case Bank::bcs: return QColor::fromRgbF(0.04f, 0.48f, 0.33f);
    case Bank::finam: return QColor::fromRgbF(0.0f, 0.29f, 0.55f);
    }
    return QColor::fromRgbF(1.0f, 0.84f, 0.0f);
}

QColor badgeLetterColor(Bank bank)
{
    if (bank == Bank::tbank)
        return QColor::fromRgbF(0.15f, 0.15f, 0.15f);
    return QColor(Qt::white);
}

} // namespace Banks
