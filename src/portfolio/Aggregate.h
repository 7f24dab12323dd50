#pragma once

#include "announcements/Alerts.h"
#include "broker/BrokerRecords.h"
#include "broker/TInvestBroker.h"
#include "portfolio/Summary.h"

#include <QList>

namespace Portfolio {

// The sums of one load over the open accounts of a broker's snapshot: each account's row, the
// rows of the positions worth listing, the totals, and the day's change of every position with a
// FIGI (for the alerts). An account that does not count in the total (another currency) has its
// row, its positions' rows and their day's changes, but adds nothing to the three sums.
struct Aggregate {
    QList<Summary::AccountSummary> accounts;
    QList<Summary::PositionRow> rows;
    // Every position with a FIGI and a day's change whose value before the change is not 0:
    // dayChange / (value - dayChange) * 100, keyed by account id + "/" + FIGI.
    QList<Alerts::PositionDay> positionDays;
    double total = 0;
    double yield = 0;
    double daily = 0;
};

Aggregate aggregate(const QList<BrokerAccount> &accounts);

// T-Invest's open accounts and their portfolio replies (same order, same length), read as a load
// reads them and added up: what the benchmark measures beside the decoding.
inline Aggregate aggregate(const QList<Account> &openAccounts, const QList<PortfolioResponse> &portfolios)
{
    QList<BrokerAccount> accounts;
    accounts.reserve(portfolios.size());
    for (qsizetype i = 0; i < portfolios.size(); ++i)
        accounts.append(TInvestBroker::account(openAccounts.at(i), portfolios.at(i)));
    return aggregate(accounts);
}

} // namespace Portfolio
