#pragma once

#include "core/BarStatus.h"
#include "portfolio/Summary.h"

#include <QString>

#include <optional>

class PortfolioStore;

// The bar status of a store's state: what the running program publishes on the session bus and
// what `--print` prints of a load of its own.
namespace StoreStatus {

// From a summary and an error. `missingReason` is the tooltip when there is neither a summary nor
// an error and `settled` (the load ended without one: no token, another broker). `hideAmounts`:
// every amount is masked and the total is not told.
BarStatus of(const std::optional<Summary> &summary, const std::optional<QString> &error,
             const QString &missingReason, bool settled, qint64 lastUpdated = 0, bool hideAmounts = false);
// The store's current state; `settled` as above.
BarStatus of(const PortfolioStore &store, bool settled);

} // namespace StoreStatus
