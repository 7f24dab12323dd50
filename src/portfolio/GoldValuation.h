#pragma once

#include "broker/Models.h"
#include "portfolio/Summary.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class CallCanceller;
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

    // Valuing an account takes two steps, so that a load can ask for the price while its other
    // requests are out and value the account once they have all succeeded:
    // the price per gram, asked for only when the account holds metal (none when it holds none or
    // the price cannot be had; `canceller` may give the requests up) ...
    QCoro::Task<std::optional<double>> priceFor(BankAccount account, CallCanceller *canceller = nullptr);
    // ... then the account's grams and, when the price is known, its value and 24-hour change (none
    // when it holds no metal). This records the price in the series.
    std::optional<Summary::GoldAccount> valued(const BankAccount &account, std::optional<double> price);

    // The gold instrument's FIGI once a load has found it.
    const std::optional<QString> &cachedFigi() const { return m_cachedFigi; }

private:
    static double grams(const BankAccount &account);
    QCoro::Task<std::optional<double>> pricePerGram(QPointer<CallCanceller> canceller);

    TInvestClient *m_client;
    QString m_historyKey;
    std::optional<QString> m_cachedFigi;
};
