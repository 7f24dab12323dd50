#pragma once

#include "broker/Models.h"
#include "portfolio/Summary.h"

#include <QList>

namespace Portfolio {

// The sums of one load over the open accounts and their portfolios (same order, same length):
// each account's total and yield, the rows of the positions worth listing, and the totals.
struct Aggregate {
    QList<Summary::AccountSummary> accounts;
    QList<Summary::PositionRow> rows;
    double total = 0;
    double yield = 0;
    double daily = 0;
};

Aggregate aggregate(const QList<Account> &openAccounts, const QList<PortfolioResponse> &portfolios);

} // namespace Portfolio
