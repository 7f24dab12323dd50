#include "broker/TInvestBroker.h"

#include "broker/TInvestClient.h"
#include "core/Logging.h"

#include <QTimeZone>

#include <algorithm>
#include <vector>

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

// The gateway writes currencies in small letters ("rub"); the program's records in capitals. (The
// rouble, which nearly every amount is in, without making a new text each time.)
QString currencyOf(const std::optional<MoneyValue> &money)
{
    static const QString rouble = u"RUB"_s;
    if (!money || !money->currency)
        return QString();
    if (money->currency->compare("rub"_L1, Qt::CaseInsensitive) == 0)
        return rouble;
    return money->currency->toUpper();
}

// A gateway timestamp as the broker's calendar day: none for an absent date or the zero time; false
// in `readable` for a text that is not a timestamp.
std::optional<QDate> brokerDay(const std::optional<QString> &text, bool &readable)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QDateTime moment = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        readable = false;
        return std::nullopt;
    }
    if (moment.toMSecsSinceEpoch() == 0)
        return std::nullopt;
    // Moscow has kept UTC+3 all year since 2014; the zone's rules when the system has them.
    static const QTimeZone moscow = [] {
        const QTimeZone zone("Europe/Moscow");
        return zone.isValid() ? zone : QTimeZone(3 * 3600);
    }();
    return moment.toTimeZone(moscow).date();
}

} // namespace

// Gives up the requests of a snapshot that can no longer change its outcome: one canceller for
// each portfolio, in account order, and one for the bank step. Shared by the snapshot and its
// requests.
struct TInvestBroker::Cancellers {
    explicit Cancellers(qsizetype accounts)
    {
        for (qsizetype i = 0; i < accounts; ++i)
            portfolios.push_back(std::make_unique<CallCanceller>());
    }

    // The portfolio at `index` failed: the snapshot's error is its or an earlier account's, so the
    // later portfolios and the bank step are no longer wanted. -1: nothing of the snapshot is.
    void portfolioFailed(qsizetype index)
    {
        for (size_t i = size_t(index + 1); i < portfolios.size(); ++i)
            portfolios[i]->cancel();
        bank.cancel();
    }

    std::vector<std::unique_ptr<CallCanceller>> portfolios;
    CallCanceller bank;
};

struct TInvestBroker::MetalStep {
    bool answered = false; // the bank accounts came
    std::optional<MetalAccount> metal;
};

namespace {

// One account's portfolio; when it fails, the requests after it are given up at once.
template<typename Cancellers>
QCoro::Task<Result<PortfolioResponse>> portfolioOf(TInvestClient *client, QString accountId,
                                                  std::shared_ptr<Cancellers> cancellers, qsizetype index)
{
    auto portfolio = co_await client->getPortfolio(accountId, cancellers->portfolios[size_t(index)].get());
    if (!portfolio)
        cancellers->portfolioFailed(index);
    co_return portfolio;
}

} // namespace

TInvestBroker::TInvestBroker(const QString &token, const BrokerOptions &options, QObject *parent)
    : Broker(Bank::tbank, parent)
    , m_client(new TInvestClient(token, options, this))
{
}

TInvestBroker::~TInvestBroker() = default;

QString TInvestBroker::token() const
{
    return m_client->token();
}

void TInvestBroker::setToken(const QString &token)
{
    m_client->setToken(token);
}

