#pragma once

#include "broker/Broker.h"
#include "broker/Models.h"

#include <QPointer>

#include <memory>

class CallCanceller;
class TInvestClient;

// T-Invest behind the broker port, over its REST gateway (TInvestClient):
//
// A snapshot asks for the accounts, then for the portfolio of every open account and the bank
// accounts all at once; as soon as the bank accounts show a metal account (type
// ACCOUNT_TYPE_OMS, the first one) holding metal, its price is asked for while the portfolios are
// still out: the currencies, until the gold instrument is known (then kept), and its last price.
// The portfolios are taken in account order, so the first failing account in that order is the
// snapshot's error; when one fails, the requests after it (later portfolios, the bank step) are
// given up. A failed bank step only leaves the metal out. So at most (open accounts + 1) requests
// are out at once.
//
// The dividends are the executed operations of type OPERATION_TYPE_DIVIDEND with a positive
// payment; the operations requests of all accounts go out together, and each payment's id is the
// operation's. A company's name comes from the instrument (by its UID, else its FIGI).
//
// An instrument's dividends are one GetDividends request by its UID. A currency's rouble price is
// the last price of its instrument among the currencies (the list asked once per call).
class TInvestBroker final : public Broker
{
    Q_OBJECT
public:
    explicit TInvestBroker(const QString &token, const BrokerOptions &options = {}, QObject *parent = nullptr);
    ~TInvestBroker() override;

    bool isIntegrated() const override { return true; }
    QString token() const override;
    void setToken(const QString &token) override;

    QCoro::Task<BrokerSnapshot> snapshot(std::function<bool()> wanted) override;
    QCoro::Task<QList<AccountDividends>> dividends(QStringList accountIds, QDateTime from, QDateTime to) override;
    QCoro::Task<std::optional<QString>> companyName(DividendPayment payment) override;
    // The gold instrument's FIGI, once a snapshot has found it among the currencies.
    std::optional<QString> metalInstrument() const override { return m_goldFigi; }
    bool readsDividendCalendar() const override { return true; }
    QCoro::Task<InstrumentDividends> dividendEvents(QString instrumentUid, QDate from, QDate to) override;
    QCoro::Task<QHash<QString, double>> roublesPer(QStringList currencies) override;
    void releaseIdleConnections() override;

    TInvestClient &client() { return *m_client; }

    // The program's records of the gateway's replies.
    // An account with its portfolio: the total is totalAmountPortfolio (0 when missing); the yield
    // and the day's change are the sums over every position. A position's quantity is `quantity`
    // (pieces; prices are per piece), else `quantityLots`, else 0.
    static BrokerAccount account(const Account &account, const PortfolioResponse &portfolio);
    // The metal account's grams: its balances in any currency but RUB (any letter case).
    static double metalGrams(const BankAccount &account);
    // A dividend operation with a positive payment; none for any other operation.
    static std::optional<DividendPayment> dividend(const Operation &operation);
    // An item of an instrument's dividends: none without its amount or its record date, or with
    // a date that cannot be read. Dates are the broker's (Moscow) calendar days; the gateway's
    // zero time (1970-01-01T00:00:00Z) stands for a date it does not know.
    static std::optional<DividendEvent> dividendEvent(const Dividend &item);

private:
    struct MetalStep;
    struct Cancellers;
    QCoro::Task<MetalStep> metalStep(std::shared_ptr<Cancellers> cancellers);
    // The price of a gram of gold: the gold instrument (looked for among the currencies until it
    // is found), then its last price; none when either cannot be had or the price is not above 0.
    QCoro::Task<std::optional<double>> pricePerGram(QPointer<CallCanceller> canceller);

    TInvestClient *m_client; // owned (child)
    std::optional<QString> m_goldFigi;
};
