/*
 * Turns the gateway's session, account, instrument and transaction replies into the program's
 * broker records. A snapshot runs in stages: the session gives the account ids, the accounts are
 * requested together, their symbols are looked up, and only then are the rows built. Dividends
 * take a similar path, because an income can be classified only once its instrument is known. Both
 * paths and the company name share m_assets, which learnAssets fills and which then spares later
 * loads the same requests. The object may be destroyed during a wait, so its coroutines check a
 * QPointer to it before touching members again.
 */
#include "broker/FinamBroker.h"

#include "broker/FinamClient.h"
#include "core/Localization.h"
#include "core/Logging.h"

#include <QSet>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The ticker of a symbol "ticker@mic".
QString tickerOf(const QString &symbol)
{
    // "ABC@XYZ" gives "ABC". A symbol without "@", or with it as the first character, is returned
    // whole, so the ticker of a non-empty symbol is never empty.
    const qsizetype at = symbol.lastIndexOf(u'@');
    return at > 0 ? symbol.left(at) : symbol;
}

double toDouble(const std::optional<Decimal> &value)
{
    // An amount that was not sent becomes 0; a caller that must tell the two apart has to test the
    // optional itself.
    return value ? value->toDouble() : 0.0;
}

// The currency of a US-market account: its cash's, when that is in one currency; else dollars.
QString currencyOfCash(const Finam::AccountReply &reply, const QString &fallback)
{
    // Codes are gathered in capitals, so "usd" and "USD" count as one currency. Cash in both "USD"
    // and "EUR", or no cash at all, gives the fallback, which is the empty string for an account
    // of unknown kind.
    QSet<QString> codes;
    for (const Finam::Money &money : reply.cash.value_or(QList<Finam::Money>{})) {
        if (money.currencyCode && !money.currencyCode->isEmpty())
            codes.insert(money.currencyCode->toUpper());
    }
    return codes.size() == 1 ? *codes.begin() : fallback;
}

// Gives up the account requests after a failed one (the snapshot's error is its or an earlier
// account's).
struct Cancellers {
    explicit Cancellers(qsizetype count)
    {
        // Held by pointer, so that the address given to a request stays valid wherever the vector
        // keeps its elements.
        for (qsizetype i = 0; i < count; ++i)
            accounts.push_back(std::make_unique<CallCanceller>());
    }
    // Cancels only what comes after `index`: with four accounts and a failure at 1, requests 2 and
    // 3 go. Request 0 runs on, since its own error would be the one reported. An index of -1
    // cancels them all.
    void failedAt(qsizetype index)
    {
        for (size_t i = size_t(index + 1); i < accounts.size(); ++i)
            accounts[i]->cancel();
    }
    std::vector<std::unique_ptr<CallCanceller>> accounts;
};

// The cancelling is done here and not in snapshot's loop, because that loop awaits the accounts in
// order and may still be waiting for an earlier one when a later one fails. The shared pointer is
// taken by value: the coroutine's own copy keeps the canceller alive while the client holds its
// raw address.
QCoro::Task<Result<Finam::AccountReply>> accountOf(FinamClient *client, QString id, std::shared_ptr<Cancellers> cancellers,
                                                   qsizetype index)
{
    auto reply = co_await client->getAccount(id, cancellers->accounts[size_t(index)].get());
    if (!reply)
        cancellers->failedAt(index);
    co_return reply;
}

} // namespace

FinamBroker::FinamBroker(const QString &secret, const BrokerOptions &options, QObject *parent)
    : Broker(Bank::finam, parent)
    , m_client(new FinamClient(secret, options, this))
{
}

FinamBroker::~FinamBroker() = default;

QString FinamBroker::token() const
{
    return m_client->secret();
}

void FinamBroker::setToken(const QString &token)
{
    m_client->setSecret(token);
}

QString FinamBroker::instrumentType(const QString &finamType)
{
    // Prefixes cover singular and plural alike, as "EQUIT" does for "EQUITY" and "EQUITIES". "DR"
    // is compared whole, since as a prefix it would catch unrelated words.
    const QString type = finamType.trimmed().toUpper();
    if (type.startsWith("EQUIT"_L1) || type.startsWith("SHARE"_L1) || type.startsWith("STOCK"_L1)
        || type.startsWith("DEPOSITARY"_L1) || type == "DR"_L1)
        return u"share"_s;
    if (type.startsWith("BOND"_L1))
        return u"bond"_s;
    if (type.startsWith("FUND"_L1) || type.startsWith("ETF"_L1))
        return u"etf"_s;
    if (type.startsWith("FUTURE"_L1))
        return u"futures"_s;
    if (type.startsWith("OPTION"_L1))
        return u"option"_s;
    if (type.startsWith("CURRENC"_L1))
        return u"currency"_s;
    // A type not known here is passed on in small letters and not dropped, so such a position
    // still shows what the broker called it.
    return type.toLower();
}

