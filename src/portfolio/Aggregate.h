#pragma once

#include "announcements/Alerts.h"
#include "broker/Models.h"
#include "portfolio/Summary.h"

#include <QList>

namespace Portfolio {

// The sums of one load over the open accounts and their portfolios (same order, same length):
// each account's total and yield, the rows of the positions worth listing, the totals, and the
// day's change of every position with a FIGI (for the alerts).
struct Aggregate {
    QList<Summary::AccountSummary> accounts;
    QList<Summary::PositionRow> rows;
    // Every position with a FIGI and a day's change whose value before the change is not 0:
    // dailyYield / (value - dailyYield) * 100, keyed by account id + "/" + FIGI.
    QList<Alerts::PositionDay> positionDays;
    double total = 0;
    double yield = 0;
    double daily = 0;
};

Aggregate aggregate(const QList<Account> &openAccounts, const QList<PortfolioResponse> &portfolios);

} // namespace Portfolio