BrokerAccount TInvestBroker::account(const Account &account, const PortfolioResponse &portfolio)
{
    BrokerAccount result;
    result.id = account.id;
    result.name = account.name;
    result.total = valueOr0(portfolio.totalAmountPortfolio);
    if (const QString currency = currencyOf(portfolio.totalAmountPortfolio); !currency.isEmpty())
        result.currency = currency;
    const QList<Position> positions = portfolio.positions.value_or(QList<Position>{});
    result.positions.reserve(positions.size());
    for (const Position &position : positions) {
        BrokerPosition row;
        row.figi = position.figi;
        row.instrumentUid = position.instrumentUid;
        row.ticker = position.ticker;
        row.instrumentType = position.instrumentType;
        // The gateway sends the count of instruments in `quantity` and the (deprecated) count of
        // lots in `quantityLots`; prices are per instrument, so the instrument count is the one
        // that gives the value.
        row.quantity = position.quantity       ? position.quantity->doubleValue()
                       : position.quantityLots ? position.quantityLots->doubleValue()
                                               : 0.0;
        row.value = row.quantity * valueOr0(position.currentPrice);
        row.currency = currencyOf(position.currentPrice);
        row.averagePrice = valueOr0(position.averagePositionPrice);
        row.yield = valueOr0(position.expectedYield);
        if (position.dailyYield)
            row.dayChange = position.dailyYield->doubleValue();
        // Every position counts in the account's sums, whatever its type or ticker.
        result.yield += row.yield;
        result.dayChange += valueOr0(position.dailyYield);
        result.positions.append(std::move(row));
    }
    return result;
}

double TInvestBroker::metalGrams(const BankAccount &account)
{
    double grams = 0;
    for (const MoneyValue &money : account.money.value_or(QList<MoneyValue>{})) {
        if (money.currency.value_or(QString()).toUpper() == "RUB"_L1)
            continue;
        grams += money.doubleValue();
    }
    return grams;
}

std::optional<DividendPayment> TInvestBroker::dividend(const Operation &operation)
{
    if (operation.operationType != "OPERATION_TYPE_DIVIDEND"_L1 || !operation.payment
        || !(operation.payment->doubleValue() > 0))
        return std::nullopt;
    DividendPayment payment;
    payment.id = operation.id;
    payment.amount = operation.payment->doubleValue();
    payment.currency = currencyOf(operation.payment);
    payment.figi = operation.figi;
    payment.instrumentUid = operation.instrumentUid;
    return payment;
}

QCoro::Task<BrokerSnapshot> TInvestBroker::snapshot(std::function<bool()> wanted)
{
    const QPointer<TInvestBroker> self(this);
    const auto gone = [&self, &wanted] { return !self || (wanted && !wanted()); };
    BrokerSnapshot snapshot;

    auto accounts = co_await m_client->getAccounts();
    if (gone())
        co_return BrokerSnapshot{};
    if (!accounts) {
        snapshot.error = accounts.error().description();
        co_return snapshot;
    }

    QList<Account> open;
    for (const Account &account : accounts.value()) {
        if (account.status == "ACCOUNT_STATUS_OPEN"_L1)
            open.append(account);
    }

    // The portfolios and the bank accounts go out together (with the metal's price as soon as the
    // bank accounts show metal); the answers are taken in account order, as one request after the
    // other would take them, so the first failing account in that order is the error.
    const auto cancellers = std::make_shared<Cancellers>(open.size());
    std::vector<QCoro::Task<Result<PortfolioResponse>>> portfolioRequests;
    portfolioRequests.reserve(open.size());
    for (qsizetype i = 0; i < open.size(); ++i)
        portfolioRequests.push_back(portfolioOf(m_client, open.at(i).id, cancellers, i));
    QCoro::Task<MetalStep> metalRequests = metalStep(cancellers);

    snapshot.accounts.reserve(open.size());
    for (qsizetype i = 0; i < open.size(); ++i) {
        auto portfolio = co_await portfolioRequests[size_t(i)];
        if (gone()) {
            cancellers->portfolioFailed(-1); // nothing more of it is wanted
            co_return BrokerSnapshot{};
        }
        if (!portfolio) {
            qCWarning(lcBroker) << "snapshot failed at the portfolio of account" << open.at(i).id;
            snapshot.accounts.clear();
            snapshot.error = portfolio.error().description();
            co_return snapshot;
        }
        snapshot.accounts.append(account(open.at(i), portfolio.value()));
    }

    // A failure here only means no metal account this time.
    MetalStep metal = co_await metalRequests;
    if (gone())
        co_return BrokerSnapshot{};
    snapshot.metalAnswered = metal.answered;
    snapshot.metal = std::move(metal.metal);
    co_return snapshot;
}

