#pragma once

#include "broker/BrokerRecords.h"
#include "core/Bank.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Where a broker's gateway is reached; every member empty (or default) means the broker's own.
// Tests point a broker at the HTTPS test gateway with these.
struct BrokerOptions {
    QUrl baseURL;        // T-Invest's; empty: its preference (Config::brokerBaseURL)
    QUrl finamBaseURL;   // Finam's; empty: its preference (Config::finamBaseURL)
    QString anchorPath;  // empty: MinCifraTrustDelegate::defaultAnchorPath()
    int idleTimeoutMs = 30000;  // no byte received for this long aborts a request
    int totalTimeoutMs = 60000; // a request taking longer than this is aborted
};

// The port of a broker: what the rest of the program asks of one, at the level it needs it, in
// its own records (broker/BrokerRecords.h). One implementation per broker (BrokerCatalogue makes
// them); the store asks the selected one and never sees a wire format.
//
// All calls are coroutines on the main thread and never block it. Each implementation carries its
// own broker's token only. Destroying an implementation ends its calls still waiting quietly
// (they return empty), so its owner may go while a load waits.
class Broker : public QObject
{
    Q_OBJECT
public:
    explicit Broker(Bank bank, QObject *parent = nullptr);
    ~Broker() override;

    Bank bank() const { return m_bank; }

    // Whether the broker's gateway is read at all. One that is not ("coming soon") is never asked:
    // a load for it shows nothing, and a token saved for it never leaves the program.
    virtual bool isIntegrated() const = 0;

    // The token (or the secret the broker's session is made from) that every request built from
    // now on carries; "" for none.
    virtual QString token() const = 0;
    virtual void setToken(const QString &token) = 0;

    // The open accounts with their positions and the metal account, or the error that ends the
    // load. `wanted` (when given) is asked after every answer: once it says false the snapshot gives
    // up its requests still out and returns at once, and what it returns then counts for nothing.
    virtual QCoro::Task<BrokerSnapshot> snapshot(std::function<bool()> wanted) = 0;

    // The dividends paid into `accountIds` between `from` and `to`: one entry per account that
    // answered, in the order asked (an account whose answer failed is left out). Never fails.
    virtual QCoro::Task<QList<AccountDividends>> dividends(QStringList accountIds, QDateTime from, QDateTime to) = 0;

    // The name of the company that paid `payment`, when the broker can tell. Never fails.
    virtual QCoro::Task<std::optional<QString>> companyName(DividendPayment payment) = 0;

    // The instrument whose price values the metal, once a snapshot has found it (T-Invest's gold
    // FIGI); none for a broker without a metal account.
    virtual std::optional<QString> metalInstrument() const { return std::nullopt; }

    // A load has ended: what is kept between requests (the connections to the gateway and their
    // buffers) goes, unless a request is waiting; the next request makes it anew.
    virtual void releaseIdleConnections() {}

    // Whether the broker publishes the dividends its instruments are going to pay (the calendar
    // asks only a broker that does).
    virtual bool readsDividendCalendar() const { return false; }
    // The dividends of one instrument (its broker's id) whose record date lies between `from` and
    // `to`, one request; a cancelled one is listed with its type. A broker that cannot tell
    // answers `failed`. Never fails otherwise.
    virtual QCoro::Task<InstrumentDividends> dividendEvents(QString instrumentUid, QDate from, QDate to);
    // Roubles for one unit of each currency of `currencies` ("USD"), at the currency's last price;
    // a currency whose price cannot be found is left out. Never fails.
    virtual QCoro::Task<QHash<QString, double>> roublesPer(QStringList currencies);

private:
    Bank m_bank;
};
