/*
 * Builds a fixed made-up portfolio, its week of hourly values and its dividends. summary() draws
 * its numbers from one generator that starts at the same seed on each call, so the order of the
 * draws is part of the result: adding, removing or moving one changes the numbers drawn after it.
 * weekSeries() calls summary() afresh and scales its curve to that total, which keeps the chart
 * and the panel in agreement; history() only cuts that series. dividends() draws nothing and
 * depends on the date alone.
 */
#include "app/DemoData.h"

#include "core/Clock.h"

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace DemoData {

std::uint64_t Seeded::next()
{
    s = s * 6364136223846793005ULL + 1442695040888963407ULL; // wraps modulo 2^64
    return s;
}

std::uint64_t Seeded::below(std::uint64_t bound)
{
    // The high half of the 128-bit product is the result; the low half decides whether the draw is
    // kept.
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(m);
    if (low < bound) {
        // Draws whose low half is below t are repeated, as they would make some results more
        // frequent than others. With a bound of 10, t is 6 and low halves 0 to 5 are redrawn. t is
        // less than bound, so a low half of bound or more needs no division.
        const std::uint64_t t = (0 - bound) % bound; // (2^64 - bound) mod bound
        while (low < t) {
            m = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

double Seeded::uniform(double lo, double hi)
{
    constexpr std::uint64_t twoTo53 = std::uint64_t(1) << 53;
    // There are 2^53 + 1 possible steps, both ends included; the top one returns hi itself, so
    // rounding cannot miss it.
    const std::uint64_t r = below(twoTo53 + 1);
    if (r == twoTo53)
        return hi;
    return (hi - lo) * (static_cast<double>(r) * 0x1p-53) + lo;
}

Summary summary()
{
    Seeded rng{seed};
    const auto R = [](double x) { return std::round(x); }; // halves away from zero
    const auto d1 = [&](double lo, double hi) { return R(rng.uniform(lo, hi) * 10) / 10; };

    const double total1 = R(rng.uniform(1'100'000, 1'900'000));
    const double yield1 = d1(6, 18);
    // The yield is a percentage of the money put in, while the total already contains the gain,
    // hence the division by yield + 100: a total of 1,100,000 at 10 % gives 100,000 gained on
    // 1,000,000.
    const double abs1 = yield1 * total1 / (yield1 + 100);
    const double total2 = R(rng.uniform(300'000, 700'000));
    const double yield2 = d1(0.5, 4);
    const double abs2 = yield2 * total2 / (yield2 + 100);
    const double grams = d1(0.3, 1.5);
    const double price = rng.uniform(8'000, 9'600);
    const double goldPct = d1(-2, 3);
    const double today = R(rng.uniform(-25'000, 25'000));
    const double pct24 = d1(-1.5, 1.8);

    struct DemoPosition {
        QString ticker;
        bool positive;
    };
    const DemoPosition table[] = {{u"SBER"_s, true}, {u"LKOH"_s, true}, {u"GAZP"_s, false}, {u"YNDX"_s, true}};
    QList<Summary::PositionRow> rows;
    for (int k = 0; k < 4; ++k) {
        const double value = R(rng.uniform(80'000, 420'000) / 100) * 100;
        const double p = d1(3, 28);
        // The table fixes the sign, the draw only the size.
        rows.append({u"demo-pos-"_s + QString::number(k), table[k].ticker, value, table[k].positive ? p : -p});
    }

    const double absYield = abs1 + abs2;
    const double base = total1 + total2;
    const double goldValue = grams * price;

    Summary s;
    s.accounts = {{u"demo-Брокерский счёт"_s, u"Брокерский счёт"_s, total1, abs1, yield1},
                  {u"demo-Инвесткопилка"_s, u"Инвесткопилка"_s, total2, abs2, yield2}};
    s.totalValue = base + goldValue; // the demo total always includes gold
    s.absYield = absYield;
    // The inverse of the formula for abs1, over both accounts and without gold; the test keeps the
    // divisor above zero.
    s.yieldPct = absYield < base ? absYield / (base - absYield) * 100 : 0;
    s.todayChange = today;
    // A share of the present total, not of the one a day earlier: 1.5 % of 2,000,000 is 30,000,
    // from which weekSeries() gets 1,970,000 a day ago.
    s.change24hAmount = pct24 * s.totalValue / 100;
    s.change24hPercent = pct24;
    s.topPositions = rows;
    s.goldAccount = Summary::GoldAccount{u"demo-gold"_s, grams, goldValue, goldPct * goldValue / 100, goldPct, std::nullopt};
    s.updatedAt = Clock::now();
    return s;
}

QList<HistoryPoint> weekSeries(qint64 nowMs)
{
    const Summary demo = summary();
    const double total = demo.totalValue;
    const double dayAgo = total - demo.change24hAmount.value_or(0);
    // (hours ago, value as a share of the total), joined by cosine easing; the points a whole
    // number of half-days ago lie exactly on these, between them a ripple of ±0.12 %.
    const std::array<std::pair<int, double>, 7> anchors{{{168, 0.972}, {132, 0.984}, {96, 0.979}, {60, 0.998},
                                                         {24, dayAgo / total}, {12, 1.006}, {0, 1.0}}};
    constexpr qint64 hourMs = 3600LL * 1000;
    QList<HistoryPoint> series;
    for (int hoursAgo = 168; hoursAgo >= 0; --hoursAgo) {
        // Finds the segment that holds this hour. An hour on an inner anchor ends the earlier
        // segment, and the first test keeps i + 1 inside the array.
        std::size_t i = 0;
        while (i + 2 < anchors.size() && hoursAgo < anchors[i + 1].first)
            ++i;
        const auto [fromHours, fromShare] = anchors[i];
        const auto [toHours, toShare] = anchors[i + 1];
        const double x = double(fromHours - hoursAgo) / double(fromHours - toHours);
        const double eased = (1 - std::cos(x * M_PI)) / 2;
        const double ripple = 0.0012 * std::sin(hoursAgo * M_PI / 12);
        // At 150 hours ago x is 18 / 36 = 0.5, eased is 0.5 and the sine is 1, so the share is
        // 0.972 + 0.012 * 0.5 + 0.0012 = 0.9792.
        const double share = fromShare + (toShare - fromShare) * eased + ripple;
        series.append({nowMs - hoursAgo * hourMs, std::round(total * share * 100) / 100});
    }
    // The loop rounds to two decimals; the last point takes the exact total instead.
    series.last().total = total;
    return series;
}

HistoryQuery history()
{
    // The third argument is ignored. Without a start the whole week is returned; a start later
    // than the end leaves an empty list.
    return [](std::optional<qint64> fromMs, qint64 toMs, int) {
        QList<HistoryPoint> series = weekSeries(toMs);
        if (fromMs)
            series.removeIf([from = *fromMs](const HistoryPoint &point) { return point.t < from; });
        return series;
    };
}

QList<DividendRow> dividends(const QDate &today)
{
    // `days` runs to the payment, or to the record date when no payment date is known; a known
    // payment puts the record date 12 days earlier. A negative lastBuyDays leaves the last buy
    // date unset.
    const auto row = [&today](const QString &ticker, int days, bool paymentKnown, int lastBuyDays, double perShare,
                              const QString &currency, double pieces, double roublesPerUnit) {
        DividendRow r;
        r.uid = u"demo-"_s + ticker.toLower();
        r.ticker = ticker;
        r.pieces = pieces;
        r.event.recordDate = today.addDays(paymentKnown ? days - 12 : days);
        if (paymentKnown)
            r.event.paymentDate = today.addDays(days);
        if (lastBuyDays >= 0)
            r.event.lastBuyDate = today.addDays(lastBuyDays);
        r.event.perShare = perShare;
        r.event.currency = currency;
        r.event.type = u"Regular Cash"_s;
        r.date = today.addDays(days);
        r.recordDateOnly = !paymentKnown;
        r.amount = perShare * pieces;
        // For the dollar row, 150 pieces at 1.2 give 180, and 180 * 91.5 is 16,470 roubles.
        r.roubles = r.amount * roublesPerUnit;
        r.converted = currency != u"RUB"_s;
        r.buyByAhead = lastBuyDays >= 0;
        return r;
    };
    return {
        row(u"SBER"_s, 23, true, 10, 33.3, u"RUB"_s, 800, 1),
        row(u"LKOH"_s, 41, false, -1, 498, u"RUB"_s, 40, 1),
        row(u"YNDX"_s, 67, true, -1, 1.2, u"USD"_s, 150, 91.5),
    };
}

} // namespace DemoData
