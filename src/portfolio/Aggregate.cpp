#include "portfolio/Aggregate.h"

#include <QUuid>

#include <cmath>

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

} // namespace

namespace Portfolio {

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
            // The gateway sends the count of instruments in `quantity` and the (deprecated)
            // count of lots in `quantityLots`; prices are per instrument, so the instrument
            // count is the one that gives the value.
            const double quantity = position.quantity       ? position.quantity->doubleValue()
                                    : position.quantityLots ? position.quantityLots->doubleValue()
                                                            : 0.0;
            const double price = valueOr0(position.currentPrice);
            const bool hasTicker = position.ticker && !position.ticker->isEmpty();
            if (position.figi && !position.figi->isEmpty() && position.dailyYield) {
                const double change = position.dailyYield->doubleValue();
                const double before = quantity * price - change;
                if (before != 0 && std::isfinite(change / before)) {
                    result.positionDays.append({account.id + u'/' + *position.figi,
                                                hasTicker ? *position.ticker : *position.figi,
                                                change / before * 100});
                }
            }
            if (!hasTicker)
                continue;
            if (position.instrumentType && *position.instrumentType == "currency"_L1)
                continue;
            const double cost = valueOr0(position.averagePositionPrice) * quantity;
            const double percent = cost == 0 ? 0 : valueOr0(position.expectedYield) / cost * 100;
            const QString id = position.figi ? *position.figi : QUuid::createUuid().toString(QUuid::WithoutBraces);
            result.rows.append({id, *position.ticker, quantity * price, percent});
        }
    }
    return result;
}

} // namespace Portfolio
