#pragma once

#include <QString>

#include <array>
#include <optional>

// The broker choice. Only tbank is integrated; the others can be selected and keep a token.
enum class Bank { tbank, bcs, finam };

namespace Banks {
// All brokers in display order.
inline constexpr std::array<Bank, 3> allCases{Bank::tbank, Bank::bcs, Bank::finam};

QString rawValue(Bank bank);
// The broker whose raw value equals `raw` exactly (case-sensitive), or none.
std::optional<Bank> fromRawValue(const QString &raw);
} // namespace Banks
