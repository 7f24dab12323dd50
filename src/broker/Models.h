#pragma once

#include "broker/Decoded.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Wire records of the T-Invest gateway's replies. Decoding is strict (broker/JsonReader.h): a
// missing or null required member, or any member of the wrong JSON type (optional ones included),
// fails the whole reply; one bad list element fails the list. Members not listed here are ignored.

// An amount with its currency. `units` is the integer part sent as a JSON string, `nano` billionths.
struct MoneyValue {
    std::optional<QString> currency;
    QString units;
    qint32 nano = 0;
    double doubleValue() const;
};

// A number without currency.
struct Quotation {
    QString units;
    qint32 nano = 0;
    double doubleValue() const;
};

// units parsed like C strtod in the C locale, whole text consumed, else 0; plus nano / 1e9.
double unitsNanoValue(const QString &units, qint32 nano);

struct Account {
    QString id;
    QString type;
    QString name;
    QString status;
};

struct BankAccount {
    QString id;
    QString name;
    std::optional<QString> type;
    std::optional<QList<MoneyValue>> money;
};

struct Position {
    std::optional<QString> figi;
    std::optional<QString> instrumentUid;
    std::optional<QString> instrumentType;
    std::optional<QString> ticker;
    std::optional<Quotation> quantity;
    std::optional<Quotation> quantityLots;
    std::optional<MoneyValue> currentPrice;
    std::optional<MoneyValue> averagePositionPrice;
    std::optional<Quotation> expectedYield;
    std::optional<MoneyValue> dailyYield;
};

struct PortfolioResponse {
    std::optional<MoneyValue> totalAmountShares;
    std::optional<MoneyValue> totalAmountBonds;
    std::optional<MoneyValue> totalAmountEtf;
    std::optional<MoneyValue> totalAmountCurrencies;
    std::optional<MoneyValue> totalAmountFutures;
    std::optional<MoneyValue> totalAmountPortfolio;
    std::optional<Quotation> expectedYield;
    std::optional<QList<Position>> positions;
};

struct LastPrice {
    std::optional<QString> figi;
    std::optional<Quotation> price;
};

struct Currency {
    std::optional<QString> figi;
    std::optional<QString> ticker;
    std::optional<QString> name;
    std::optional<QString> currency;
    std::optional<QString> isoCurrencyName;
    std::optional<qint64> lot;
};

struct Operation {
    QString id;
    QString operationType;
    QString date; // kept as text, never parsed
    std::optional<QString> type;
    std::optional<QString> figi;
    std::optional<QString> instrumentUid;
    std::optional<QString> instrumentType;
    std::optional<MoneyValue> payment;
};

struct Instrument {
    std::optional<QString> name;
    std::optional<QString> ticker;
    std::optional<QString> figi;
    std::optional<QString> uid;
};

// One item of an instrument's dividends. Every member is optional here: an item without its
// amount or with a date that cannot be read is left out by whoever reads the list, not the reply.
struct Dividend {
    std::optional<MoneyValue> dividendNet;
    std::optional<QString> paymentDate;
    std::optional<QString> declaredDate;
    std::optional<QString> lastBuyDate;
    std::optional<QString> dividendType;
    std::optional<QString> recordDate;
    std::optional<QString> regularity;
    std::optional<Quotation> closePrice;
    std::optional<Quotation> yieldValue;
    std::optional<QString> createdAt;
};

// Reply envelopes, each one required member.
struct AccountsResponse { QList<Account> accounts; };
struct BankAccountsResponse { QList<BankAccount> bankAccounts; };
struct OperationsResponse { QList<Operation> operations; };
struct CurrenciesResponse { QList<Currency> instruments; };
struct LastPricesResponse { QList<LastPrice> lastPrices; };
struct InstrumentResponse { Instrument instrument; };
// The list may be absent (no dividends). Unlike the other lists, an element that does not decode
// is left out (and counted) instead of failing the reply.
struct DividendsResponse {
    std::optional<QList<Dividend>> dividends;
    qsizetype dropped = 0;
};

namespace Wire {
template<typename T>
Decoded<T> decode(const QByteArray &json);
// The reference reading of a reply: through a whole QJsonDocument. decode() gives exactly what
// this gives for any bytes (the fuzzer compares the two); it reads most replies another way, much
// faster, and hands over to this one whatever that way does not read as Qt would.
template<typename T>
Decoded<T> decodeThroughDocument(const QByteArray &json);
} // namespace Wire
