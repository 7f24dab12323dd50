// The metal account: its non-rouble balances are grams of gold, valued at the gold instrument's
// last price, with the price kept in its own history series.
#include "portfolio/GoldValuation.h"

#include "broker/TInvestClient.h"
#include "core/Logging.h"
#include "portfolio/ValueHistory.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

GoldValuation::GoldValuation(TInvestClient *client, QString historyKey, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_historyKey(std::move(historyKey))
{
}

double GoldValuation::grams(const BankAccount &account)
{
    double grams = 0;
    for (const MoneyValue &money : account.money.value_or(QList<MoneyValue>{})) {
        if (money.currency.value_or(QString()).toUpper() == "RUB"_L1)
            continue;
        grams += money.doubleValue();
    }
    return grams;
}

QCoro::Task<std::optional<double>> GoldValuation::priceFor(BankAccount account, CallCanceller *canceller)
{
    if (!(grams(account) > 0))
        co_return std::nullopt;
    co_return co_await pricePerGram(canceller);
}

std::optional<Summary::GoldAccount> GoldValuation::valued(const BankAccount &account, std::optional<double> price)
{
    const double grams = GoldValuation::grams(account);
    if (!(grams > 0))
        return std::nullopt;

    Summary::GoldAccount gold;
    gold.id = account.id;
    gold.grams = grams;
    if (!price || !(*price > 0)) {
        qCDebug(lcPortfolio) << "no price for the metal: its grams are shown without a value";
        return gold;
    }

    // The price is recorded first, so both readings see it (and the series already pruned).
    const QString &key = m_historyKey;
    ValueHistory::recordHistory(key, *price);
    const auto change = ValueHistory::change24hStats(key, *price);
    gold.historyRemainingHours = ValueHistory::historyRemainingHours(key);
    gold.valueRub = *price * grams;
    if (change) {
        gold.change24hRub = change->amount * grams;
        gold.change24hPct = change->percent;
    }
    return gold;
}

QCoro::Task<std::optional<double>> GoldValuation::pricePerGram(QPointer<CallCanceller> canceller)
{
    QPointer<GoldValuation> self(this);

    if (!m_cachedFigi) {
        auto currencies = co_await m_client->getCurrencies(canceller);
        if (!self || !currencies)
            co_return std::nullopt;
        // Two loads can overlap; the first one to find the instrument caches it.
        if (!m_cachedFigi) {
            static const QString needles[] = {u"XAU"_s, u"GLD"_s, u"GOLD"_s, u"ЗОЛОТ"_s};
            for (const Currency &currency : currencies.value()) {
                const QString text = (currency.ticker.value_or(QString()) + u' '
                                      + currency.isoCurrencyName.value_or(QString()) + u' '
                                      + currency.name.value_or(QString()))
                                         .toUpper();
                const bool match = std::any_of(std::begin(needles), std::end(needles),
                                               [&](const QString &needle) { return text.contains(needle); });
                if (match) {
                    m_cachedFigi = currency.figi;
                    break;
                }
            }
        }
    }
    if (!m_cachedFigi)
        co_return std::nullopt;

    auto price = co_await m_client->getLastPrice(*m_cachedFigi, canceller);
    if (!self || !price)
        co_return std::nullopt;
    if (!(price.value() > 0))
        co_return std::nullopt;
    co_return price.value();
}
