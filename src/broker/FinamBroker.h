#pragma once

#include "broker/Broker.h"
#include "broker/FinamModels.h"

#include <QHash>
#include <QPointer>

class FinamClient;

// Finam behind the broker port, over its Trade API (FinamClient):
//
// A snapshot takes the session's accounts (there is no list call: they are the session's
// account_ids) and asks for every account at once; the answers are taken in account order, so the
// first failing account in that order is the snapshot's error, and the requests after it are given
// up. Then the instruments of the positions not yet known are asked for, all at once, and kept
// for the program's life (their names, types and quote currencies do not change while it runs); a
// lookup that fails leaves that position without a name, in its account's currency, and is tried
// again at the next snapshot.
//
// An account's total is its equity; an account on the Moscow exchange (portfolio_mc or
// portfolio_forts) is in roubles and counts in the total; a US-market account (portfolio_mct) and
// one of a kind the program does not know are listed in their own currency and left out of the
// rouble total. The yield is unrealized_profit, the day's change the sum of the positions'
// daily_pnl; a position's value is quantity × current_price in the instrument's quote currency.
// All of it is added up as exact decimals; only the results become doubles. Finam has no metal
// account.
//
// The dividends are the INCOME transactions with a positive change on a share or a fund (an
// income on a bond is a coupon, not a dividend); their ids are "finam:<account>:<transaction id>",
// apart from T-Invest's. A company's name is its instrument's.
class FinamBroker final : public Broker
{
    Q_OBJECT
public:
    explicit FinamBroker(const QString &secret, const BrokerOptions &options = {}, QObject *parent = nullptr);
    ~FinamBroker() override;

    bool isIntegrated() const override { return true; }
    QString token() const override;
    void setToken(const QString &token) override;

    QCoro::Task<BrokerSnapshot> snapshot(std::function<bool()> wanted) override;
    QCoro::Task<QList<AccountDividends>> dividends(QStringList accountIds, QDateTime from, QDateTime to) override;
    QCoro::Task<std::optional<QString>> companyName(DividendPayment payment) override;
    void releaseIdleConnections() override;

    FinamClient &client() { return *m_client; }

    // What the program keeps of an instrument.
    struct Asset {
        std::optional<QString> name;
        std::optional<QString> type;          // the program's word: "share", "bond", "etf", ...
        QString currency;                     // the quote currency in capitals; "" when not told
    };
    static Asset asset(const Finam::AssetReply &reply);
    // The program's word for an instrument type of Finam's ("EQUITIES" → "share", "BONDS" →
    // "bond", "FUNDS" → "etf", ...); other types in small letters.
    static QString instrumentType(const QString &finamType);
    // Whether an income paid on an instrument of this kind is a dividend (a share or a fund).
    static bool paysDividends(const Asset &asset);
    // The program's record of an account; `assets` by symbol (a symbol missing there has no name
    // and the account's currency).
    static BrokerAccount account(const QString &id, const Finam::AccountReply &reply, const QHash<QString, Asset> &assets);
    // A dividend (an INCOME with a positive change), before its instrument is judged; none otherwise.
    static std::optional<DividendPayment> income(const QString &accountId, const Finam::Transaction &transaction);

private:
    // Asks for the instruments of `symbols` (with the account each was seen in) not known yet.
    QCoro::Task<> learnAssets(QList<QPair<QString, QString>> symbols, std::function<bool()> gone);

    FinamClient *m_client; // owned (child)
    QHash<QString, Asset> m_assets; // by symbol, for the program's life
};
