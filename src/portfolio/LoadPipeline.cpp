// One load: accounts, the portfolio of every open account, the bank accounts with the metal
// account, then the summary, the history and (in the running program) the alerts and the
// dividend check.
#include "portfolio/Aggregate.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/LongHistory.h"
#include "portfolio/ValueHistory.h"

#include "core/Clock.h"
#include "core/Logging.h"
#include "settings/Config.h"

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

QCoro::Task<> PortfolioStore::load()
{
    QPointer<PortfolioStore> self(this);

    // The token may still be on its way from the secret store.
    while (m_tokenPending) {
        co_await qCoro(this, &PortfolioStore::tokenPendingChanged);
        if (!self)
            co_return;
    }

    if (m_bank != Bank::tbank || m_currentToken.isEmpty()) {
        qCDebug(lcPortfolio) << "no load:" << (m_bank != Bank::tbank ? "the broker is not connected" : "no token");
        setSummary(std::nullopt);
        setError(std::nullopt);
        co_return;
    }

    auto accounts = co_await m_client->getAccounts();
    if (!self)
        co_return;
    if (!accounts) {
        qCWarning(lcPortfolio) << "load failed at the accounts";
        setError(accounts.error().description());
        co_return;
    }

    QList<Account> openAccounts;
    for (const Account &account : accounts.value()) {
        if (account.status == "ACCOUNT_STATUS_OPEN"_L1)
            openAccounts.append(account);
    }

    QList<PortfolioResponse> portfolios;
    portfolios.reserve(openAccounts.size());
    for (const Account &account : std::as_const(openAccounts)) {
        auto portfolio = co_await m_client->getPortfolio(account.id);
        if (!self)
            co_return;
        if (!portfolio) {
            qCWarning(lcPortfolio) << "load failed at the portfolio of account" << account.id;
            setError(portfolio.error().description());
            co_return;
        }
        portfolios.append(std::move(portfolio.value()));
    }

    const Portfolio::Aggregate sums = Portfolio::aggregate(openAccounts, portfolios);

    // A failure here only means no metal account this time.
    auto bankAccounts = co_await m_client->getBankAccounts();
    if (!self)
        co_return;
    std::optional<Summary::GoldAccount> gold;
    if (!bankAccounts) {
        qCDebug(lcPortfolio) << "no bank accounts this time: the metal account is left out";
    } else {
        for (const BankAccount &account : bankAccounts.value()) {
            if (account.type.value_or(QString()) == "ACCOUNT_TYPE_OMS"_L1) {
                gold = co_await m_gold->value(account);
                if (!self)
                    co_return;
                break;
            }
        }
    }

    double total = sums.total;
    const bool goldCounts = Config::includeGoldInTotal();
    if (goldCounts && gold && gold->valueRub > 0)
        total += gold->valueRub;
    // Every portfolio answered; the metal, when it counts, was found and valued.
    const bool complete = !goldCounts || (bankAccounts && (!gold || gold->valueRub > 0));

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

    ValueHistory::recordHistory(key, total);
    if (m_services.history)
        m_services.history->record(summary);
    qCDebug(lcPortfolio) << "loaded" << openAccounts.size() << "accounts" << (gold ? "with" : "without")
                         << "a metal account";

    if (m_judgesAlerts && complete) {
        Alerts::Reading reading;
        reading.total = total;
        if (total != 0)
            reading.dayPercent = sums.daily / total * 100;
        reading.positions = sums.positionDays;
        reading.day = summary.updatedAt.toLocalTime().date();
        m_alerts->judge(reading);
    } else if (m_judgesAlerts) {
        qCDebug(lcPortfolio) << "the metal's value is missing: alerts are not judged on this load";
    }

    // The load ends when the dividend check has; nothing it meets is an error of the load.
    if (m_checksDividends)
        co_await m_notifier->check(openAccounts);
}
