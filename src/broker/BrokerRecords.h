#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// What a broker tells the program, in the program's own terms: the records a broker's
// implementation (broker/Broker.h) makes of its gateway's replies. Nothing above the broker sees a
// reply. Amounts are in the currency named beside them (an ISO code in capitals, "RUB"),
// quantities in pieces, percentages in percent.

// One position of an account.
struct BrokerPosition {
    // The exchange's instrument code (may be present and empty: T-Invest's FIGI, Finam's
    // "ticker@mic" symbol) and the broker's own instrument id.
    std::optional<QString> figi;
    std::optional<QString> instrumentUid;
    std::optional<QString> ticker;
    std::optional<QString> name; // when the broker sends it with the position
    // "share", "bond", "etf", "currency", "futures", ... as the broker names them.
    std::optional<QString> instrumentType;
    double quantity = 0;     // pieces, not lots
    double value = 0;        // quantity × the current price
    QString currency;        // of value and averagePrice; "" when the broker does not say
    double averagePrice = 0; // a piece's average purchase price; 0 when not known
    double yield = 0;        // since purchase
    std::optional<double> dayChange; // of the position's value today; none when not sent
};

// One open brokerage account with its positions.
struct BrokerAccount {
    QString id;
    QString name;
    double total = 0;     // the account's value
    double yield = 0;     // since purchase
    double dayChange = 0; // today's
    QString currency = QStringLiteral("RUB"); // of the three amounts
    // Whether its amounts add up with the others into the total (in roubles). An account kept in
    // another currency is listed on its own.
    bool countsInTotal = true;
    QList<BrokerPosition> positions;
};

// A metal account: its balance as grams of gold, and the price of a gram in roubles.
struct MetalAccount {
    QString id;
    double grams = 0;
    std::optional<double> pricePerGram; // none when it could not be found (or the balance is empty)
};

// Everything one load shows: the open accounts, in the broker's order, and the metal account.
struct BrokerSnapshot {
    QList<BrokerAccount> accounts;
    // Whether the broker has told whether there is a metal account: false when that part failed
    // (the load still succeeds, without the metal this time). A broker that has no metal accounts
    // answers it always.
    bool metalAnswered = false;
    std::optional<MetalAccount> metal;
    // The load's error, the text the user sees; nothing else of the snapshot counts then.
    std::optional<QString> error;
};

// A dividend paid into an account.
struct DividendPayment {
    // The same payment has the same id in every answer (the dividend watcher keeps the ids it has
    // announced).
    QString id;
    double amount = 0; // greater than 0
    QString currency;
    // What names the company (Broker::companyName); either may be missing.
    std::optional<QString> figi;
    std::optional<QString> instrumentUid;
};

// The dividends of one account that answered, in the broker's order.
struct AccountDividends {
    QString accountId;
    QList<DividendPayment> payments;
};

// One dividend a broker has announced for an instrument (a share or a fund), per security.
// An instrument's dividends are told apart by their record date (the broker gives them no id).
struct DividendEvent {
    QDate recordDate; // the holders on this day are paid
    std::optional<QDate> paymentDate;
    std::optional<QDate> lastBuyDate; // the last day a purchase still counts
    std::optional<QDate> declaredDate;
    double perShare = 0; // after the issuer's withholding, per one security, in `currency`
    QString currency;    // "RUB", "USD", ...
    QString type;        // as the broker names it: "Regular Cash", "Cancelled", ...
    QString regularity;

    // A dividend the issuer has cancelled: it is paid by no one.
    bool cancelled() const { return type.compare(QLatin1StringView("Cancelled"), Qt::CaseInsensitive) == 0; }
    bool operator==(const DividendEvent &) const = default;
};

// A broker's answer about one instrument's dividends.
struct InstrumentDividends {
    enum class Outcome {
        answered,    // `events` is what the broker knows (possibly nothing)
        rateLimited, // the broker refused: too many requests; ask again after `retryAfterSeconds`
        failed,      // no answer that could be read (a server error, the network, a bad reply)
    };
    Outcome outcome = Outcome::failed;
    QList<DividendEvent> events;
    // rateLimited: the seconds until the broker's limit resets, when it said.
    std::optional<int> retryAfterSeconds;
};
