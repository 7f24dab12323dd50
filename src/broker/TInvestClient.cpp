/*
 * Turns each gateway method into a coroutine that builds a JSON body, names the method path and
 * waits for a typed result. The request methods go through call(), which decodes the reply with
 * Wire; call() goes through post(), which adds the base URL and the bearer token and hands the
 * request to the GatewayTransport. Failures come back as ClientError values inside the Result,
 * except from getInstrument(), which turns them into none. The calls share the base URL, the token
 * and the closing flag, and after a wait only getInstrument() looks at the object again.
 */
#include "broker/TInvestClient.h"

#include "settings/Config.h"
#include "core/Localization.h"
#include "core/Logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <QCoroNetworkReply>


using namespace Qt::StringLiterals;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Whole seconds in UTC: 2024-03-01T09:30:00Z.
QString isoUtcSeconds(const QDateTime &moment)
{
    // The conversion comes first, so 12:30:45.900 at UTC+3 is written as 09:30:45Z; Qt::ISODate
    // drops the milliseconds, which moves a bound back by less than a second.
    return moment.toUTC().toString(Qt::ISODate);
}

// Request bodies, built outside the coroutines (GCC 12 mishandles string-literal temporaries inside
// braced initialisers in a coroutine body).
QByteArray emptyBody()
{
    // A method without arguments still posts a JSON object: the two bytes {}.
    return compact(QJsonObject());
}

QByteArray portfolioBody(const QString &accountId)
{
    return compact({{u"accountId"_s, accountId}});
}

QByteArray lastPriceBody(const QString &figi)
{
    // The gateway takes a list of FIGIs; one is sent, so the callers expect at most one price of
    // interest.
    return compact({{u"figi"_s, QJsonArray{figi}}});
}

QByteArray instrumentBody(const QString &idType, const QString &id)
{
    return compact({{u"idType"_s, idType}, {u"id"_s, id}, {u"classCode"_s, QString()}});
}

QByteArray operationsBody(const QString &accountId, const QDateTime &from, const QDateTime &to)
{
    return compact({
        {u"accountId"_s, accountId},
        {u"from"_s, isoUtcSeconds(from)},
        {u"to"_s, isoUtcSeconds(to)},
        {u"state"_s, u"OPERATION_STATE_EXECUTED"_s},
    });
}

QByteArray dividendsBody(const QString &instrumentId, const QDateTime &from, const QDateTime &to)
{
    return compact({
        {u"instrumentId"_s, instrumentId},
        {u"from"_s, isoUtcSeconds(from)},
        {u"to"_s, isoUtcSeconds(to)},
    });
}

