#pragma once

#include "core/Enums.h"

#include <QString>

#include <array>
#include <optional>

namespace Banks {
// All brokers in display order.
inline constexpr std::array<Bank, 3> allCases{Bank::tbank, Bank::bcs, Bank::finam};

inline QString rawValue(Bank bank) { return Enums::rawValue(bank); }
// The broker whose raw value equals `raw` exactly (case-sensitive), or none.
inline std::optional<Bank> fromRawValue(const QString &raw) { return Enums::fromRawValue<Bank>(raw); }

// Display title in the current interface language: "Т-Инвестиции" / "T-Invest" for tbank;
// "БКС" and "Финам" in both languages.
QString title(Bank bank);
// tbank and finam are integrated (their gateways are queried); bcs is "coming soon".
bool isIntegrated(Bank bank);

// The letter of the badge that stands for a broker (its colours are the interface's: ui/BankBadge.h).
QString badgeLetter(Bank bank);       // "T", "B", "F"
} // namespace Banks
