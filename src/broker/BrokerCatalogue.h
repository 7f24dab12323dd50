#pragma once

#include "broker/Broker.h"

#include <QObject>

#include <map>

// The brokers the program knows, one implementation each (broker/Broker.h), made when first asked
// for and kept for the catalogue's life: a broker left and chosen again keeps what it found (the
// gold instrument, say). Banks::isIntegrated decides which brokers are read; the others get an
// implementation that is not integrated and asks nothing.
//
// A new broker: its implementation of the port, and one line in make().
class BrokerCatalogue : public QObject
{
    Q_OBJECT
public:
    // `options` point every integrated broker's gateway elsewhere (tests); empty: their own.
    explicit BrokerCatalogue(const BrokerOptions &options = {}, QObject *parent = nullptr);
    ~BrokerCatalogue() override;

    // The implementation for `bank`, made now if it is not yet. It carries no token until its
    // owner gives it one.
    Broker &broker(Bank bank);

protected:
    // Makes the implementation for `bank` (tests put stand-ins in through this).
    virtual std::unique_ptr<Broker> make(Bank bank);
    const BrokerOptions &options() const { return m_options; }

private:
    BrokerOptions m_options;
    std::map<Bank, Broker *> m_brokers; // owned (children)
};
