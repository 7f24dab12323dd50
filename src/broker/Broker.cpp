/*
 * Supplies the port's fallbacks: dividend events come back as failed, the record's default
 * outcome, and currency rates empty.
 */
#include "broker/Broker.h"

Broker::Broker(Bank bank, QObject *parent)
    : QObject(parent)
    , m_bank(bank)
{
}

Broker::~Broker() = default;

QCoro::Task<InstrumentDividends> Broker::dividendEvents(QString, QDate, QDate)
{
    co_return InstrumentDividends{};
}

QCoro::Task<QHash<QString, double>> Broker::roublesPer(QStringList)
{
    co_return QHash<QString, double>{};
}
