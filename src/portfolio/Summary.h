#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The computed portfolio summary: built once by a load (or the demo generator), never changed
// afterwards, replaced whole by the next successful load. Amounts are roubles (an account's or a
// position's in the currency named beside it), percentages are in percent (3.5 means 3.5 %).
struct Summary {
    struct AccountSummary {
        QString id;
        QString name;
        double totalValue = 0;
        double absYield = 0;
        double yieldPct = 0;
        // The currency of its amounts, and whether they are in the total (an account kept in
        // another currency is listed on its own).
        QString currency = QStringLiteral("RUB");
        bool countsInTotal = true;
        bool operator==(const AccountSummary &) const = default;
    };

    struct PositionRow {
        QString id; // the FIGI, or a random UUID when the position has none
        QString ticker;
        double value = 0;
        double yieldPct = 0;
        QString currency = QStringLiteral("RUB"); // of the value
        bool operator==(const PositionRow &) const = default;
    };

    struct GoldAccount {
        QString id;
        double grams = 0;
        double valueRub = 0; // 0 when no price could be obtained
        std::optional<double> change24hRub;
        std::optional<double> change24hPct;
        std::optional<double> historyRemainingHours;
        bool operator==(const GoldAccount &) const = default;
    };

    QList<AccountSummary> accounts;
    double totalValue = 0;
    double absYield = 0;
    double yieldPct = 0;
    double todayChange = 0;
    std::optional<double> change24hAmount;
    std::optional<double> change24hPercent;
    std::optional<double> historyRemainingHours;
    QList<PositionRow> topPositions;
    std::optional<GoldAccount> goldAccount;
    QDateTime updatedAt;

    bool operator==(const Summary &) const = default;

    // yield / (total - yield) * 100, and 0 when the cost (total - yield) is exactly 0.
    static double yieldPercent(double total, double yield);
};

Q_DECLARE_METATYPE(Summary)
Q_DECLARE_METATYPE(std::optional<Summary>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)