QCoro::Task<TInvestBroker::MetalStep> TInvestBroker::metalStep(std::shared_ptr<Cancellers> cancellers)
{
    const QPointer<TInvestBroker> self(this);
    MetalStep step;
    auto bankAccounts = co_await m_client->getBankAccounts(&cancellers->bank);
    if (!bankAccounts || !self)
        co_return step;
    step.answered = true;
    for (const BankAccount &account : bankAccounts.value()) {
        if (account.type.value_or(QString()) != "ACCOUNT_TYPE_OMS"_L1)
            continue;
        MetalAccount metal;
        metal.id = account.id;
        metal.grams = metalGrams(account);
        // No price is asked for an account without metal.
        if (metal.grams > 0) {
            metal.pricePerGram = co_await pricePerGram(&cancellers->bank);
            if (!self)
                co_return MetalStep{};
        }
        step.metal = metal;
        break;
    }
    co_return step;
}

QCoro::Task<std::optional<double>> TInvestBroker::pricePerGram(QPointer<CallCanceller> canceller)
{
    const QPointer<TInvestBroker> self(this);

    if (!m_goldFigi) {
        auto currencies = co_await m_client->getCurrencies(canceller);
        if (!self || !currencies)
            co_return std::nullopt;
        // Two loads can overlap; the first one to find the instrument keeps it.
        if (!m_goldFigi) {
            static const QString needles[] = {u"XAU"_s, u"GLD"_s, u"GOLD"_s, u"ЗОЛОТ"_s};
            for (const Currency &currency : currencies.value()) {
                const QString text = (currency.ticker.value_or(QString()) + u' '
                                      + currency.isoCurrencyName.value_or(QString()) + u' '
                                      + currency.name.value_or(QString()))
                                         .toUpper();
                const bool match = std::any_of(std::begin(needles), std::end(needles),
                                               [&](const QString &needle) { return text.contains(needle); });
                if (match) {
                    m_goldFigi = currency.figi;
                    break;
                }
            }
        }
    }
    if (!m_goldFigi)
        co_return std::nullopt;

    auto price = co_await m_client->getLastPrice(*m_goldFigi, canceller);
    if (!self || !price)
        co_return std::nullopt;
    if (!(price.value() > 0))
        co_return std::nullopt;
    co_return price.value();
}

QCoro::Task<QList<AccountDividends>> TInvestBroker::dividends(QStringList accountIds, QDateTime from, QDateTime to)
{
    const QPointer<TInvestBroker> self(this);

    // The requests go out together; the answers are taken in account order.
    std::vector<QCoro::Task<Result<QList<Operation>>>> requests;
    requests.reserve(accountIds.size());
    for (const QString &id : std::as_const(accountIds))
        requests.push_back(m_client->getOperations(id, from, to));

    QList<AccountDividends> answers;
    for (qsizetype i = 0; i < accountIds.size(); ++i) {
        auto operations = co_await requests[size_t(i)];
        if (!self)
            co_return QList<AccountDividends>{};
        if (!operations) {
            qCDebug(lcBroker) << "no operations of account" << accountIds.at(i) << "this time";
            continue;
        }
        AccountDividends answer;
        answer.accountId = accountIds.at(i);
        for (const Operation &operation : operations.value()) {
            if (auto payment = dividend(operation))
                answer.payments.append(std::move(*payment));
        }
        answers.append(std::move(answer));
    }
    co_return answers;
}

