/*
 * Turns the user's secret into a short-lived session and makes account, instrument and transaction
 * requests under it. A request runs from its getter through get() and authorized(), which asks
 * session() for a usable key, sends the call and gives the raw bytes back to get() for decoding.
 * The session state is shared by all calls: one renew() at a time replaces it, while the others
 * wait for sessionSettled. Since members can change or the object can go during a co_await, the
 * coroutines check a QPointer, m_closing or the secret's generation before they go on.
 */
#include "broker/FinamClient.h"

#include "core/Clock.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "settings/Config.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorosignal.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Request bodies, built outside the coroutines (GCC 12 mishandles temporaries made inside a
// co_await expression).
QByteArray secretBody(const QString &secret)
{
    return QJsonDocument(QJsonObject{{u"secret"_s, secret}}).toJson(QJsonDocument::Compact);
}

QByteArray detailsBody(const QString &sessionKey)
{
    return QJsonDocument(QJsonObject{{u"token"_s, sessionKey}}).toJson(QJsonDocument::Compact);
}

GatewayTransport::Headers jsonHeaders()
{
    return {{"Content-Type", "application/json"}};
}

// Converted to UTC first, so the text ends in "Z": 03:00:00 at +03:00 becomes 00:00:00Z of the
// same day. Fractions of a second are dropped.
QString isoUtcSeconds(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// Missing, empty and unparseable texts all give none, so in renew() an unreadable end of session
// counts as no end told, not as a failed renewal.
std::optional<QDateTime> moment(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// A path segment as it goes into the URL ("SBER@MISX" stays as it is).
QString segment(const QString &text)
{
    // A "/" inside an id becomes %2F and so cannot split the path into further segments.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "@"));
}

} // namespace

FinamClient::FinamClient(const QString &secret, const BrokerOptions &options, QObject *parent)
    : QObject(parent)
    , m_baseURL(options.finamBaseURL.isEmpty() ? Config::finamBaseURL() : options.finamBaseURL)
    , m_secret(secret)
    , m_transport(new GatewayTransport(options, this))
{
}

// m_closing is set before the transport closes, because closing it resumes the waiting coroutines
// while this object's QPointers are still set; the flag is what tells them to stop.
FinamClient::~FinamClient()
{
    m_closing = true;
    m_transport->close();
}

void FinamClient::setSecret(const QString &secret)
{
    // Setting the same secret again keeps the running session.
    if (secret == m_secret)
        return;
    m_secret = secret;
    // A renewal under way compares this number after each wait and drops its result when it has
    // moved, so a key made from the old secret is never stored under the new one.
    ++m_secretGeneration;
    // The session belonged to the old secret.
    m_sessionKey.clear();
    m_session = Session{};
    m_renewAt = QDateTime();
}

QByteArray FinamClient::authorization(const QString &sessionKey)
{
    return sessionKey.toUtf8();
}

QString FinamClient::refusedSecretText()
{
    return L10n::t(u"Финам не принял секретный ключ: проверьте его в настройках (нужен ключ Trade API с портала Финама)."_s,
                   u"Finam did not accept the secret: check it in the settings (a Trade API secret from Finam's portal)."_s);
}

QStringList FinamClient::secrets() const
{
    return {m_secret, m_sessionKey};
}

// An invalid m_renewAt means no planned renewal: the key then counts as fresh until a refusal
// clears it.
bool FinamClient::sessionFresh() const
{
    return !m_sessionKey.isEmpty() && (!m_renewAt.isValid() || Clock::now() < m_renewAt);
}

// The base URL may have a path of its own, with or without a final slash: "/api" and "v1/sessions"
// give "/api/v1/sessions".
QUrl FinamClient::urlOf(const QString &path, const QUrlQuery &query) const
{
    QUrl url = m_baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    // The path comes already percent-encoded from segment(); TolerantMode keeps its %XX sequences,
    // where DecodedMode would encode the percent signs again.
    url.setPath(basePath + path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QCoro::Task<Result<FinamClient::Session>> FinamClient::session()
{
    const QPointer<FinamClient> self(this);
    if (m_renewing) {
        // One renewal for every call that finds the session over: the others wait for it.
        const quint64 generation = m_secretGeneration;
        // A loop, not a single wait: among several waiting calls the first to resume may start
        // another renewal, and the rest must then wait for that one too.
        while (m_renewing) {
            co_await qCoro(this, &FinamClient::sessionSettled);
            if (!self || m_closing)
                co_return ClientError::transport(CallCanceller::errorText());
        }
        // The waiting calls share the failure of the renewal they waited for instead of each
        // sending the secret again. After a change of secret that failure says nothing about the
        // new one, so they go on to renew.
        if (generation == m_secretGeneration && !sessionFresh() && m_renewError)
            co_return *m_renewError;
    }
    if (sessionFresh()) {
        // A copy: GCC 12 moves from a member named in a co_return.
        Session current = m_session;
        co_return current;
    }
    QCoro::Task<Result<Session>> renewal = renew();
    co_return co_await renewal;
}

QCoro::Task<Result<FinamClient::Session>> FinamClient::renew()
{
    const QPointer<FinamClient> self(this);
    const quint64 generation = m_secretGeneration;
    // A copy, as setSecret() can replace the member during the waits below.
    const QString secret = m_secret;
    // Set before the first co_await, so that a call coming in meanwhile waits in session() and
    // does not start a second renewal.
    m_renewing = true;
    m_renewError.reset();
    m_sessionKey.clear();

    // Ends the renewal: the calls waiting for it go on (on the next pass of the loop).
    const auto settle = [this, self](std::optional<ClientError> error) {
        if (!self)
            return;
        m_renewing = false;
        m_renewError = std::move(error);
        // Queued, so the waiting calls do not resume inside settle(), before this coroutine has
        // returned its own result.
        QMetaObject::invokeMethod(this, &FinamClient::sessionSettled, Qt::QueuedConnection);
    };
    // The order matters: self is tested first, because the members cannot be read once the object
    // is gone.
    const auto stale = [&] { return !self || m_closing || generation != m_secretGeneration; };

    qCDebug(lcBroker) << "POST v1/sessions";
    const QUrl sessionsUrl = urlOf(u"v1/sessions"_s, {});
    const QByteArray sessionBody = secretBody(secret);
    const QByteArray post = "POST";
    const GatewayTransport::Headers headers = jsonHeaders();
    // No canceller is passed on: other calls may be waiting for this session, so one caller's
    // cancelling must not end it.
    const QPointer<CallCanceller> none;
    const QStringList sessionSecrets{secret};
    Result<QByteArray> made = co_await m_transport->send(post, sessionsUrl, headers, sessionBody, none, sessionSecrets);
    if (stale()) {
        settle(ClientError::transport(CallCanceller::errorText()));
        co_return ClientError::transport(CallCanceller::errorText());
    }
    if (!made) {
        const ClientError &error = made.error();
        // The gateway answers a secret it does not know with 401 (400 and 403 in some texts of the
        // contract).
        if (error.kind == ClientError::Kind::BadStatus && (error.status == 400 || error.status == 401 || error.status == 403)) {
            qCWarning(lcBroker) << "the secret was refused with HTTP" << error.status;
            // Made a transport error so that description() shows this text alone, without "HTTP
            // 401" and the reply's body.
            const ClientError refused = ClientError::transport(refusedSecretText());
            settle(refused);
            co_return refused;
        }
        qCWarning(lcBroker).noquote() << "v1/sessions failed:" << error.description();
        settle(error);
        co_return error;
    }
    Decoded<Finam::SessionReply> reply = Finam::decode<Finam::SessionReply>(made.value());
    // The key goes into the Authorization header, so an empty one, or one with control characters
    // such as a line break, is turned down here.
    if (!reply || reply.value->token.isEmpty() || !GatewayTransport::headerTextIsSendable(reply.value->token)) {
        const ClientError error = ClientError::decoding(reply ? u"token: not a usable session key"_s : reply.error);
        qCWarning(lcBroker).noquote() << "v1/sessions reply not understood:" << error.description();
        settle(error);
        co_return error;
    }
    const QString key = reply.value->token;

    qCDebug(lcBroker) << "POST v1/sessions/details";
    const QUrl detailsUrl = urlOf(u"v1/sessions/details"_s, {});
    const QByteArray body = detailsBody(key);
    const QStringList detailsSecrets{secret, key};
    Result<QByteArray> told = co_await m_transport->send(post, detailsUrl, headers, body, none, detailsSecrets);
    if (stale()) {
        settle(ClientError::transport(CallCanceller::errorText()));
        co_return ClientError::transport(CallCanceller::errorText());
    }
    // The key is not stored yet, so a failure here leaves no half-made session; the next renewal
    // starts from the secret again.
    if (!told) {
        qCWarning(lcBroker).noquote() << "v1/sessions/details failed:" << told.error().description();
        settle(told.error());
        co_return told.error();
    }
    Decoded<Finam::SessionDetails> details = Finam::decode<Finam::SessionDetails>(told.value());
    if (!details) {
        const ClientError error = ClientError::decoding(details.error);
        qCWarning(lcBroker).noquote() << "v1/sessions/details reply not understood:" << details.error;
        settle(error);
        co_return error;
    }

    Session session;
    session.accountIds = details.value->accountIds.value_or(QList<QString>{});
    session.readonly = details.value->readonly.value_or(false);
    session.expiresAt = moment(details.value->expiresAt);
    const QDateTime now = Clock::now();
    QDateTime renewAt;
    if (session.expiresAt) {
        // Without a readable creation time the session's life is counted from now.
        const QDateTime created = moment(details.value->createdAt).value_or(now);
        const qint64 life = std::max<qint64>(0, created.secsTo(*session.expiresAt));
        // A life of 900 s gives min(60, 180) = 60 s, one of 100 s gives min(60, 20) = 20 s, so a
        // short session is still used for most of its life.
        const qint64 margin = std::min<qint64>(renewMarginSeconds, life / 5);
        renewAt = session.expiresAt->addSecs(-margin);
        // A session already over when it came (a clock far off): renewed before each call would
        // never end; it is then kept until the gateway refuses it.
        if (renewAt <= now)
            renewAt = QDateTime();
    }
    // Stored together, with no wait in between, and before settle(), so the calls it wakes find
    // the new session.
    m_sessionKey = key;
    m_session = session;
    m_renewAt = renewAt;
    qCDebug(lcBroker) << "session made for" << session.accountIds.size() << "accounts"
                      << (session.readonly ? "(read only)" : "");
    settle(std::nullopt);
    co_return session;
}

QCoro::Task<Result<QByteArray>> FinamClient::authorized(QByteArray verb, QString path, QUrlQuery query,
                                                        QPointer<CallCanceller> canceller)
{
    const QPointer<FinamClient> self(this);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Checked before each attempt, as the caller may have cancelled during the first one.
        if (canceller && canceller->isCancelled())
            co_return ClientError::transport(CallCanceller::errorText());
        QCoro::Task<Result<Session>> asked = session(); // (named: see FinamBroker::snapshot)
        Result<Session> current = co_await asked;
        if (!self || m_closing)
            co_return ClientError::transport(CallCanceller::errorText());
        if (!current)
            co_return current.error();
        // Copied, to be compared after the reply: another call may have renewed the session by
        // then.
        const QString key = m_sessionKey;
        const GatewayTransport::Headers headers{{"Authorization", authorization(key)}};
        qCDebug(lcBroker) << verb.constData() << path;
        const QUrl url = urlOf(path, query);
        const QByteArray noBody;
        const QStringList callSecrets{m_secret, key};
        Result<QByteArray> reply = co_await m_transport->send(verb, url, headers, noBody, canceller, callSecrets);
        if (!self || m_closing)
            co_return ClientError::transport(CallCanceller::errorText());
        if (reply)
            co_return reply;
        const ClientError &error = reply.error();
        // Only the first attempt is repeated; a second 401 or 403 goes back to the caller, so a
        // gateway that keeps refusing cannot cause an endless loop.
        if (attempt == 0 && error.kind == ClientError::Kind::BadStatus && (error.status == 401 || error.status == 403)) {
            // The session is over before its time: a new one, and the call once more.
            qCDebug(lcBroker) << path << "refused the session with HTTP" << error.status << ": renewing it";
            // With several calls refused at once, the first to renew puts a new key here; the
            // later ones must not clear it, and simply try again with it.
            if (m_sessionKey == key)
                m_sessionKey.clear();
            continue;
        }
        qCWarning(lcBroker).noquote() << path << "failed:" << error.description();
        co_return error;
    }
    co_return ClientError::transport(CallCanceller::errorText()); // not reached
}

template<typename Reply>
QCoro::Task<Result<Reply>> FinamClient::get(QString path, QUrlQuery query, QPointer<CallCanceller> canceller)
{
    const QByteArray verb = "GET";
    Result<QByteArray> data = co_await authorized(verb, path, query, canceller);
    if (!data)
        co_return data.error();
    Decoded<Reply> decoded = Finam::decode<Reply>(data.value());
    if (!decoded) {
        qCWarning(lcBroker).noquote() << path << "reply not understood:" << decoded.error;
        co_return ClientError::decoding(decoded.error);
    }
    co_return std::move(*decoded.value);
}

QCoro::Task<Result<Finam::AccountReply>> FinamClient::getAccount(QString accountId, CallCanceller *canceller)
{
    const QString path = u"v1/accounts/"_s + segment(accountId);
    const QUrlQuery query;
    // A QPointer, as the canceller may be destroyed while the call waits; it then reads as null,
    // which means no canceller.
    const QPointer<CallCanceller> giveUp(canceller);
    co_return co_await get<Finam::AccountReply>(path, query, giveUp);
}

QCoro::Task<Result<Finam::AssetReply>> FinamClient::getAsset(QString symbol, QString accountId, CallCanceller *canceller)
{
    const QString path = u"v1/assets/"_s + segment(symbol);
    QUrlQuery query;
    // An empty account leaves the parameter out altogether, rather than sending it without a
    // value.
    if (!accountId.isEmpty())
        query.addQueryItem(u"account_id"_s, accountId);
    const QPointer<CallCanceller> giveUp(canceller);
    co_return co_await get<Finam::AssetReply>(path, query, giveUp);
}

QCoro::Task<Result<QList<Finam::Transaction>>> FinamClient::getTransactions(QString accountId, QDateTime from,
                                                                            QDateTime to)
{
    const QString path = u"v1/accounts/"_s + segment(accountId) + u"/transactions"_s;
    QUrlQuery query;
    query.addQueryItem(u"limit"_s, QString::number(transactionsLimit));
    query.addQueryItem(u"interval.start_time"_s, isoUtcSeconds(from));
    query.addQueryItem(u"interval.end_time"_s, isoUtcSeconds(to));
    const QPointer<CallCanceller> none;
    auto reply = co_await get<Finam::TransactionsReply>(path, query, none);
    if (!reply)
        co_return reply.error();
    // A reply without the list means no transactions in the interval, not an error.
    co_return reply.value().transactions.value_or(QList<Finam::Transaction>{});
}
