#pragma once

#include "portfolio/DividendCalendar.h"
#include "portfolio/LongHistory.h"
#include "portfolio/Summary.h"

#include <cstdint>

// Deterministic made-up portfolio for presentation pictures: every call gives the same numbers
// (only updatedAt differs).
namespace DemoData {

// A 64-bit linear congruential generator; next() returns the whole new state.
struct Seeded {
    std::uint64_t s;
    std::uint64_t next();
    // An integer in [0, bound), bound > 0: the unbiased multiply-and-keep-the-high-half method.
    std::uint64_t below(std::uint64_t bound);
    // A double uniformly from the closed range [lo, hi].
    double uniform(double lo, double hi);
};

inline constexpr std::uint64_t seed = 0x5EED2026;

Summary summary();

// The demo value series: one point an hour over the week up to `nowMs`, a gentle rise with a
// small daily ripple that ends at the demo total and is the demo's 24-hour change below its
// value a day earlier. The same shape for every `nowMs`.
QList<HistoryPoint> weekSeries(qint64 nowMs);
// The chart's source in demo mode: weekSeries up to the query's end, from its start on. Never
// reads the database.
HistoryQuery history();

// Three upcoming dividends of demo shares, dated from `today`: one with its last buy day ahead, one
// known by its record date only, one in dollars converted to roubles.
QList<DividendRow> dividends(const QDate &today);

} // namespace DemoData