QCoro::Task<std::optional<QString>> TInvestBroker::companyName(DividendPayment payment)
{
    const QPointer<TInvestBroker> self(this);
    const std::optional<Instrument> instrument = co_await m_client->getInstrument(payment.figi, payment.instrumentUid);
    if (!self || !instrument)
        co_return std::nullopt;
    co_return instrument->name;
}

std::optional<DividendEvent> TInvestBroker::dividendEvent(const Dividend &item)
{
    if (!item.dividendNet)
        return std::nullopt;
    bool readable = true;
    DividendEvent event;
    const std::optional<QDate> record = brokerDay(item.recordDate, readable);
    event.paymentDate = brokerDay(item.paymentDate, readable);
    event.lastBuyDate = brokerDay(item.lastBuyDate, readable);
    event.declaredDate = brokerDay(item.declaredDate, readable);
    if (!readable || !record)
        return std::nullopt;
    event.recordDate = *record;
    event.perShare = item.dividendNet->doubleValue();
    event.currency = currencyOf(item.dividendNet);
    if (event.currency.isEmpty())
        event.currency = u"RUB"_s;
    event.type = item.dividendType.value_or(QString());
    event.regularity = item.regularity.value_or(QString());
    return event;
}

QCoro::Task<InstrumentDividends> TInvestBroker::dividendEvents(QString instrumentUid, QDate from, QDate to)
{
    const QPointer<TInvestBroker> self(this);
    const QDateTime start = from.startOfDay(Qt::UTC);
    const QDateTime end = to.startOfDay(Qt::UTC);
    auto reply = co_await m_client->getDividends(instrumentUid, start, end);
    InstrumentDividends answer;
    if (!self)
        co_return answer;
    if (!reply) {
        const ClientError &error = reply.error();
        if (error.isRateLimit()) {
            answer.outcome = InstrumentDividends::Outcome::rateLimited;
            answer.retryAfterSeconds = error.rateLimitResetSeconds;
        }
        co_return answer;
    }
    answer.outcome = InstrumentDividends::Outcome::answered;
    qsizetype dropped = reply.value().dropped;
    for (const Dividend &item : reply.value().dividends.value_or(QList<Dividend>{})) {
        if (std::optional<DividendEvent> event = dividendEvent(item))
            answer.events.append(std::move(*event));
        else
            ++dropped;
    }
    if (dropped > 0)
        qCWarning(lcBroker) << "dividends of" << instrumentUid << ":" << dropped
                            << "items left out (no amount, or a date that cannot be read)";
    co_return answer;
}

QCoro::Task<QHash<QString, double>> TInvestBroker::roublesPer(QStringList currencies)
{
    const QPointer<TInvestBroker> self(this);
    QHash<QString, double> rates;
    if (currencies.isEmpty())
        co_return rates;
    auto listed = co_await m_client->getCurrencies();
    if (!self || !listed)
        co_return rates;
    for (const QString &code : std::as_const(currencies)) {
        std::optional<QString> figi;
        for (const Currency &currency : listed.value()) {
            if (currency.isoCurrencyName.value_or(QString()).compare(code, Qt::CaseInsensitive) == 0 && currency.figi) {
                figi = currency.figi;
                break;
            }
        }
        if (!figi) {
            qCWarning(lcBroker) << "no instrument among the currencies for" << code;
            continue;
        }
        auto prices = co_await m_client->getLastPrices(*figi);
        if (!self)
            co_return QHash<QString, double>{};
        if (!prices)
            continue;
        // The price of that instrument (a list that names no instrument is taken as its).
        for (const LastPrice &price : prices.value()) {
            if (price.figi && !price.figi->isEmpty() && *price.figi != *figi)
                continue;
            if (price.price && price.price->doubleValue() > 0)
                rates.insert(code.toUpper(), price.price->doubleValue());
            break;
        }
    }
    co_return rates;
}

void TInvestBroker::releaseIdleConnections()
{
    m_client->releaseIdleConnections();
}
