/*
 * Makes one broker per bank on first request and hands out the same object afterwards. broker()
 * looks the bank up, calls make() on a miss and stores the result; make() picks a connected
 * implementation or a placeholder that keeps its token and answers with empty records.
 */
#include "broker/BrokerCatalogue.h"

#include "broker/FinamBroker.h"
#include "broker/TInvestBroker.h"

namespace {

// A broker that is listed but not connected yet ("coming soon"): it keeps the token saved for it
// and never sends it anywhere.
class ComingSoonBroker final : public Broker
{
public:
    using Broker::Broker;

    bool isIntegrated() const override { return false; }
    QString token() const override { return m_token; }
    void setToken(const QString &token) override { m_token = token; }

    QCoro::Task<BrokerSnapshot> snapshot(std::function<bool()>) override { co_return BrokerSnapshot{}; }
    QCoro::Task<QList<AccountDividends>> dividends(QStringList, QDateTime, QDateTime) override
    {
        co_return QList<AccountDividends>{};
    }
    QCoro::Task<std::optional<QString>> companyName(DividendPayment) override { co_return std::nullopt; }

private:
    QString m_token;
};

} // namespace

BrokerCatalogue::BrokerCatalogue(const BrokerOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

BrokerCatalogue::~BrokerCatalogue() = default;

Broker &BrokerCatalogue::broker(Bank bank)
{
    const auto found = m_brokers.find(bank);
    if (found != m_brokers.end())
        return *found->second;
    std::unique_ptr<Broker> made = make(bank);
    // The unique_ptr must let go before the catalogue becomes the parent and sole owner; otherwise
    // both would delete the broker.
    Broker *broker = made.release();
    broker->setParent(this);
    m_brokers.emplace(bank, broker);
    return *broker;
}

std::unique_ptr<Broker> BrokerCatalogue::make(Bank bank)
{
    if (Banks::isIntegrated(bank)) {
        switch (bank) {
        case Bank::tbank:
            return std::make_unique<TInvestBroker>(QString(), m_options);
        case Bank::finam:
            return std::make_unique<FinamBroker>(QString(), m_options);
        case Bank::bcs:
            break;
        }
    }
    // Reached for a bank that is not integrated, and also for bcs if it counts as integrated,
    // since its case only breaks.
    return std::make_unique<ComingSoonBroker>(bank);
}
