#pragma once

#include "broker/Decimal.h"
#include "broker/Decoded.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Wire records of Finam's Trade API REST gateway (JSON names in snake_case). Every member is
// optional, as its gateway leaves out what is empty; a member of the wrong JSON type, or a decimal
// text that is not one, fails the whole reply (broker/JsonReader.h). Members not listed here are
// ignored.
namespace Finam {

// An amount of money: whole units (a JSON string), billionths and the currency's ISO code.
struct Money {
    std::optional<QString> currencyCode;
    std::optional<QString> units;
    std::optional<qint32> nanos;
    // units + nanos / 10^9; none when units is not a whole number or the value does not fit.
    std::optional<Decimal> amount() const;
};

// POST /v1/sessions
struct SessionReply {
    QString token; // the session's key (a JWT)
};

// POST /v1/sessions/details
struct SessionDetails {
    std::optional<QString> createdAt; // RFC 3339
    std::optional<QString> expiresAt;
    std::optional<QList<QString>> accountIds;
    std::optional<bool> readonly;
};

struct Position {
    std::optional<QString> symbol; // ticker@mic
    std::optional<Decimal> quantity;
    std::optional<Decimal> averagePrice;
    std::optional<Decimal> currentPrice;
    std::optional<Decimal> dailyPnl;
    std::optional<Decimal> unrealizedPnl;
};

// GET /v1/accounts/{account_id}
struct AccountReply {
    enum class Kind { Unknown, MC, MCT, FORTS }; // which of portfolio_mc / _mct / _forts is there
    std::optional<QString> accountId;
    std::optional<QString> type;
    std::optional<QString> status;
    std::optional<Decimal> equity;
    std::optional<Decimal> unrealizedProfit;
    std::optional<QList<Position>> positions;
    std::optional<QList<Money>> cash;
    Kind kind = Kind::Unknown;
};

// GET /v1/assets/{symbol}
struct AssetReply {
    std::optional<QString> ticker;
    std::optional<QString> name;
    std::optional<QString> type;
    std::optional<QString> quoteCurrency;
    bool bond = false; // bond_details is there
};

struct Transaction {
    std::optional<QString> id;
    std::optional<QString> timestamp;
    std::optional<QString> symbol;
    std::optional<Money> change;
    // TransactionCategory by name ("INCOME"); a gateway that writes enums as numbers is read too.
    std::optional<QString> category;
    std::optional<QString> name;
};

// GET /v1/accounts/{account_id}/transactions
struct TransactionsReply {
    std::optional<QList<Transaction>> transactions;
};

// The category names by their numbers in the contract.
QString categoryName(qint64 number);

template<typename T>
Decoded<T> decode(const QByteArray &json);
// The reference reading (through a whole QJsonDocument); decode() gives the same for any bytes.
template<typename T>
Decoded<T> decodeThroughDocument(const QByteArray &json);

} // namespace Finam
