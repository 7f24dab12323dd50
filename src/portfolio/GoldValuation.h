#pragma once

#include "broker/Models.h"
#include "portfolio/Summary.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class TInvestClient;

// The metal account: its non-rouble balances are grams of gold, valued at the gold instrument's
// last price (the instrument found once among the currencies and then kept), with the price
// recorded in its own 48-hour series under `historyKey`.
class GoldValuation : public QObject
{
    Q_OBJECT
public:
    // `client` is the owner's and must outlive this.
    GoldValuation(TInvestClient *client, QString historyKey, QObject *parent = nullptr);

    // The account's grams and, when the price is known, its value and 24-hour change; none when
    // it holds no metal.
    QCoro::Task<std::optional<Summary::GoldAccount>> value(BankAccount account);

    // The gold instrument's FIGI once a load has found it.
    const std::optional<QString> &cachedFigi() const { return m_cachedFigi; }

private:
    QCoro::Task<std::optional<double>> pricePerGram();

    TInvestClient *m_client;
    QString m_historyKey;
    std::optional<QString> m_cachedFigi;
};
