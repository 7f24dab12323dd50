#pragma once

#include "broker/BrokerRecords.h"
#include "portfolio/Summary.h"
#include "settings/Keys.h"

#include <optional>

// The metal account as the summary shows it: the grams a broker's snapshot found, valued at the
// price per gram it found, with the price kept in its own 48-hour series.
namespace GoldValuation {

// None when the account holds no metal (grams not above 0). Without a price above 0: its grams
// alone, value 0, and the series untouched. Otherwise the price is recorded in `priceSeries`
// first (so both readings see it, and the series already pruned), then the value, the 24-hour
// change (of the price, times the grams) and the hours until the series covers a day.
std::optional<Summary::GoldAccount> valued(const MetalAccount &metal, const Keys::Bytes &priceSeries);

} // namespace GoldValuation
