// One load: accounts, then the portfolio of every open account together with the bank accounts and
// the metal account's price, then the summary, the histories and (in the running program) the
// alerts and the dividend check.
#include "portfolio/Aggregate.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/LongHistory.h"
#include "portfolio/ValueHistory.h"

#include "core/Clock.h"
#include "core/Logging.h"
#include "settings/Config.h"

#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Gives up the requests of a load that can no longer change its outcome: one canceller for each
// portfolio, in account order, and one for the bank step. Shared by the load and its requests.
struct LoadCancellers {
    explicit LoadCancellers(qsizetype accounts)
    {
        for (qsizetype i = 0; i < accounts; ++i)
            portfolios.push_back(std::make_unique<CallCanceller>());
    }

    // The portfolio at `index` failed: the load's error is its or an earlier account's, so the
    // later portfolios and the bank step are no longer wanted. -1: nothing of the load is.
    void portfolioFailed(qsizetype index)
    {
        for (size_t i = size_t(index + 1); i < portfolios.size(); ++i)
            portfolios[i]->cancel();
        bank.cancel();
    }

    std::vector<std::unique_ptr<CallCanceller>> portfolios;
    CallCanceller bank;
};

// One account's portfolio; when it fails, the requests after it are given up at once.
QCoro::Task<Result<PortfolioResponse>> portfolioOf(TInvestClient *client, QString accountId,
                                                  std::shared_ptr<LoadCancellers> cancellers, qsizetype index)
{
    auto portfolio = co_await client->getPortfolio(accountId, cancellers->portfolios[size_t(index)].get());
    if (!portfolio)
        cancellers->portfolioFailed(index);
    co_return portfolio;
}

struct BankStep {
    bool answered = false;             // the bank accounts came
    std::optional<BankAccount> metal;  // the metal account among them
    std::optional<double> price;       // its price per gram, when it holds metal and the price came
};

// The bank accounts and, when there is a metal account, the metal's price.
QCoro::Task<BankStep> bankStep(TInvestClient *client, QPointer<GoldValuation> gold,
                               std::shared_ptr<LoadCancellers> cancellers)
{
    BankStep step;
    auto bankAccounts = co_await client->getBankAccounts(&cancellers->bank);
    if (!bankAccounts || !gold)
        co_return step;
    step.answered = true;
    for (const BankAccount &account : bankAccounts.value()) {
        if (account.type.value_or(QString()) == "ACCOUNT_TYPE_OMS"_L1) {
            step.metal = account;
            step.price = co_await gold->priceFor(account, &cancellers->bank);
            break;
        }
    }
    co_return step;
}

} // namespace

