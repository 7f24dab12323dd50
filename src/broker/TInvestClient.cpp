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

const char *const timedOutProperty = "vantelo.timedOut";
const char *const tooLargeProperty = "vantelo.tooLarge";
const char *const cancelledProperty = "vantelo.cancelled";

// The client's own texts (a time limit and cancelling are this client's, not the gateway's),
// in the interface language when they are made, like every other text the program adds.
QString timeoutText()
{
    return L10n::t(u"Превышено время ожидания ответа сервера"_s, u"The server did not answer in time"_s);
}

QString cancelledText()
{
    return L10n::t(u"Запрос отменён"_s, u"The request was cancelled"_s);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The reply body as text, or "" when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

// The token never appears in a text the program shows: a gateway that echoes the Authorization
// header in its error body gets it masked. (Tokens shorter than this are no secret worth masking,
// and masking them would garble ordinary words.)
constexpr qsizetype minMaskedTokenLength = 8;

QString masked(QString text, const QString &token)
{
    if (token.size() >= minMaskedTokenLength)
        text.replace(token, u"•••"_s);
    return text;
}

// At most `limit` characters of `text` (never half a surrogate pair), with "…" when cut.
QString quoted(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + u'…';
}

// Whole seconds in UTC: 2024-03-01T09:30:00Z.
QString isoUtcSeconds(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// Network-level failures (connection, TLS, time-out, proxy) as opposed to the error codes Qt also
// sets for an HTTP error status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Request bodies, built outside the coroutines (GCC 12 mishandles string-literal temporaries inside
// braced initialisers in a coroutine body).
QByteArray emptyBody()
{
    return compact(QJsonObject());
}

QByteArray portfolioBody(const QString &accountId)
{
    return compact({{u"accountId"_s, accountId}});
}

QByteArray lastPriceBody(const QString &figi)
{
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
    QList<QByteArray> bodies;
    if (uid && !uid->isEmpty())
        bodies.append(instrumentBody(u"INSTRUMENT_ID_TYPE_UID"_s, *uid));
    if (figi && !figi->isEmpty())
        bodies.append(instrumentBody(u"INSTRUMENT_ID_TYPE_FIGI"_s, *figi));
    return bodies;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ClientError ClientError::badStatus(int status, const QString &body)
{
    ClientError error;
    error.kind = Kind::BadStatus;
    error.status = status;
    error.body = body;
    return error;
}

ClientError ClientError::noData()
{
    ClientError error;
    error.kind = Kind::NoData;
    return error;
}

ClientError ClientError::transport(const QString &message)
{
    ClientError error;
    error.kind = Kind::Transport;
    error.message = message;
    return error;
}

ClientError ClientError::decoding(const QString &message)
{
    ClientError error;
    error.kind = Kind::Decoding;
    error.message = message;
    return error;
}

ClientError ClientError::invalidToken()
{
    ClientError error;
    error.kind = Kind::InvalidToken;
    return error;
}

ClientError ClientError::tooLarge()
{
    ClientError error;
    error.kind = Kind::TooLarge;
    return error;
}

bool ClientError::isRateLimit() const
{
    if (kind != Kind::BadStatus)
        return false;
    if (status == 429)
        return true;
    const QJsonObject error = QJsonDocument::fromJson(body.toUtf8()).object();
    return error.value("code"_L1).toInt() == 8 || error.value("code"_L1).toString() == "RESOURCE_EXHAUSTED"_L1;
}

QString ClientError::description() const
{
    switch (kind) {
    case Kind::BadStatus:
        return u"HTTP "_s + QString::number(status) + u": "_s + quoted(body, maxQuotedBodyChars);
    case Kind::NoData:
        return u"Пустой ответ сервера"_s;
    case Kind::Transport:
    case Kind::Decoding:
        return message;
    case Kind::InvalidToken:
        return TInvestClient::invalidTokenText();
    case Kind::TooLarge:
        return L10n::t(u"Ответ сервера больше 32 МиБ: он не прочитан"_s,
                       u"The server's reply is larger than 32 MiB: it was not read"_s);
    }
    return message;
}

// ---------------------------------------------------------------------------------------------

void CallCanceller::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

// ---------------------------------------------------------------------------------------------

TInvestClient::TInvestClient(const QString &token, QObject *parent)
    : TInvestClient(token, Options{}, parent)
{
}

TInvestClient::TInvestClient(const QString &token, const Options &options, QObject *parent)
    : QObject(parent)
    , m_baseURL(options.baseURL.isEmpty() ? Config::brokerBaseURL() : options.baseURL)
    , m_token(token)
    , m_trust(options.anchorPath.isEmpty() ? MinCifraTrustDelegate::defaultAnchorPath() : options.anchorPath)
    , m_idleTimeoutMs(options.idleTimeoutMs)
    , m_totalTimeoutMs(options.totalTimeoutMs)
    , m_network(new QNetworkAccessManager(this))
{
}

TInvestClient::~TInvestClient()
{
    // Calls still waiting end now with a cancellation, before the client's members go away; they
    // see m_closing and return without touching anything else.
    m_closing = true;
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
}

bool TInvestClient::tokenIsSendable(const QString &token)
{
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (c.isHighSurrogate() && i + 1 < token.size() && token.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, token.at(i + 1));
            if (QChar::category(code) == QChar::Other_Format)
                return false;
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return false;
        switch (c.category()) {
        case QChar::Other_Control:       // C0, DEL, C1
        case QChar::Other_Format:        // zero-width and direction marks, BOM
        case QChar::Separator_Line:      // U+2028
        case QChar::Separator_Paragraph: // U+2029
            return false;
        default:
            break;
        }
    }
    return true;
}

QString TInvestClient::invalidTokenText()
{
    return L10n::t(u"Токен содержит недопустимые символы"_s, u"The token contains characters that are not allowed"_s);
}

QString TInvestClient::methodPath(const char *service, const char *method)
{
    return u"tinkoff.public.invest.api.contract.v1."_s + QLatin1StringView(service) + u'/'
        + QLatin1StringView(method);
}

QCoro::Task<Result<QByteArray>> TInvestClient::post(QString path, QByteArray body, QPointer<CallCanceller> canceller)
{
    if (m_closing || (canceller && canceller->isCancelled()))
        co_return ClientError::transport(cancelledText());

    // The token is read here, once, for this request. One that would break the header (a line
    // break would start a header line of its own) is never sent.
    const QString token = m_token;
    if (!TInvestClient::tokenIsSendable(token)) {
        qCWarning(lcBroker) << "not sent: the token holds characters a header cannot carry";
        co_return ClientError::invalidToken();
    }

    QUrl url = m_baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    url.setPath(basePath + path, QUrl::TolerantMode);

    QNetworkRequest request(url);
    // Exactly these two headers.
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setTransferTimeout(m_idleTimeoutMs);
    // A redirect would carry the bearer token to wherever it points; the gateway does not
    // redirect, so a 3xx is reported as a bad status instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    m_trust.apply(ssl);
    request.setSslConfiguration(ssl);

    const QPointer<TInvestClient> self(this);
    const QPointer<QNetworkReply> reply = m_network->post(request, body);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    // The total-time guard; Qt's transfer timeout above covers the idle time.
    auto *guard = new QTimer(reply);
    guard->setSingleShot(true);
    QNetworkReply *raw = reply;
    connect(guard, &QTimer::timeout, raw, [raw] {
        raw->setProperty(timedOutProperty, true);
        raw->abort();
    });
    guard->start(m_totalTimeoutMs);
    if (canceller) {
        connect(canceller.data(), &CallCanceller::cancelled, raw, [raw] {
            raw->setProperty(cancelledProperty, true);
            // Aborted behind what the network thread has already posted for this reply: a reply
            // whose answer is in the queue ends with it, and a failed one is not failed twice
            // (Qt 6.4 warns when an abort meets an error status still on its way).
            QMetaObject::invokeMethod(raw, [raw] {
                if (raw->isRunning() && raw->error() == QNetworkReply::NoError)
                    raw->abort();
            }, Qt::QueuedConnection);
        });
    }

    // The body is taken as it arrives, so it never piles up in the network stack, and the reply
    // is dropped as soon as it announces or reaches more than maxReplyBytes.
    auto received = std::make_shared<QByteArray>();
    const auto tooLarge = [raw] {
        raw->setProperty(tooLargeProperty, true);
        raw->abort();
    };
    connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, tooLarge] {
        bool known = false;
        const qlonglong length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxReplyBytes)
            tooLarge();
    });
    const auto take = [raw, received] {
        if (raw->isOpen()) { // an aborted reply is closed
            // What has arrived, up to one byte past the limit: asking read() for the whole
            // room would have it set up a buffer of that size for every chunk.
            const qint64 room = maxReplyBytes + 1 - received->size();
            const qint64 size = std::min(raw->bytesAvailable(), room);
            if (size > 0)
                received->append(raw->read(size));
        }
        return received->size() <= maxReplyBytes;
    };
    connect(raw, &QNetworkReply::readyRead, raw, [raw, take, tooLarge] {
        if (raw->property(tooLargeProperty).toBool())
            return;
        if (!take())
            tooLarge();
    });

    co_await raw;

    if (!self || m_closing || !reply || reply->property(cancelledProperty).toBool())
        co_return ClientError::transport(cancelledText());
    guard->stop();

    if (reply->property(tooLargeProperty).toBool() || !take())
        co_return ClientError::tooLarge();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

    // 1. transport failure (also a failure after the status line arrived, e.g. a cut-off body)
    if (isTransportError(error) || (error != QNetworkReply::NoError && !statusAttribute.isValid())) {
        // Cancelled by the total-time guard, or by Qt's idle timer (the only other abort).
        if (reply->property(timedOutProperty).toBool() || error == QNetworkReply::OperationCanceledError)
            co_return ClientError::transport(timeoutText());
        co_return ClientError::transport(masked(reply->errorString(), token));
    }
    // 3. no HTTP response
    if (!statusAttribute.isValid())
        co_return ClientError::noData();
    // 2. the status decides
    const int status = statusAttribute.toInt();
    if (status >= 200 && status <= 299)
        co_return std::move(*received);
    ClientError failure = ClientError::badStatus(status, masked(utf8OrEmpty(*received), token));
    bool known = false;
    const int reset = reply->rawHeader("x-ratelimit-reset").trimmed().toInt(&known);
    if (known && reset >= 0)
        failure.rateLimitResetSeconds = reset;
    co_return failure;
}

template<typename Reply>
QCoro::Task<Result<Reply>> TInvestClient::call(QString path, QByteArray body, QPointer<CallCanceller> canceller)
{
    qCDebug(lcBroker) << "POST" << path;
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

    const QPointer<TInvestClient> self(this);
    for (const QByteArray &body : candidates) {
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
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().operations);
}

QCoro::Task<Result<DividendsResponse>> TInvestClient::getDividends(QString instrumentId, QDateTime from, QDateTime to)
{
    const QString path = methodPath("InstrumentsService", "GetDividends");
    const QByteArray body = dividendsBody(instrumentId, from, to);
    co_return co_await call<DividendsResponse>(path, body);
}

QCoro::Task<Result<QList<LastPrice>>> TInvestClient::getLastPrices(QString figi)
{
    const QString path = methodPath("MarketDataService", "GetLastPrices");
    const QByteArray body = lastPriceBody(figi);
    auto reply = co_await call<LastPricesResponse>(path, body);
    if (!reply)
        co_return reply.error();
    co_return std::move(reply.value().lastPrices);
}
