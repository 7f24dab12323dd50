#include "broker/Broker.h"

Broker::Broker(Bank bank, QObject *parent)
    : QObject(parent)
    , m_bank(bank)
{
}

Broker::~Broker() = default;