// The lookups to try, in order: the UID, then the FIGI; absent or empty identifiers are skipped.
QList<QByteArray> instrumentCandidates(const std::optional<QString> &figi, const std::optional<QString> &uid)
{
    // With no usable identifier the list stays empty, and getInstrument() then gives none without
    // sending a request.
    QList<QByteArray> bodies;
    if (uid && !uid->isEmpty())
        bodies.append(instrumentBody(u"INSTRUMENT_ID_TYPE_UID"_s, *uid));
    if (figi && !figi->isEmpty())
        bodies.append(instrumentBody(u"INSTRUMENT_ID_TYPE_FIGI"_s, *figi));
    return bodies;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TInvestClient::TInvestClient(const QString &token, QObject *parent)
    : TInvestClient(token, Options{}, parent)
{
}

// The other constructor delegates here, so the fallback to the configured base URL is decided in
// one place. The transport is a child: it is still alive while the destructor closes it, and
// ~QObject deletes it afterwards.
TInvestClient::TInvestClient(const QString &token, const Options &options, QObject *parent)
    : QObject(parent)
    , m_baseURL(options.baseURL.isEmpty() ? Config::brokerBaseURL() : options.baseURL)
    , m_token(token)
    , m_transport(new GatewayTransport(options, this))
{
}

TInvestClient::~TInvestClient()
{
    // Calls still waiting end now with a cancellation, before the client's members go away; they
    // see m_closing and return without touching anything else.
    m_closing = true;
    // The flag must be up before this call. A getInstrument() resumed by it still sees a live
    // QPointer, since ~QObject has not run yet, and without the flag it would go on to post its
    // next candidate.
    m_transport->close();
}

// This is the same check post() makes before sending, so a token accepted here is not turned down
// there.
bool TInvestClient::tokenIsSendable(const QString &token)
{
    return GatewayTransport::headerTextIsSendable(token);
}

QString TInvestClient::invalidTokenText()
{
    return GatewayTransport::invalidTokenText();
}

QString TInvestClient::methodPath(const char *service, const char *method)
{
    // For UsersService and GetAccounts this gives
    // tinkoff.public.invest.api.contract.v1.UsersService/GetAccounts, with no leading slash:
    // post() supplies the one between it and the base path.
    return u"tinkoff.public.invest.api.contract.v1."_s + QLatin1StringView(service) + u'/'
        + QLatin1StringView(method);
}

// The arguments are taken by value because the coroutine outlives the caller's temporaries: they
// live in its frame until the reply arrives.
QCoro::Task<Result<QByteArray>> TInvestClient::post(QString path, QByteArray body, QPointer<CallCanceller> canceller)
{
    // The token is read here, once, for this request. One that would break the header (a line
    // break would start a header line of its own) is never sent.
    const QString token = m_token;
    // A closing client or a cancelled call skips the token check and goes on to the transport, so
    // giving up a call is not reported as a bad token.
    if (!m_closing && !(canceller && canceller->isCancelled()) && !TInvestClient::tokenIsSendable(token)) {
        qCWarning(lcBroker) << "not sent: the token holds characters a header cannot carry";
        co_return ClientError::invalidToken();
    }

    QUrl url = m_baseURL;
    // The base path is read fully encoded and parsed again below, so its percent escapes survive.
    // A base path of /rest becomes /rest/ before the method path is added, and an empty one
    // becomes a single slash.
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    url.setPath(basePath + path, QUrl::TolerantMode);

    // Exactly these two headers.
    const GatewayTransport::Headers headers{{"Authorization", "Bearer " + token.toUtf8()},
                                            {"Content-Type", "application/json"}};
    // (Named: a temporary made inside a co_await expression is not safe with GCC 12.)
    const QByteArray verb = "POST";
    // The transport gets the token a second time as a secret, the text to be masked in the errors
    // it words.
    const QStringList secrets{token};
    co_return co_await m_transport->send(verb, url, headers, body, canceller, secrets);
}

// Shared by the request methods: Reply selects the decoder. A transport error is passed on as it
// came, while a body that cannot be decoded becomes a decoding error, so callers handle both
// through one Result. After the wait it uses only its own frame, which lets it finish while the
// client is being destroyed.
template<typename Reply>
QCoro::Task<Result<Reply>> TInvestClient::call(QString path, QByteArray body, QPointer<CallCanceller> canceller)
{
    qCDebug(lcBroker) << "POST" << path;
    // The path is copied into post() rather than moved, because the log lines below still need it.
    Result<QByteArray> data = co_await post(path, std::move(body), std::move(canceller));
    // The texts below never hold the token: post() masks it in whatever it quotes.
    if (!data) {
        qCWarning(lcBroker).noquote() << path << "failed:" << data.error().description();
        co_return data.error();
    }
    Decoded<Reply> decoded = Wire::decode<Reply>(data.value());
    if (!decoded) {
        qCWarning(lcBroker).noquote() << path << "reply not understood:" << decoded.error;
        co_return ClientError::decoding(decoded.error);
    }
    qCDebug(lcBroker) << path << "answered," << data.value().size() << "bytes";
    co_return std::move(*decoded.value);
}

QCoro::Task<Result<QList<Account>>> TInvestClient::getAccounts()
{
    auto reply = co_await call<AccountsResponse>(methodPath("UsersService", "GetAccounts"), emptyBody());
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().accounts);
}