QCoro::Task<bool> PortfolioStore::runLoad()
{
    QPointer<PortfolioStore> self(this);

    // The token may still be on its way from the secret store.
    while (m_tokenPending) {
        co_await qCoro(this, &PortfolioStore::tokenPendingChanged);
        if (!self)
            co_return true;
    }

    if (m_bank != Bank::tbank || m_currentToken.isEmpty()) {
        qCDebug(lcPortfolio) << "no load:" << (m_bank != Bank::tbank ? "the broker is not connected" : "no token");
        setSummary(std::nullopt);
        setError(std::nullopt);
        co_return true;
    }

    // A token saved or a broker chosen from here on makes what this load fetches another
    // token's: it is then dropped at the next step, and nothing of it is published or recorded.
    const quint64 generation = m_generation;
    const auto stale = [this, generation] {
        if (generation == m_generation)
            return false;
        qCDebug(lcPortfolio) << "the token or the broker changed during the load: its result is dropped";
        return true;
    };

    auto accounts = co_await m_client->getAccounts();
    if (!self)
        co_return true;
    if (stale())
        co_return false;
    if (!accounts) {
        qCWarning(lcPortfolio) << "load failed at the accounts";
        setError(accounts.error().description());
        co_return true;
    }

    QList<Account> openAccounts;
    for (const Account &account : accounts.value()) {
        if (account.status == "ACCOUNT_STATUS_OPEN"_L1)
            openAccounts.append(account);
    }

    // The portfolios and the bank accounts go out together (with the metal's price as soon as the
    // bank accounts show metal); the answers are taken in account order, as one request after the
    // other would take them, so the first failing account in that order is the load's error.
    const auto cancellers = std::make_shared<LoadCancellers>(openAccounts.size());
    std::vector<QCoro::Task<Result<PortfolioResponse>>> portfolioRequests;
    portfolioRequests.reserve(openAccounts.size());
    for (qsizetype i = 0; i < openAccounts.size(); ++i)
        portfolioRequests.push_back(portfolioOf(m_client, openAccounts.at(i).id, cancellers, i));
    QCoro::Task<BankStep> bankRequests = bankStep(m_client, m_gold, cancellers);

    QList<PortfolioResponse> portfolios;
    portfolios.reserve(openAccounts.size());
    for (qsizetype i = 0; i < openAccounts.size(); ++i) {
        auto portfolio = co_await portfolioRequests[size_t(i)];
        if (!self)
            co_return true;
        if (stale()) {
            cancellers->portfolioFailed(-1); // nothing more of it is wanted
            co_return false;
        }
        if (!portfolio) {
            qCWarning(lcPortfolio) << "load failed at the portfolio of account" << openAccounts.at(i).id;
            setError(portfolio.error().description());
            co_return true;
        }
        portfolios.append(std::move(portfolio.value()));
    }

    const Portfolio::Aggregate sums = Portfolio::aggregate(openAccounts, portfolios);

    // A failure here only means no metal account this time.
    const BankStep bank = co_await bankRequests;
    if (!self)
        co_return true;
    if (stale())
        co_return false;
    std::optional<Summary::GoldAccount> gold;
    if (!bank.answered)
        qCDebug(lcPortfolio) << "no bank accounts this time: the metal account is left out";
    else if (bank.metal)
        gold = m_gold->valued(*bank.metal, bank.price);

    double total = sums.total;
    const bool goldCounts = Config::includeGoldInTotal();
    if (goldCounts && gold && gold->valueRub > 0)
        total += gold->valueRub;
    // Every portfolio answered; the metal, when it counts, was found and valued.
    const bool complete = !goldCounts || (bank.answered && (!gold || gold->valueRub > 0));

    const QString key = QString::fromLatin1(historyKey);
    const auto change = ValueHistory::change24hStats(key, total);
    const auto remaining = ValueHistory::historyRemainingHours(key);

    Summary summary;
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

    setSummary(summary);
    setLastUpdated(Clock::now());
    setError(std::nullopt);
    // Counted in the total but without a value: its price cannot be found (a bank step that did
    // not answer is only this load's).
    if (bank.answered)
        setAlertsWaitForMetal(goldCounts && gold && !(gold->valueRub > 0));

    ValueHistory::recordHistory(key, total);
    if (m_services.history)
        m_services.history->record(summary);
    qCDebug(lcPortfolio) << "loaded" << openAccounts.size() << "accounts" << (gold ? "with" : "without")
                         << "a metal account";

    if (m_judgesAlerts && complete) {
        Alerts::Reading reading;
        reading.total = total;
        // The day's change over the value before it, the metal on neither side (its change is
        // not in the day's change), as a position's is.
        const double before = sums.total - sums.daily;
        if (before != 0)
            reading.dayPercent = sums.daily / before * 100;
        reading.positions = sums.positionDays;
        reading.day = Alerts::brokerDate(summary.updatedAt);
        m_alerts->judge(reading);
    } else if (m_judgesAlerts) {
        qCDebug(lcPortfolio) << "the metal's value is missing: alerts are not judged on this load";
    }

    // The load ends when the dividend check has; nothing it meets is an error of the load, and
    // what it finds after a token or broker change is not announced.
    if (m_checksDividends) {
        // (Named: a temporary made inside a co_await expression is not safe with GCC 12.)
        const std::function<bool()> current = [self, generation] { return self && self->m_generation == generation; };
        co_await m_notifier->check(openAccounts, current);
    }
    co_return true;
}
