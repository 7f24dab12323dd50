#pragma once

// A broker behind the port that answers what the test sets, and a catalogue that hands it out:
// the store and the load are driven through the port without any gateway.

#include "broker/Broker.h"
#include "broker/BrokerCatalogue.h"

#include <QHash>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <map>
#include <utility>

class StandInBroker final : public Broker
{
    Q_OBJECT
public:
    explicit StandInBroker(Bank bank = Bank::tbank, bool integrated = true, QObject *parent = nullptr)
        : Broker(bank, parent)
        , m_integrated(integrated)
    {
    }

    bool isIntegrated() const override { return m_integrated; }
    QString token() const override { return m_token; }
    void setToken(const QString &token) override { m_token = token; }

    // The next snapshot; with `held` it is answered only at release(). `wanted` is asked when it
    // is answered, as an implementation does after each of its answers.
    QCoro::Task<BrokerSnapshot> snapshot(std::function<bool()> wanted) override
    {
        ++snapshots;
        tokensAsked << m_token;
        const QPointer<StandInBroker> self(this);
        if (held)
            co_await qCoro(this, &StandInBroker::released);
        if (!self)
            co_return BrokerSnapshot{};
        if (wanted && !wanted()) {
            ++givenUp;
            co_return BrokerSnapshot{};
        }
        BrokerSnapshot answer = next; // (a copy: QCoro's co_return may move from what it is given)
        co_return answer;
    }

    struct DividendCall {
        QStringList accountIds;
        QDateTime from;
        QDateTime to;
    };
    // The payments of `payments` for the accounts asked that have an entry (the others do not
    // answer).
    QCoro::Task<QList<AccountDividends>> dividends(QStringList accountIds, QDateTime from, QDateTime to) override
    {
        dividendCalls.append({accountIds, from, to});
        QList<AccountDividends> answers;
        for (const QString &id : std::as_const(accountIds)) {
            if (payments.contains(id))
                answers.append({id, payments.value(id)});
        }
        co_return answers;
    }

    QCoro::Task<std::optional<QString>> companyName(DividendPayment payment) override
    {
        companiesAsked << payment.id;
        if (!companies.contains(payment.id))
            co_return std::nullopt;
        const QString name = companies.value(payment.id);
        co_return name;
    }

    void release()
    {
        held = false;
        emit released();
    }

    BrokerSnapshot next;
    bool held = false;
    int snapshots = 0;
    int givenUp = 0;
    QStringList tokensAsked; // the token it carried at each snapshot
    QHash<QString, QList<DividendPayment>> payments;
    QHash<QString, QString> companies;
    QList<DividendCall> dividendCalls;
    QStringList companiesAsked;

signals:
    void released();

private:
    bool m_integrated;
    QString m_token;
};

// Hands out the stand-ins put in for brokers; the others as the program has them.
class StandInCatalogue final : public BrokerCatalogue
{
public:
    // `brokers` go to the store with the catalogue; the pointers stay the test's to look at.
    explicit StandInCatalogue(std::map<Bank, StandInBroker *> brokers)
        : m_brokers(std::move(brokers))
    {
    }
    ~StandInCatalogue() override
    {
        for (const auto &[bank, broker] : m_brokers)
            delete broker; // never asked for
    }

protected:
    std::unique_ptr<Broker> make(Bank bank) override
    {
        const auto found = m_brokers.find(bank);
        if (found == m_brokers.end() || !found->second)
            return BrokerCatalogue::make(bank);
        return std::unique_ptr<Broker>(std::exchange(found->second, nullptr));
    }

private:
    std::map<Bank, StandInBroker *> m_brokers;
};