FinamBroker::Asset FinamBroker::asset(const Finam::AssetReply &reply)
{
    Asset asset;
    if (reply.name && !reply.name->trimmed().isEmpty())
        asset.name = reply.name->trimmed();
    // Bond data in the reply outweighs the type text. With neither, the type stays none and
    // paysDividends answers false.
    if (reply.bond)
        asset.type = u"bond"_s;
    else if (reply.type && !reply.type->isEmpty())
        asset.type = instrumentType(*reply.type);
    // May end up empty; account() then uses the account's own currency for the row.
    asset.currency = reply.quoteCurrency.value_or(QString()).trimmed().toUpper();
    return asset;
}

bool FinamBroker::paysDividends(const Asset &asset)
{
    return asset.type && (*asset.type == "share"_L1 || *asset.type == "etf"_L1);
}

BrokerAccount FinamBroker::account(const QString &id, const Finam::AccountReply &reply, const QHash<QString, Asset> &assets)
{
    BrokerAccount result;
    result.id = id;
    using Kind = Finam::AccountReply::Kind;
    // Only the kinds kept in roubles count in the total, because amounts in other currencies
    // cannot be added to it. For an unknown kind no currency is assumed: it is its cash's single
    // one or "".
    switch (reply.kind) {
    case Kind::MC:
    case Kind::FORTS:
        result.currency = u"RUB"_s;
        result.countsInTotal = true;
        break;
    case Kind::MCT:
        result.currency = currencyOfCash(reply, u"USD"_s);
        result.countsInTotal = false;
        break;
    case Kind::Unknown:
        result.currency = currencyOfCash(reply, QString());
        result.countsInTotal = false;
        break;
    }
    result.name = reply.kind == Kind::FORTS ? L10n::t(u"Срочный рынок "_s, u"Derivatives "_s) + id
        : reply.kind == Kind::MCT           ? L10n::t(u"Счёт США "_s, u"US account "_s) + id
                                            : L10n::t(u"Счёт "_s, u"Account "_s) + id;
    result.total = toDouble(reply.equity);

    const QList<Finam::Position> positions = reply.positions.value_or(QList<Finam::Position>{});
    DecimalSum dayChange;
    DecimalSum positionsYield;
    result.positions.reserve(positions.size());
    for (const Finam::Position &position : positions) {
        BrokerPosition row;
        const QString symbol = position.symbol.value_or(QString());
        if (!symbol.isEmpty()) {
            // The symbol is Finam's instrument code, as a FIGI is T-Invest's.
            row.figi = symbol;
            row.ticker = tickerOf(symbol);
        }
        // An instrument that could not be learned costs the row only its name and type; the
        // amounts come from the position itself.
        const auto known = assets.constFind(symbol);
        if (known != assets.cend()) {
            row.name = known->name;
            row.instrumentType = known->type;
            row.currency = known->currency;
        }
        if (row.currency.isEmpty())
            row.currency = result.currency;
        const Decimal quantity = position.quantity.value_or(Decimal());
        row.quantity = quantity.toDouble();
        // Multiplied as decimals and made a double last: 10 pieces at 250.5 give 2505. Without a
        // price, or when the product does not fit, the value stays 0.
        if (position.currentPrice) {
            if (const std::optional<Decimal> value = quantity.times(*position.currentPrice))
                row.value = value->toDouble();
        }
        row.averagePrice = toDouble(position.averagePrice);
        row.yield = toDouble(position.unrealizedPnl);
        // A missing daily result leaves the row's change as none, not 0, and adds nothing to the
        // account's sum.
        if (position.dailyPnl) {
            row.dayChange = position.dailyPnl->toDouble();
            dayChange.add(*position.dailyPnl);
        }
        if (position.unrealizedPnl)
            positionsYield.add(*position.unrealizedPnl);
        result.positions.append(std::move(row));
    }
    result.dayChange = dayChange.toDouble();
    // The account's own figure wins when sent. Otherwise the positions are added up: 120.5 and
    // -20.25 give 100.25.
    result.yield = reply.unrealizedProfit ? reply.unrealizedProfit->toDouble() : positionsYield.toDouble();
    return result;
}

