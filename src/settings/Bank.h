#pragma once

#include <QColor>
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

// Display title in the current interface language: "Т-Инвестиции" / "T-Invest" for tbank;
// "БКС" and "Финам" in both languages.
QString title(Bank bank);
// Only tbank is integrated (its gateway is queried); the others are "coming soon".
bool isIntegrated(Bank bank);

// The badge that stands for a broker: a letter on a coloured rounded square.
QString badgeLetter(Bank bank);       // "T", "B", "F"
QColor badgeColor(Bank bank);         // sRGB 1.0/0.84/0.0, 0.04/0.48/0.33, 0.0/0.29/0.55
QColor badgeLetterColor(Bank bank);   // dark grey (0.15) on tbank's yellow, white otherwise
} // namespace Banks
