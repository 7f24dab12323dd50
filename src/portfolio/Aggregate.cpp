/*
 * Turns a broker's accounts into one result in a single pass, with no state kept between calls.
 * The totals come from each account's own figures, not from adding up its positions. Each position
 * then faces two separate tests, one for its day's change and one for a listed row, so it can give
 * both, one or neither.
 */
#include "portfolio/Aggregate.h"

#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Portfolio {

Aggregate aggregate(const QList<BrokerAccount> &accounts)
{
    Aggregate result;
    qsizetype positions = 0;
    for (const BrokerAccount &account : accounts)
        positions += account.positions.size();
    result.accounts.reserve(accounts.size());
    result.rows.reserve(positions);
    result.positionDays.reserve(positions);
    for (const BrokerAccount &account : accounts) {
        result.accounts.append({account.id, account.name, account.total, account.yield,
                                Summary::yieldPercent(account.total, account.yield), account.currency,
                                account.countsInTotal});
        if (account.countsInTotal) {
            result.total += account.total;
            result.yield += account.yield;
            result.daily += account.dayChange;
        }

        for (const BrokerPosition &position : account.positions) {
            const bool hasTicker = position.ticker && !position.ticker->isEmpty();
            if (position.figi && !position.figi->isEmpty() && position.dayChange) {
                const double change = *position.dayChange;
                // The value before today's move is the base: value 110 with change 10 gives 100,
                // so 10 percent.
                const double before = position.value - change;
                if (before != 0 && std::isfinite(change / before)) {
                    result.positionDays.append({account.id + u'/' + *position.figi,
                                                hasTicker ? *position.ticker : *position.figi,
                                                change / before * 100});
                }
            }
            // Comes after the day's change, so a position without a ticker still has that
            // recorded, named by its FIGI.
            if (!hasTicker)
                continue;
            if (position.instrumentType && *position.instrumentType == "currency"_L1)
                continue;
            const double cost = position.averagePrice * position.quantity;
            // Average price 50 times 4 with yield 30 gives 15; zero cost gives 0 instead of a
            // division by zero.
            const double percent = cost == 0 ? 0 : position.yield / cost * 100;
            // The random id differs on every call, so it cannot match a row across loads.
            const QString id = position.figi ? *position.figi : QUuid::createUuid().toString(QUuid::WithoutBraces);
            // A value whose currency the broker did not tell is taken to be in its account's.
            result.rows.append({id, *position.ticker, position.value, percent,
                                position.currency.isEmpty() ? account.currency : position.currency});
        }
    }
    return result;
}

} // namespace Portfolio