std::optional<DividendPayment> FinamBroker::income(const QString &accountId, const Finam::Transaction &transaction)
{
    // The transaction's id is required because the payment's lasting id is built from it.
    if (transaction.category.value_or(QString()) != "INCOME"_L1 || !transaction.id || transaction.id->isEmpty()
        || !transaction.change)
        return std::nullopt;
    const std::optional<Decimal> amount = transaction.change->amount();
    // Zero and negative changes are left out, keeping the record's rule that a payment is greater
    // than 0.
    if (!amount || !amount->isPositive())
        return std::nullopt;
    DividendPayment payment;
    // Account "A1" and transaction "77" give "finam:A1:77", the same in each answer. The account
    // is part of the id, so equal transaction ids in two accounts stay apart.
    payment.id = u"finam:"_s + accountId + u':' + *transaction.id;
    payment.amount = amount->toDouble();
    payment.currency = transaction.change->currencyCode.value_or(QString()).toUpper();
    if (transaction.symbol && !transaction.symbol->isEmpty())
        payment.figi = *transaction.symbol;
    return payment;
}

QCoro::Task<> FinamBroker::learnAssets(QList<QPair<QString, QString>> symbols, std::function<bool()> gone)
{
    const QPointer<FinamBroker> self(this);
    QList<QPair<QString, QString>> unknown;
    QSet<QString> asked;
    // Each new symbol is asked for once, through the first account listed with it: for (A, 1), (B,
    // 1), (A, 2) with B already known, only (A, 1) is requested.
    for (const auto &[symbol, accountId] : std::as_const(symbols)) {
        if (symbol.isEmpty() || m_assets.contains(symbol) || asked.contains(symbol))
            continue;
        asked.insert(symbol);
        unknown.append({symbol, accountId});
    }
    // All at once; the answers are taken in turn.
    std::vector<QCoro::Task<Result<Finam::AssetReply>>> requests;
    requests.reserve(unknown.size());
    for (const auto &[symbol, accountId] : std::as_const(unknown))
        requests.push_back(m_client->getAsset(symbol, accountId));
    for (qsizetype i = 0; i < unknown.size(); ++i) {
        auto reply = co_await requests[size_t(i)];
        // The order matters: `self` is tested first, and both tests come before m_assets, a member
        // that is gone with the object.
        if (!self || gone())
            co_return;
        // A failure is not stored, so the symbol counts as unknown and is asked for again next
        // time.
        if (!reply) {
            qCDebug(lcBroker) << "no instrument for" << unknown.at(i).first << "this time";
            continue;
        }
        m_assets.insert(unknown.at(i).first, asset(reply.value()));
    }
}

QCoro::Task<BrokerSnapshot> FinamBroker::snapshot(std::function<bool()> wanted)
{
    const QPointer<FinamBroker> self(this);
    // `wanted` may be empty, and calling an empty std::function throws, so it is tested before the
    // call.
    const auto gone = [self, wanted] { return !self || (wanted && !wanted()); };
    BrokerSnapshot snapshot;

    // (Named: the session is often at hand at once, and the value of a task that ends before it is
    // awaited does not survive being awaited as a temporary with GCC 12.)
    QCoro::Task<Result<FinamClient::Session>> asked = m_client->session();
    Result<FinamClient::Session> session = co_await asked;
    if (gone())
        co_return BrokerSnapshot{};
    if (!session) {
        snapshot.error = session.error().description();
        co_return snapshot;
    }
    const QStringList ids = session.value().accountIds;

    const auto cancellers = std::make_shared<Cancellers>(ids.size());
    std::vector<QCoro::Task<Result<Finam::AccountReply>>> requests;
    requests.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        requests.push_back(accountOf(m_client, ids.at(i), cancellers, i));

    QList<Finam::AccountReply> replies;
    replies.reserve(ids.size());
    // Awaited in the order of the ids, so replies[i] belongs to ids[i]; the loops below rely on
    // that.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        auto reply = co_await requests[size_t(i)];
        if (gone()) {
            // Nobody will use the remaining answers, so all the account requests are given up.
            cancellers->failedAt(-1);
            co_return BrokerSnapshot{};
        }
        // The first failure in account order ends the load with no accounts listed. The requests
        // after it were already cancelled by accountOf.
        if (!reply) {
            qCWarning(lcBroker) << "snapshot failed at account" << ids.at(i);
            snapshot.error = reply.error().description();
            co_return snapshot;
        }
        replies.append(std::move(reply.value()));
    }

    // Each symbol travels with the account holding it, because the instrument request takes both.
    QList<QPair<QString, QString>> symbols;
    for (qsizetype i = 0; i < replies.size(); ++i) {
        for (const Finam::Position &position : replies.at(i).positions.value_or(QList<Finam::Position>{}))
            symbols.append({position.symbol.value_or(QString()), ids.at(i)});
    }
    const std::function<bool()> stop = gone;
    co_await learnAssets(symbols, stop);
    if (gone())
        co_return BrokerSnapshot{};

    for (qsizetype i = 0; i < replies.size(); ++i)
        snapshot.accounts.append(account(ids.at(i), replies.at(i), m_assets));
    // No metal account at this broker: that is an answer too.
    snapshot.metalAnswered = true;
    co_return snapshot;
}

