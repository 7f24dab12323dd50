/*
 * Values the metal in three steps: no metal gives nothing, no usable price gives the bare grams,
 * and otherwise the price per gram goes through its series and is scaled by the grams.
 */
#include "portfolio/GoldValuation.h"

#include "core/Logging.h"
#include "portfolio/ValueHistory.h"

namespace GoldValuation {

std::optional<Summary::GoldAccount> valued(const MetalAccount &metal, const Keys::Bytes &priceSeries)
{
    if (!(metal.grams > 0))
        return std::nullopt;

    Summary::GoldAccount gold;
    gold.id = metal.id;
    gold.grams = metal.grams;
    if (!metal.pricePerGram || !(*metal.pricePerGram > 0)) {
        qCDebug(lcPortfolio) << "no price for the metal: its grams are shown without a value";
        return gold;
    }

    const double price = *metal.pricePerGram;
    ValueHistory::recordHistory(priceSeries, price);
    const auto change = ValueHistory::change24hStats(priceSeries, price);
    gold.historyRemainingHours = ValueHistory::historyRemainingHours(priceSeries);
    gold.valueRub = price * metal.grams;
    // A price up 50 with 10 grams held gives 500 roubles; the percentage is the same for any
    // weight.
    if (change) {
        gold.change24hRub = change->amount * metal.grams;
        gold.change24hPct = change->percent;
    }
    return gold;
}

} // namespace GoldValuation