QCoro::Task<Result<QList<BankAccount>>> TInvestClient::getBankAccounts(CallCanceller *canceller)
{
    // The raw pointer becomes a QPointer here, so a canceller deleted during the wait reads as
    // null instead of dangling.
    auto reply = co_await call<BankAccountsResponse>(methodPath("UsersService", "GetBankAccounts"), emptyBody(),
                                                     canceller);
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().bankAccounts);
}

QCoro::Task<Result<PortfolioResponse>> TInvestClient::getPortfolio(QString accountId, CallCanceller *canceller)
{
    const QString path = methodPath("OperationsService", "GetPortfolio");
    const QByteArray body = portfolioBody(accountId);
    co_return co_await call<PortfolioResponse>(path, body, canceller);
}

QCoro::Task<Result<QList<Currency>>> TInvestClient::getCurrencies(CallCanceller *canceller)
{
    auto reply = co_await call<CurrenciesResponse>(methodPath("InstrumentsService", "Currencies"), emptyBody(),
                                                   canceller);
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().instruments);
}

QCoro::Task<Result<double>> TInvestClient::getLastPrice(QString figi, CallCanceller *canceller)
{
    // An error stays distinct from a missing price: the first is returned as the error, the second
    // as a successful 0, so callers have to treat 0 as no price.
    auto reply = co_await call<LastPricesResponse>(methodPath("MarketDataService", "GetLastPrices"),
                                                   lastPriceBody(figi), canceller);
    if (!reply)
        co_return reply.error();
    const QList<LastPrice> &prices = reply.value().lastPrices;
    if (prices.isEmpty() || !prices.first().price)
        co_return 0.0;
    co_return prices.first().price->doubleValue();
}

QCoro::Task<std::optional<Instrument>> TInvestClient::getInstrument(std::optional<QString> figi,
                                                                    std::optional<QString> uid)
{
    const QList<QByteArray> candidates = instrumentCandidates(figi, uid);

    // The client may be destroyed while a lookup waits, so its pointer is tested after each failed
    // reply, and before m_closing, which is itself a member.
    const QPointer<TInvestClient> self(this);
    for (const QByteArray &body : candidates) {
        // A failed UID lookup moves on to the FIGI; the first success ends the loop. The two are
        // asked in turn, so the worst case takes two round trips.
        auto reply = co_await call<InstrumentResponse>(methodPath("InstrumentsService", "GetInstrumentBy"), body);
        if (reply)
            co_return std::move(reply.value().instrument);
        if (!self || m_closing)
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<Result<QList<Operation>>> TInvestClient::getOperations(QString accountId, QDateTime from, QDateTime to)
{
    const QByteArray body = operationsBody(accountId, from, to);
    auto reply = co_await call<OperationsResponse>(methodPath("OperationsService", "GetOperations"), body);
    // An error is returned as such, so an empty list means that the gateway answered and listed no
    // operations.
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().operations);
}

QCoro::Task<Result<DividendsResponse>> TInvestClient::getDividends(QString instrumentId, QDateTime from, QDateTime to)
{
    const QString path = methodPath("InstrumentsService", "GetDividends");
    const QByteArray body = dividendsBody(instrumentId, from, to);
    // The whole decoded response is returned, not just a list taken out of it as in
    // getOperations().
    co_return co_await call<DividendsResponse>(path, body);
}

// Sends the same request as getLastPrice() but keeps the items, so the caller can match FIGIs and
// tell an absent price from a price of 0.
QCoro::Task<Result<QList<LastPrice>>> TInvestClient::getLastPrices(QString figi)
{
    const QString path = methodPath("MarketDataService", "GetLastPrices");
    const QByteArray body = lastPriceBody(figi);
    auto reply = co_await call<LastPricesResponse>(path, body);
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().lastPrices);
}