QCoro::Task<QList<AccountDividends>> FinamBroker::dividends(QStringList accountIds, QDateTime from, QDateTime to)
{
    const QPointer<FinamBroker> self(this);
    const auto gone = [self] { return !self; };

    std::vector<QCoro::Task<Result<QList<Finam::Transaction>>>> requests;
    requests.reserve(accountIds.size());
    for (const QString &id : std::as_const(accountIds))
        requests.push_back(m_client->getTransactions(id, from, to));

    QList<QPair<QString, QList<DividendPayment>>> incomes;
    QList<QPair<QString, QString>> symbols;
    for (qsizetype i = 0; i < accountIds.size(); ++i) {
        auto transactions = co_await requests[size_t(i)];
        if (!self)
            co_return QList<AccountDividends>{};
        // A failed account is left out entirely, whereas one that answered without any income is
        // still listed, with no payments.
        if (!transactions) {
            qCDebug(lcBroker) << "no transactions of account" << accountIds.at(i) << "this time";
            continue;
        }
        QList<DividendPayment> payments;
        for (const Finam::Transaction &transaction : transactions.value()) {
            if (auto payment = income(accountIds.at(i), transaction)) {
                if (payment->figi)
                    symbols.append({*payment->figi, accountIds.at(i)});
                payments.append(std::move(*payment));
            }
        }
        incomes.append({accountIds.at(i), payments});
    }

    // Whether an income is a dividend depends on what pays it: its instrument is needed first.
    const std::function<bool()> stop = gone;
    co_await learnAssets(symbols, stop);
    if (!self)
        co_return QList<AccountDividends>{};

    QList<AccountDividends> answers;
    for (const auto &[accountId, payments] : std::as_const(incomes)) {
        AccountDividends answer;
        answer.accountId = accountId;
        for (const DividendPayment &payment : payments) {
            // An income whose instrument could not be told this time is left for the next check.
            const auto known = payment.figi ? m_assets.constFind(*payment.figi) : m_assets.cend();
            // This is what drops a bond's coupons, which pass income() like dividends do. An
            // income without a symbol is dropped too.
            if (known != m_assets.cend() && paysDividends(*known))
                answer.payments.append(payment);
        }
        answers.append(std::move(answer));
    }
    co_return answers;
}

QCoro::Task<std::optional<QString>> FinamBroker::companyName(DividendPayment payment)
{
    const QPointer<FinamBroker> self(this);
    if (!payment.figi)
        co_return std::nullopt;
    const QString symbol = *payment.figi;
    if (!m_assets.contains(symbol)) {
        // The payment record does not carry its account, so the instrument is asked for with an
        // empty account id.
        const QList<QPair<QString, QString>> symbols{{symbol, QString()}};
        const std::function<bool()> stop = [self] { return !self; };
        co_await learnAssets(symbols, stop);
        if (!self)
            co_return std::nullopt;
    }
    // Looked up only after the wait, since learnAssets may have inserted into the hash, and
    // inserting can invalidate iterators.
    const auto known = m_assets.constFind(symbol);
    if (known == m_assets.cend())
        co_return std::nullopt;
    co_return known->name;
}

void FinamBroker::releaseIdleConnections()
{
    m_client->releaseIdleConnections();
}
