#include "portfolio/PortfolioLoad.h"

#include "broker/Broker.h"
#include "broker/Decoded.h"
#include "core/Clock.h"
#include "core/Logging.h"
#include "portfolio/Aggregate.h"
#include "portfolio/GoldValuation.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"

PortfolioLoad::PortfolioLoad(Broker &broker, std::function<bool()> wanted)
    : m_broker(&broker)
    , m_wanted(std::move(wanted))
{
}

QCoro::Task<PortfolioLoad::Outcome> PortfolioLoad::run()
{
    const QPointer<Broker> broker = m_broker;
    // (Named: a temporary made inside a co_await expression is not safe with GCC 12.)
    const std::function<bool()> wanted = m_wanted;
    if (!broker || (wanted && !wanted()))
        co_return Outcome{};

    const BrokerSnapshot snapshot = co_await broker->snapshot(wanted);
    // The replies are read: the parser's buffers, grown to the largest of them (some fifteen bytes
    // for each byte of a reply), go back rather than stay for the next load a minute later.
    releaseDecodingBuffers();
    if (!broker || (wanted && !wanted())) {
        qCDebug(lcPortfolio) << "the token or the broker changed during the load: its result is dropped";
        co_return Outcome{};
    }

    Outcome outcome;
    if (snapshot.error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = *snapshot.error;
        co_return outcome;
    }

    const Portfolio::Aggregate sums = Portfolio::aggregate(snapshot.accounts);

    // A metal account the broker could not tell about this time is only left out.
    std::optional<Summary::GoldAccount> gold;
    if (!snapshot.metalAnswered)
        qCDebug(lcPortfolio) << "no bank accounts this time: the metal account is left out";
    else if (snapshot.metal)
        gold = GoldValuation::valued(*snapshot.metal, Keys::goldPriceHistory);

    double total = sums.total;
    const bool goldCounts = Config::includeGoldInTotal();
    if (goldCounts && gold && gold->valueRub > 0)
        total += gold->valueRub;

    const auto change = ValueHistory::change24hStats(Keys::portfolioHistory, total);
    const auto remaining = ValueHistory::historyRemainingHours(Keys::portfolioHistory);

    Summary &summary = outcome.summary;
    summary.accounts = sums.accounts;
    summary.totalValue = total;
    summary.absYield = sums.yield;
    summary.yieldPct = Summary::yieldPercent(total, sums.yield);
    summary.todayChange = sums.daily;
    if (change) {
        summary.change24hAmount = change->amount;
        summary.change24hPercent = change->percent;
    }
    summary.historyRemainingHours = remaining;
    summary.topPositions = sums.rows.mid(0, 8);
    summary.goldAccount = gold;
    summary.updatedAt = Clock::now();

    outcome.kind = Outcome::Kind::Loaded;
    for (const BrokerAccount &account : snapshot.accounts)
        outcome.accountIds.append(account.id);
    outcome.accounts = snapshot.accounts;
    outcome.complete = !goldCounts || (snapshot.metalAnswered && (!gold || gold->valueRub > 0));
    outcome.metalAnswered = snapshot.metalAnswered;
    outcome.metalLacksPrice = goldCounts && gold && !(gold->valueRub > 0);

    Alerts::Reading &reading = outcome.reading;
    reading.total = total;
    // The day's change over the value before it, the metal on neither side (its change is not in
    // the day's change), as a position's is.
    const double before = sums.total - sums.daily;
    if (before != 0)
        reading.dayPercent = sums.daily / before * 100;
    reading.positions = sums.positionDays;
    reading.day = Alerts::brokerDate(summary.updatedAt);
    co_return outcome;
}
