// One load: accounts, the portfolio of every open account, the bank accounts with the metal
// account, then the summary, the history and the dividend check.
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"

#include "settings/Clock.h"
#include "settings/Config.h"

#include <QUuid>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

double valueOr0(const std::optional<MoneyValue> &money)
{
    return money ? money->doubleValue() : 0.0;
}

double valueOr0(const std::optional<Quotation> &quotation)
{
    return quotation ? quotation->doubleValue() : 0.0;
}

struct Aggregate {
    QList<Summary::AccountSummary> accounts;
    QList<Summary::PositionRow> rows;
    double total = 0;
    double yield = 0;
    double daily = 0;
};

Aggregate aggregate(const QList<Account> &openAccounts, const QList<PortfolioResponse> &portfolios)
{
    Aggregate result;
    for (qsizetype i = 0; i < portfolios.size(); ++i) {
        const PortfolioResponse &portfolio = portfolios[i];
        const Account &account = openAccounts[i];
        const double total = valueOr0(portfolio.totalAmountPortfolio);
        const QList<Position> positions = portfolio.positions.value_or(QList<Position>{});

        double yield = 0;
        double daily = 0;
        for (const Position &position : positions) {
            yield += valueOr0(position.expectedYield);
            daily += valueOr0(position.dailyYield);
        }
        result.accounts.append({account.id, account.name, total, yield, Summary::yieldPercent(total, yield)});
        result.total += total;
        result.yield += yield;
        result.daily += daily;

        for (const Position &position : positions) {
            if (!position.ticker || position.ticker->isEmpty())
                continue;
            if (position.instrumentType && *position.instrumentType == "currency"_L1)
                continue;
            // The gateway sends the count of instruments in `quantity` and the (deprecated)
            // count of lots in `quantityLots`; prices are per instrument, so the instrument
            // count is the one that gives the value.
            const double quantity = position.quantity       ? position.quantity->doubleValue()
                                    : position.quantityLots ? position.quantityLots->doubleValue()
                                                            : 0.0;
            const double price = valueOr0(position.currentPrice);
            const double cost = valueOr0(position.averagePositionPrice) * quantity;
            const double percent = cost == 0 ? 0 : valueOr0(position.expectedYield) / cost * 100;
            const QString id = position.figi ? *position.figi : QUuid::createUuid().toString(QUuid::WithoutBraces);
            result.rows.append({id, *position.ticker, quantity * price, percent});
        }
    }
    return result;
}

} // namespace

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
        setSummary(std::nullopt);
        setError(std::nullopt);
        co_return;
    }

    auto accounts = co_await m_client->getAccounts();
    if (!self)
        co_return;
    if (!accounts) {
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
            setError(portfolio.error().description());
            co_return;
        }
        portfolios.append(std::move(portfolio.value()));
    }

    const Aggregate sums = aggregate(openAccounts, portfolios);

    // A failure here only means no metal account this time.
    auto bankAccounts = co_await m_client->getBankAccounts();
    if (!self)
        co_return;
    std::optional<Summary::GoldAccount> gold;
    if (bankAccounts) {
        for (const BankAccount &account : bankAccounts.value()) {
            if (account.type.value_or(QString()) == "ACCOUNT_TYPE_OMS"_L1) {
                gold = co_await buildGoldAccount(account);
                if (!self)
                    co_return;
                break;
            }
        }
    }

    double total = sums.total;
    if (Config::includeGoldInTotal() && gold && gold->valueRub > 0)
        total += gold->valueRub;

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

    // The load ends when the dividend check has; nothing it meets is an error of the load.
    co_await m_notifier->check(openAccounts);
}
