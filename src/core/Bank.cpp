/*
 * Maps each broker to its title, its badge letter and whether it is integrated; only the tbank
 * title depends on the interface language.
 */
#include "core/Bank.h"

#include "core/Localization.h"

namespace Banks {

QString title(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return L10n::t(QStringLiteral("Т-Инвестиции"), QStringLiteral("T-Invest"));
    case Bank::bcs: return QStringLiteral("БКС");
    case Bank::finam: return QStringLiteral("Финам");
    }
    // Reached only by a value outside the enumeration, which gets the tbank title.
    return L10n::t(QStringLiteral("Т-Инвестиции"), QStringLiteral("T-Invest"));
}

bool isIntegrated(Bank bank)
{
    return bank == Bank::tbank || bank == Bank::finam;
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

} // namespace Banks
